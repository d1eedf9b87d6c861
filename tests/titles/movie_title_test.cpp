// A title that plays a short movie over a background and then goes on (tests/titles/movie):
// built with `kesttool title build`, run headless by kestplay. The movie is made here by our
// movie writer with FFmpeg's encoders: MPEG-1 pictures of a white square crossing a blue
// field with a yellow bar that grows by 8 pixels a picture (25 a second, 20 pictures), and
// MP2 sound of a 440 Hz tone; and a voice of half a second of a 660 Hz tone in WMA.
//
// Frames at three steps are compared with the goldens in movie.golden: the movie early,
// the movie later, and the page after the movie's end event took it away.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/moviewriter.h"
#include "media/wavefile.h"
#include "platform/audio.h"
#include "tests/support/golden.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"

namespace {

namespace fs = std::filesystem;
using namespace kest;
using kest::testing_support::RunProgram;

const fs::path kTitles = fs::path(KEST_SOURCE_DIR) / "tests" / "titles";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void DrawPicture(int k, uint32_t* px, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0xFF143C8Cu;  // the field
      if (x >= 8 + 6 * k && x < 32 + 6 * k && y >= 40 && y < 64) c = 0xFFF0F0F0u;  // the square
      if (y >= 100 && y < 112 && x >= 0 && x < 8 * (k + 1)) c = 0xFFF0D020u;       // the bar
      px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
}

TEST(MovieTitle, AMovieShowsOverTheBackgroundAndThePageGoesOnAtItsEnd) {
  const kest::test::TempDir folder("kest movie title");
  const fs::path& work = folder.Path();
  const fs::path src = work / "src";
  fs::copy(kTitles / "movie", src, fs::copy_options::recursive);
  TMovieSpec spec;
  spec.frames = 20;  // 800 ms
  spec.draw = DrawPicture;
  spec.amplitude = 10000;
  WriteMovieFile(spec, (src / "opening.mpg").string());
  TMovieSpec voice;
  voice.container = "asf";
  voice.videoCodec = "";
  voice.audioCodec = "wmav2";
  voice.audioMs = 500;
  voice.toneHz = 660;
  voice.amplitude = 12000;
  WriteMovieFile(voice, (src / "voice.wma").string());
  const fs::path title = work / "title";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);

  struct Shot {
    int frames;
    const char* name;
  };
  // Step k is at 15 k ms; the movie started in step 1 (15 ms): picture 3 by step 10,
  // picture 14 by step 40; it reaches its end (815 ms) after step 55, its object posts the
  // end event in step 56 and the handler runs in step 57.
  for (const Shot& s : {Shot{10, "early"}, Shot{40, "late"}, Shot{80, "after"}}) {
    SCOPED_TRACE(s.name);
    const fs::path png = work / (std::string(s.name) + ".png"), vars = work / (std::string(s.name) + ".vars");
    // Each run keeps its status record apart: every run starts the title afresh.
    const fs::path saves = work / (std::string(s.name) + ".saves");
    ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", std::to_string(s.frames), "--screenshot",
                          png.string(), "--dump-vars", vars.string(), "--save-dir", saves.string()}),
              0);
    if (s.frames == 80) {
      EXPECT_EQ(ReadText(vars), "after\t1\t1\ndone\t1\t1\nn\t1\t56\ntEnd\t1\t855\n");
    }
    testing_support::ExpectSameAsGolden(png, kTitles / "movie.golden" / (std::string(s.name) + ".png"));
  }

  // Its sound: the tone while it plays, silence after, then the voice.
  const fs::path wav = work / "out.wav";
  ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", "120", "--audio-out", wav.string(),
                        "--save-dir", (work / "sound.saves").string()}),
            0);
  TMemoryStream file;
  file.LoadFromFile(wav.string());
  const TWaveInfo info = ParseWave(file);
  std::vector<TStereoFrame> out(size_t(info.dataBytes / 4));
  file.SetPosition(info.dataOffset);
  file.ReadBuffer(out.data(), int64_t(out.size()) * 4);
  ASSERT_EQ(out.size(), AudioFramesAfterMs(120 * 15));
  auto rms = [&](size_t from, size_t to) {
    to = std::min(to, out.size());
    if (to <= from) return 0.0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(out[i].l) * out[i].l;
    return std::sqrt(sum / double(to - from));
  };
  EXPECT_NEAR(rms(4410, 30870), 10000 / std::sqrt(2.0), 400);  // 0.1 s to 0.7 s
  EXPECT_LT(rms(AudioFramesAfterMs(830), AudioFramesAfterMs(855)), 1.0);  // the movie has ended
  // The voice, from the step after the end event's (its object is made in step 58, and
  // the encoder's priming adds some 50 ms of silence in front of the tone).
  size_t onset = AudioFramesAfterMs(845);
  while (onset < out.size() && std::abs(out[onset].l) < 1000) ++onset;
  EXPECT_GE(onset, AudioFramesAfterMs(57 * 15));
  EXPECT_LE(onset, AudioFramesAfterMs(58 * 15 + 100));
  EXPECT_NEAR(rms(onset + 2205, onset + 17640), 12000 / std::sqrt(2.0), 600);  // WMA is lossy
  EXPECT_LT(rms(onset + 26460, out.size()), 1.0);  // gone after its 500 ms
}

}  // namespace

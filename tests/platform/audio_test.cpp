// The audio device pulled in step with the virtual clock, and the WAV recording of what a
// device sends out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/audio.h"
#include "platform/clock.h"

using namespace kest;
namespace fs = std::filesystem;

namespace {

// Counts frames; the value of each frame is its index.
struct TCounter : TAudioSource {
  uint64_t frames = 0;
  int prepared = 0, rendered = 0;
  int lastPrepare = -1;
  void Prepare(int n) override {
    lastPrepare = n;
    ++prepared;
  }
  void Render(TStereoFrame* out, int n) override {
    EXPECT_EQ(n, lastPrepare);  // Prepare came first, for the same frames
    ++rendered;
    for (int i = 0; i < n; ++i, ++frames) out[i] = {int16_t(frames), int16_t(-int16_t(frames))};
  }
};

std::string Temp(const char* name) {
  return (fs::temp_directory_path() / ("kest_audio_" + std::to_string(getpid()) + "_" + name)).string();
}

std::vector<uint8_t> ReadAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Frame step k (15(k-1) to 15k ms) brings the device to floor(44100 x 15 x k / 1000)
// frames: 661 or 662 a step, never drifting.
TEST(PulledAudio, FramesFollowTheVirtualClock) {
  TVirtualClock clock;
  TPulledAudioDevice device(clock);
  TCounter src;
  device.Start(&src);
  EXPECT_TRUE(device.PulledByCaller());
  for (int k = 1; k <= 1000; ++k) {
    clock.Advance(15);
    device.Advance();
    ASSERT_EQ(device.FramesRendered(), uint64_t(44100) * 15 * uint64_t(k) / 1000) << k;
  }
  EXPECT_EQ(src.frames, 661500u);
  device.Advance();  // no time passed: nothing more
  EXPECT_EQ(src.frames, 661500u);
  clock.Advance(1000);  // a long wait comes in chunks
  device.Advance();
  EXPECT_EQ(src.frames, 661500u + 44100u);
  device.Stop();  // silence from now on, time still counts
  clock.Advance(15);
  device.Advance();
  EXPECT_EQ(device.FramesRendered(), 661500u + 44100u + 661u);
}

TEST(PulledAudio, RecordingHoldsEveryFrameAsAWaveFile) {
  const std::string path = Temp("rec.wav");
  TVirtualClock clock;
  TPulledAudioDevice device(clock);
  TCounter src;
  device.Start(&src);
  std::string error;
  ASSERT_TRUE(device.RecordTo(path, &error)) << error;
  for (int k = 0; k < 20; ++k) {
    clock.Advance(15);
    device.Advance();
  }
  ASSERT_TRUE(device.FinishRecording(&error)) << error;
  const std::vector<uint8_t> b = ReadAll(path);
  fs::remove(path);
  ASSERT_EQ(b.size(), 44u + 13230u * 4);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 36u + 13230u * 4);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 24), 44100u);
  EXPECT_EQ(Le32(b, 28), 176400u);
  EXPECT_EQ(b[22], 2);
  EXPECT_EQ(b[34], 16);
  EXPECT_EQ(Le32(b, 40), 13230u * 4);
  EXPECT_EQ(b[44 + 4 * 300], 300 & 0xFF);  // frame 300, left
  EXPECT_FALSE(device.RecordTo("/nonexistent-dir/x.wav", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);
}

// Frames pushed from another thread go through the ring, which the recorder's own writer
// drains: more than the ring holds passes while nobody else drains. What finds the ring
// full is lost and reported when the recording ends.
TEST(WaveRecorder, RingFromAnotherThread) {
  const std::string path = Temp("ring.wav");
  TWaveRecorder r;
  std::string error;
  ASSERT_TRUE(r.Open(path, &error)) << error;
  std::vector<TStereoFrame> chunk(10000, TStereoFrame{7, -7});
  std::thread device([&] {
    for (int i = 0; i < 40; ++i) {
      r.Push(chunk.data(), chunk.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  device.join();
  EXPECT_TRUE(r.Close(&error)) << error;
  EXPECT_EQ(r.Frames(), 400000u);
  EXPECT_EQ(ReadAll(path).size(), 44u + 1600000u);

  TWaveRecorder full;
  ASSERT_TRUE(full.Open(path, &error));
  std::vector<TStereoFrame> big(TWaveRecorder::kRingFrames + 10);
  full.Push(big.data(), big.size());
  EXPECT_EQ(full.Lost(), 10u);
  EXPECT_FALSE(full.Close(&error));
  EXPECT_NE(error.find("10 frames"), std::string::npos);
  fs::remove(path);
}

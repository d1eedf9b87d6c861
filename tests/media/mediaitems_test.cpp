// The media managers and their items on the headless device: routing by extension, the
// suspension of the inactive player and the sound switch, the items of the own wave output,
// and CD tracks played from files copied from the disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/cdda.h"
#include "media/flac.h"
#include "media/oggstream.h"
#include "media/wavouts.h"
#include "tests/media/media_rig.h"
#include "tests/support/flac_writer.h"
#include "tests/support/ogg_writer.h"
#include "tests/vfs/temp_dir.h"

using namespace kest;
using namespace kest::testing_support;
namespace fs = std::filesystem;

namespace {

using TKind = TMediaManagers::TKind;

// Mean of the left channel over [from, to).
double MeanLeft(const std::vector<TStereoFrame>& v, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += v[i].l;
  return to > from ? s / double(to - from) : 0;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(MediaManagers, RouteSoundsByExtensionAndCdNames) {
  const struct {
    const char* name;
    TKind kind;
  } cases[] = {{"BGM.OGG", TKind::Ogg},   {"se\\hit.Wav", TKind::Ogg}, {"a.Mid", TKind::Midi},
               {"x.sgt", TKind::Midi},    {"v.WMA", TKind::Wmp},       {"m.asf", TKind::Wmp},
               {"m.wmv", TKind::Wmp},     {"CD_3", TKind::Cdda},       {"CD_x", TKind::Cdda},
               {"CD_1.ogg", TKind::Ogg},  {"cd_3", TKind::None},       {"x.mp3", TKind::None},
               {"noext", TKind::None},    {"d.ogg\\file", TKind::None}, {"", TKind::None}};
  for (const auto& c : cases) EXPECT_EQ(TMediaManagers::SoundKind(c.name), c.kind) << c.name;

  const struct {
    const char* name;
    std::optional<int32_t> track;
  } tracks[] = {{"CD_3", 3},          {"CD_03", 3},     {"CD_+4", 4},    {"CD_-0", 0},
                {"CD_x", std::nullopt}, {"CD_-1", std::nullopt}, {"CD_", std::nullopt},
                {"CD_2x", std::nullopt}, {"CD_99999999999", std::nullopt}, {"CD_2147483647", 2147483647}};
  for (const auto& c : tracks) EXPECT_EQ(CdTrackNumber(c.name), c.track) << c.name;
  EXPECT_EQ(CdTrackBaseName(2), "track02");
  EXPECT_EQ(CdTrackBaseName(123), "track123");

  // The Windows Media kind has no manager yet: none, told once.
  TMediaRig rig;
  EXPECT_NE(rig.media->ManagerFor(TKind::Midi), nullptr);
  EXPECT_EQ(rig.media->ManagerFor(TKind::Midi)->Add("missing.mid"), nullptr);
  EXPECT_EQ(rig.media->ManagerFor(TKind::Wmp), nullptr);
  EXPECT_EQ(rig.media->ManagerFor(TKind::Wmp), nullptr);
  EXPECT_EQ(rig.media->ManagerFor(TKind::None), nullptr);
  EXPECT_EQ(rig.notes.size(), 1u);
  EXPECT_NE(rig.media->ManagerFor(TKind::Ogg), nullptr);
  // A name the title does not hold, or data that is no sound, gives no item.
  EXPECT_EQ(rig.Ogg().Add("missing.ogg"), nullptr);
  rig.Put("junk.wav", std::vector<uint8_t>(100, 7));
  EXPECT_EQ(rig.Ogg().Add("junk.wav"), nullptr);
  EXPECT_EQ(rig.Ogg().Count(), 0);
}

// The window loses the focus: what plays pauses and plays on when it comes back; what was
// paused or had ended stays so. The sound switch does the same, and a start asked for while
// sound is off is heard when it comes on.
TEST(MediaManagers, SuspendResumeAndTheSoundSwitch) {
  TMediaRig rig;
  rig.Put("a.wav", Wav16(1, 44100, Samples(44100 * 4, 8000)));
  rig.Put("b.wav", Wav16(1, 44100, Samples(44100 * 4, 3000)));
  rig.Put("c.wav", Wav16(1, 44100, Samples(441, 1000)));
  TOggManager& m = rig.Ogg();
  TDMediaItem* a = m.Add("a.wav");
  TDMediaItem* b = m.Add("b.wav");
  TDMediaItem* c = m.Add("c.wav");
  ASSERT_TRUE(a && b && c);
  a->Play();
  b->Play();
  b->Pause();
  c->Play();
  rig.Step(4);  // c has ended
  ASSERT_TRUE(c->IsEnd());
  const size_t before = rig.Out().size();

  rig.media->SuspendAll();
  EXPECT_TRUE(m.Suspended());
  EXPECT_TRUE(a->ResumeLater);
  EXPECT_FALSE(b->ResumeLater);
  EXPECT_FALSE(c->ResumeLater);
  EXPECT_FALSE(a->IsPlaying());
  rig.Step(4);
  EXPECT_EQ(MeanLeft(rig.Out(), before, rig.Out().size()), 0.0);
  // A start while suspended waits too.
  b->Play();
  EXPECT_FALSE(b->IsPlaying());
  rig.media->ResumeAll();
  EXPECT_FALSE(m.Suspended());
  EXPECT_TRUE(a->IsPlaying());
  EXPECT_TRUE(b->IsPlaying());
  EXPECT_TRUE(c->IsEnd());
  const size_t resumed = rig.Out().size();
  rig.Step(4);
  EXPECT_EQ(MeanLeft(rig.Out(), resumed, rig.Out().size()), 11000.0);

  // Sound off: silence; b paused and started again while off; on: both play where they were.
  const int32_t at = a->GetPosition();
  rig.media->SetActive(false);
  EXPECT_FALSE(m.Active());
  b->Pause();
  b->Play();
  EXPECT_FALSE(b->IsPlaying());
  const size_t off = rig.Out().size();
  rig.Step(10);
  EXPECT_EQ(MeanLeft(rig.Out(), off, rig.Out().size()), 0.0);
  // The window coming back while sound is off changes nothing.
  rig.media->ResumeAll();
  EXPECT_FALSE(a->IsPlaying());
  rig.media->SetActive(true);
  EXPECT_EQ(a->GetPosition(), at);
  const size_t on = rig.Out().size();
  rig.Step(4);
  EXPECT_EQ(MeanLeft(rig.Out(), on, rig.Out().size()), 11000.0);
  // Paused while off: stays paused when sound comes back.
  rig.media->SetActive(false);
  a->Pause();
  rig.media->SetActive(true);
  EXPECT_FALSE(a->IsPlaying());
  EXPECT_TRUE(b->IsPlaying());
  m.Remove(a);
  m.Remove(a);  // not held any more: ignored
  EXPECT_EQ(m.Count(), 2);
}

// DirectSound off: the items play through the own wave output, whose gain follows the
// volume and whose positions fall on whole frames; an invalid sound is refused with the
// player's message.
TEST(MediaManagers, WaveOutputItemsConvertVolumeAndPositions) {
  TMediaRig rig(TSoundSettings{false, 100});
  rig.Put("a.wav", Wav16(1, 22050, Samples(22050, 5000)));
  auto* item = dynamic_cast<TOggWaveItem*>(rig.Ogg().Add("a.wav"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetLength(), 1000);
  const struct {
    int32_t volume, gain;
  } gains[] = {{0, 256}, {-2500, 128}, {-5000, 0}, {-6000, 0}, {-1, 255}, {300, 256}};
  for (const auto& g : gains) {
    item->SetVolume(g.volume);
    EXPECT_EQ(item->Buffer()->Gain(), g.gain) << g.volume;
    EXPECT_EQ(item->GetVolume(), g.volume);
  }
  // 3 ms of 22,050 Hz is 66.15 frames: frame 66, byte 132.
  item->SetPosition(3);
  EXPECT_EQ(item->Buffer()->MixPosition(), 132);
  item->SetPosition(0);
  item->SetVolume(0);
  item->Play();
  EXPECT_TRUE(item->IsPlaying());
  rig.Step(30);
  EXPECT_GT(item->GetPosition(), 0);
  item->Pause();
  EXPECT_TRUE(item->IsPaused());
  EXPECT_FALSE(item->IsPlaying());

  rig.Put("bad.ogg", std::vector<uint8_t>(64, 1));
  try {
    rig.Ogg().Add("bad.ogg");
    FAIL() << "an invalid sound was taken";
  } catch (const EKestBadData& e) {
    EXPECT_STREQ(e.what(), kBadSoundData);
  }
  EXPECT_EQ(rig.Ogg().Count(), 1);
}

// CD tracks from the CD folder: Ogg Vorbis, FLAC and WAV copies; whole seconds; a pause
// goes back a second; one track plays at a time; a missing track has ended at once.
TEST(CdAudio, TracksPlayFromTheirFilesAsOnACdPlayer) {
  const test::TempDir dir("kest cdda");
  // Track 2: WAV, 3.5 s of a saw that tells each frame's place. Track 3: FLAC of the same.
  // Track 4: Ogg Vorbis, 1.2 s.
  const std::vector<int16_t> saw = Samples(44100 * 7 / 2, 0, true);
  WriteFile(dir.Path() / "track02.wav", Wav16(1, 44100, saw));
  std::vector<int32_t> wide(saw.begin(), saw.end());
  WriteFile(dir.Path() / "Track03.FLAC", EncodeFlac(wide.data(), wide.size(), 1, 44100, 16));
  const std::vector<int16_t> sine = Sine(52920, 2, 44100, 440, 6000);
  WriteFile(dir.Path() / "track04.ogg", EncodeOggVorbis(sine.data(), 52920, 2, 44100));
  TMediaRig rig({}, dir.Path().string());
  TCddaManager& cd = rig.Cdda();

  for (const char* name : {"CD_2", "CD_3"}) {
    SCOPED_TRACE(name);
    auto* t = dynamic_cast<TCddaItem*>(cd.Add(name));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->HasTrack());
    EXPECT_EQ(t->GetLength(), 3000);  // 3.5 s: whole seconds
    t->SetVolume(0);
    const size_t start = rig.Out().size();
    t->Play();
    rig.Step(174);  // 2.61 s
    // Sample for sample what the file holds (FLAC is lossless).
    for (size_t i = 0; i < 100000; i += 997) ASSERT_EQ(rig.Out()[start + i].l, saw[i]) << i;
    EXPECT_EQ(t->GetPosition(), 2000);
    t->Pause();
    EXPECT_TRUE(t->IsPaused());
    const size_t resume = rig.Out().size();
    rig.Step(2);
    t->Play();
    rig.Step(2);
    // It goes on one second before where it was: at 1 s.
    size_t first = resume;
    while (first < rig.Out().size() && rig.Out()[first].l == 0) ++first;
    ASSERT_LT(first, rig.Out().size());
    EXPECT_EQ(rig.Out()[first].l, saw[44100]);
    EXPECT_EQ(rig.Out()[first + 1].l, saw[44101]);
    cd.Remove(t);
  }

  // The volume of the CD line is linear: -2500 is half the level.
  auto* ogg = dynamic_cast<TCddaItem*>(cd.Add("CD_4"));
  auto* wav = dynamic_cast<TCddaItem*>(cd.Add("CD_2"));
  ASSERT_TRUE(ogg && wav && ogg->HasTrack());
  EXPECT_EQ(ogg->GetLength(), 1000);
  EXPECT_EQ(CdLineLevel(-2500), -602);
  EXPECT_EQ(CdLineLevel(0), 0);
  EXPECT_EQ(CdLineLevel(-5000), -10000);
  EXPECT_EQ(CdLineLevel(-7000), -10000);
  // Starting another track stops the one that played.
  wav->Play();
  rig.Step(10);
  EXPECT_TRUE(wav->IsPlaying());
  ogg->Play();
  EXPECT_FALSE(wav->IsPlaying());
  EXPECT_FALSE(wav->IsPaused());
  EXPECT_TRUE(ogg->IsPlaying());
  EXPECT_EQ(cd.Loaded(), ogg);
  rig.Step(82);  // past 1.2 s: the Ogg track has ended
  EXPECT_TRUE(ogg->IsEnd());

  // Missing tracks and names without a number count as ended at once.
  for (const char* name : {"CD_9", "CD_x", "CD_-1"}) {
    TDMediaItem* none = cd.Add(name);
    ASSERT_NE(none, nullptr) << name;
    EXPECT_TRUE(none->IsEnd()) << name;
    none->Play();
    EXPECT_FALSE(none->IsPlaying());
    EXPECT_EQ(none->GetLength(), 0);
  }
  EXPECT_EQ(rig.notes.size(), 1u);  // track 9 has no file ("CD_x" and "CD_-1" name none)
}

// FLAC decodes sample for sample: 16 bits as they are, wider samples lose their low bits,
// narrower ones are shifted up; seeks land on the exact frame; damaged data ends early or
// is refused, never read beyond.
TEST(Flac, DecodesSeeksAndRefusesDamagedData) {
  const struct {
    int bits, channels, rate;
  } forms[] = {{16, 2, 44100}, {24, 1, 48000}, {8, 2, 22050}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.bits);
    const size_t frames = 30000;
    std::vector<int32_t> in(frames * size_t(f.channels));
    const int32_t top = (1 << (f.bits - 1)) - 1;
    for (size_t i = 0; i < in.size(); ++i) in[i] = int32_t((int64_t(i) * 7919) % (2 * int64_t(top)) - top);
    const std::vector<uint8_t> file = EncodeFlac(in.data(), frames, f.channels, f.rate, f.bits, 1152);
    ASSERT_FALSE(file.empty());
    TFlacSource src(std::make_unique<TMemoryStream>(file));
    EXPECT_EQ(src.Format(), PcmFormat(f.channels, f.rate, 16));
    EXPECT_EQ(src.Frames(), int64_t(frames));
    auto expect = [&](int32_t v) { return int16_t(f.bits >= 16 ? v >> (f.bits - 16) : v * (1 << (16 - f.bits))); };
    std::vector<int16_t> out(frames * size_t(f.channels));
    EXPECT_EQ(src.Read(out.data(), int64_t(frames) + 10), int64_t(frames));
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], expect(in[i])) << i;
    for (int64_t at : {int64_t(0), int64_t(12345), int64_t(1152 * 3), int64_t(frames - 1)}) {
      ASSERT_TRUE(src.Seek(at));
      int16_t two[2] = {};
      ASSERT_EQ(src.Read(two, 1), 1);
      EXPECT_EQ(two[0], expect(in[size_t(at) * size_t(f.channels)])) << at;
    }
    // Cut in the middle: it ends where the data does.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
    TFlacSource half(std::make_unique<TMemoryStream>(cut));
    int64_t got = 0;
    for (int64_t k; (k = half.Read(out.data(), 4096)) > 0;) got += k;
    EXPECT_GT(got, 0);
    EXPECT_LT(got, int64_t(frames));
    EXPECT_EQ(half.Frames(), got);
    // The fuzz target's seeds: each form, short.
    if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
      const std::vector<uint8_t> seed = EncodeFlac(in.data(), 3000, f.channels, f.rate, f.bits, 576);
      WriteFile(fs::path(KEST_SOURCE_DIR) / "tests/fuzz/seeds/fuzz_flac" / ("bits" + std::to_string(f.bits)), seed);
    }
  }
  EXPECT_THROW(TFlacSource(std::make_unique<TMemoryStream>(std::vector<uint8_t>{'f', 'L', 'a', 'C', 0, 0})),
               EKestBadData);
  EXPECT_THROW(TFlacSource(std::make_unique<TMemoryStream>(std::vector<uint8_t>(100, 0))), EKestBadData);
}

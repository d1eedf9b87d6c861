// Motion files: the arithmetic of tracks, the reader and writer of every version and kind,
// the values a player takes from older versions, and the text form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "common/lebytes.h"
#include "gfx/frms.h"
#include "gfx/frmtext.h"

namespace kest {
namespace {

// --- in-between values ---------------------------------------------------------------------

TEST(MotionInterpolate, LinearEndsAndTruncation) {
  // Three ticks without a successor: 0, 5, 10; with a successor n is 4: 0, 3, 6 (and 10
  // would be the successor's first tick).
  EXPECT_EQ(Interpolate(0, 0, 10, 3, 0), 0);
  EXPECT_EQ(Interpolate(0, 0, 10, 3, 1), 5);
  EXPECT_EQ(Interpolate(0, 0, 10, 3, 2), 10);
  EXPECT_EQ(Interpolate(0, 0, 10, 4, 1), 3);
  EXPECT_EQ(Interpolate(0, 0, 10, 4, 2), 6);
  EXPECT_EQ(Interpolate(0, 0, 10, 4, 3), 10);
  // Toward zero for falling values: 10 - 10 * 1 / 3 = 10 - 3.
  EXPECT_EQ(Interpolate(0, 10, 0, 4, 1), 7);
  // A one-tick track shows its start value; so does n = 0.
  EXPECT_EQ(Interpolate(0, 4, 9, 1, 0), 4);
  EXPECT_EQ(Interpolate(2, 4, 9, 0, 0), 4);
  // Extremes do not overflow.
  EXPECT_EQ(Interpolate(0, INT32_MIN, INT32_MAX, 3, 1), -1);
}

TEST(MotionInterpolate, EasesAtChosenTicks) {
  // n = 10 from 0 to 100. Decelerating (2): 100 sin(t pi / 20); accelerating (1):
  // 100 - 100 sin((9 - t) pi / 20); both to the nearest.
  struct Case {
    uint8_t ease;
    int32_t t, expected;
  } cases[] = {
      {2, 1, 16},  {2, 3, 45},  {2, 5, 71},  {2, 8, 95}, {7, 3, 45},   // any other value decelerates
      {1, 1, 5},   {1, 3, 19},  {1, 5, 41},  {1, 8, 84}, {0, 3, 33},
  };
  for (const Case& c : cases) EXPECT_EQ(Interpolate(c.ease, 0, 100, 10, c.t), c.expected) << int(c.ease) << " " << c.t;
  // Falling values mirror them.
  EXPECT_EQ(Interpolate(2, 100, 0, 10, 3), 55);
  EXPECT_EQ(Interpolate(1, 100, 0, 10, 3), 81);
}

TEST(MotionInterpolate, KeptSinesAnswerAsTheFormulaDoes) {
  // Tracks ask for their sines in any order (spans, ticks and both easings interleaved);
  // each answer is the one the formula gives afresh.
  const Float pi = std::numbers::pi_v<Float>;
  auto fresh = [&](uint8_t ease, int32_t b, int32_t e, int32_t n, int32_t t) {
    const int64_t d = int64_t(e) - b;
    if (t == 0 || n < 2) return int64_t(b);
    if (t == n - 1) return int64_t(e);
    if (ease == 1) return e - int64_t(std::nearbyint(Float(d) * std::sin(Float(n - t - 1) * pi / (2 * Float(n)))));
    return b + int64_t(std::nearbyint(Float(d) * std::sin(Float(t) * pi / (2 * Float(n)))));
  };
  for (int32_t n : {2, 3, 10, 240, 241})
    for (int32_t t = 0; t < n; ++t)
      for (uint8_t ease : {1, 2, 1, 2})
        for (int32_t n2 : {n, 7})
          ASSERT_EQ(Interpolate(ease, -300, 12345, n2, t % n2), fresh(ease, -300, 12345, n2, t % n2))
              << int(ease) << " " << n2 << " " << t;
}

TEST(MotionInterpolate, FloatDividesByN) {
  EXPECT_EQ(InterpolateFloat(0, 2, 8, 3, 0), 2);
  EXPECT_EQ(InterpolateFloat(0, 2, 8, 3, 1), 4);  // b + (e - b) / 3
  EXPECT_EQ(InterpolateFloat(0, 2, 8, 3, 2), 8);
  const Float pi = std::numbers::pi_v<Float>;
  EXPECT_EQ(InterpolateFloat(2, 0, 1, 4, 1), std::sin(pi / 8));
  EXPECT_EQ(InterpolateFloat(1, 0, 1, 4, 1), 1 - std::sin(2 * pi / 8));
}

TEST(MotionRules, ZoomAngleAlphaClipTrailColour) {
  EXPECT_EQ(ZoomUnits(1.5), 384);
  EXPECT_EQ(ZoomUnits(0.999), 255);  // truncated
  EXPECT_EQ(ZoomUnits(std::nan("")), 256);
  EXPECT_EQ(ZoomUnits(1e30), INT32_MAX);

  EXPECT_EQ(TrackAngle(0, -1, -1, 5, 2), 255);  // -0.711 units round to -1
  EXPECT_EQ(TrackAngle(0, 360, 360, 5, 2), 0);
  EXPECT_EQ(TrackAngle(0, 180, 180, 5, 2), 128);
  EXPECT_EQ(TrackAngle(0, 0, 0, 5, 2), 0);
  EXPECT_EQ(TrackAngle(0, 0, 90, 3, 1), 21);  // 30 degrees (the float case divides by n)

  EXPECT_EQ(TrackAlpha(0, 0, 5, 2), 255);
  EXPECT_EQ(TrackAlpha(-100, -100, 5, 2), 356);  // additive 100
  EXPECT_EQ(TrackAlpha(0, 55, 3, 1), 155);       // 0 counts as 255
  EXPECT_EQ(TrackAlpha(-30, 10, 3, 1), 266);     // -10: additive 10
  EXPECT_EQ(TrackAlpha(-10, 10, 3, 1), 0);       // 0 on the way draws nothing

  const TTrackClip c = TrackClip(0, 0, {5, 6}, {10, 10}, {15, 16}, {0, 20}, 3, 2);
  EXPECT_EQ(c.Left + c.Top + c.Width + c.Height, 0);  // the width reaches 0
  const TTrackClip d = TrackClip(0, 0, {5, 6}, {10, 10}, {15, 16}, {30, 20}, 3, 1);
  EXPECT_EQ(d.Left, 10);
  EXPECT_EQ(d.Top, 11);
  EXPECT_EQ(d.Width, 20);
  EXPECT_EQ(d.Height, 15);

  EXPECT_EQ(TrackTrail(0, 0, 3, 1), 0);
  EXPECT_EQ(TrackTrail(10, 30, 3, 1), 20);
  EXPECT_EQ(TrackColor(0x123456, 0x123456, 3, 1), 0x123456);
  EXPECT_EQ(TrackColor(int32_t(0xFF000000), 0x00FF0010, 3, 1), 0x007F0008);  // the top byte goes
}

TEST(MotionTime, TicksOfMillisecondsAsTheExtendedDivision) {
  EXPECT_EQ(FilmTicksOfMs(25), 1);
  EXPECT_EQ(FilmTicksOfMs(41), 2);
  EXPECT_EQ(FilmTicksOfMs(75), 4);
  EXPECT_EQ(FilmTicksOfMs(1000), 60);
  // The integer formula against the division itself in extended precision (x87 80-bit),
  // over every time up to 20 s and a stride beyond.
  static_assert(sizeof(long double) > 8, "the reference needs the 80-bit extended type");
  const long double tick = 16.666666666666668;  // the double 1000 / 60, widened
  for (int64_t ms = -3000; ms < 1000000000; ms += ms < 20000 ? 1 : 999983) {
    const long double q = static_cast<long double>(ms) / tick;
    ASSERT_EQ(FilmTicksOfMs(ms), int64_t(std::nearbyint(q))) << ms;
  }
  for (int64_t n = 0; n < 100000; n += 7) {
    const long double x = static_cast<long double>(n) * tick;
    ASSERT_EQ(MsOfFilmTicks(n), int64_t(std::nearbyint(x))) << n;
    ASSERT_EQ(MsOfFilmTicksTrunc(n), int64_t(std::trunc(x))) << n;
  }
}

TEST(MotionPaths, ResolvePath) {
  struct Case {
    const char *name, *folder, *expected;
  } cases[] = {
      {"..\\A.ZAR", "MOV\\SUB\\", "MOV\\A.ZAR"},
      {"B.ZAR", "MOV\\SUB\\", "MOV\\SUB\\B.ZAR"},
      {"C:\\X.ZAR", "MOV\\", "C:\\X.ZAR"},
      {"..\\..\\..\\A.ZAR", "MOV\\", "..\\..\\A.ZAR"},  // only one level to remove
      {"..\\a.zar", "mov\\sub\\", "MOV\\a.zar"},        // the folder is upper-cased
      {"..\\a.zar", "c:\\mov\\", "C:\\a.zar"},             // a drive is one component
      {"..\\..\\a.zar", "c:\\mov\\", "a.zar"},              // and goes like the others
      {"..\\a.zar", "\\\\srv\\mov\\", "\\\\SRV\\a.zar"},  // so is a share
      {"\\a.zar", "MOV\\", "\\a.zar"},
      {"A", "MOV\\", "A"},  // a single character is taken as it stands
      {"x.zar", "", "x.zar"},
      // A "\" that is the second byte of a double-byte character divides nothing.
      {"..\\a.zar", "\x95\\\\b\\", "\x95\\\\a.zar"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.name, c.folder), c.expected) << c.name << " in " << c.folder;
  EXPECT_EQ(FolderOf("MOV\\SUB\\a.kmt"), "MOV\\SUB\\");
  EXPECT_EQ(FolderOf("a.kmt"), "");
  EXPECT_EQ(FolderOf("\x95\\.kmt"), "");
}

// --- the file --------------------------------------------------------------------------------

// Every stored value of the track set to a value of its own, so that a field read into
// the wrong place shows.
void FillDistinct(TTrackRecord& t, int32_t version, int32_t& seed) {
  for (const TTrackField& f : TrackFields(t.Kind())) {
    if (!FieldStored(f, version)) continue;
    for (const TTrackSlot& s : f.Slots) {
      ++seed;
      std::visit(
          [&](auto m) {
            using V = std::remove_cvref_t<decltype(t.*m)>;
            if constexpr (std::is_same_v<V, int32_t>) t.*m = seed * 7919 - 3;
            else if constexpr (std::is_same_v<V, uint8_t>) t.*m = uint8_t(seed);
            else if constexpr (std::is_same_v<V, double>) t.*m = seed / 8.0 - 0.1;
            else if constexpr (std::is_same_v<V, std::string>) t.*m = "f" + std::to_string(seed) + "\x83\x41\\\"";
            else t.*m = TMotionPoint{seed, -seed};
          },
          s);
    }
  }
}

TMotionFile EveryKind(int32_t version) {
  TMotionFile m;
  m.Version = version;
  m.VersionText = std::to_string(version);
  m.Signature = version % 2 ? std::string(kCinemaSignature) : std::string(kMotionSignature);
  m.FilmWidth = 320;
  m.FilmHeight = 240;
  m.BackgroundColor = 0x102030;
  m.OriginFlag = version > 101 ? 1 : 0;
  if (version > 103) m.OriginOffset = {7, 9};
  if (version > 105) m.LoopStart = 33;
  int32_t seed = version;
  for (int32_t k = 0; k < kTrackKindCount; ++k) {
    m.Tracks.push_back(NewTrackRecord(uint8_t(k), m.FilmWidth, m.FilmHeight));
    FillDistinct(m.Tracks.back(), version, seed);
  }
  m.Tracks.push_back(NewTrackRecord(0x80 | TK_BOX, m.FilmWidth, m.FilmHeight));  // the high bit is kept
  return m;
}

TEST(MotionFile, EveryVersionAndKindReadsBackAndListsBackByteForByte) {
  for (int32_t version = 100; version <= 109; ++version) {
    SCOPED_TRACE(version);
    const TMotionFile m = EveryKind(version);
    const std::vector<uint8_t> bytes = WriteMotionFile(m);
    TMotionFile back;
    const TMotionReadResult r = ReadMotionFile(bytes, back);
    ASSERT_TRUE(r.IsMotion);
    ASSERT_EQ(r.Damage, "");
    ASSERT_EQ(back.Tracks.size(), m.Tracks.size());
    EXPECT_EQ(back.Version, version);
    EXPECT_EQ(back.Signature, m.Signature);
    EXPECT_EQ(back.Tracks[2].Predecessor, m.Tracks[2].Predecessor);
    EXPECT_EQ(back.Tracks[0].File, m.Tracks[0].File);
    EXPECT_EQ(back.Tracks[8].KindByte, 0x80 | TK_BOX);
    EXPECT_EQ(WriteMotionFile(back), bytes);
    // The listing assembles to the same bytes.
    const std::string text = DisassembleMotion(back);
    EXPECT_EQ(WriteMotionFile(AssembleMotion(text)), bytes) << text;
  }
}

TEST(MotionFile, ABoxTrackAsStoredByHand) {
  // Version 109, 64 x 48, no background, origin (1, 0, 0), loop start 0, one box track.
  std::vector<uint8_t> b;
  auto i32 = [&](int32_t v) { AppendU32LE(b, uint32_t(v)); };
  for (char c : std::string("KestMotion109")) b.push_back(uint8_t(c));
  i32(64), i32(48), i32(-1), b.push_back(1), i32(0), i32(0), i32(0), i32(1);
  b.push_back(2);                                   // a box
  i32(-1), i32(30), i32(0), i32(5), i32(0), i32(3);  // predecessor, length, reserved, start, period, priority
  b.push_back(0), b.push_back(1), b.push_back(0);   // flips, other screen
  i32(10), i32(20), i32(50), i32(60);               // positions
  b.push_back(2), b.push_back(1);                   // eases
  i32(0), i32(-100);                                // alphas
  i32(8), i32(9), i32(16), i32(18);                 // sizes
  i32(0xFF), i32(0xFF00), i32(1), i32(2), i32(-1), i32(0);
  for (int k = 0; k < 8; ++k) i32(k);               // clip
  b.push_back(0), b.push_back(2);
  i32(40), i32(300), i32(0), i32(0);                // trails
  TMotionFile m;
  ASSERT_EQ(ReadMotionFile(b, m).Damage, "");
  ASSERT_EQ(m.Tracks.size(), 1u);
  const TTrackRecord& t = m.Tracks[0];
  EXPECT_EQ(m.OriginFlag, 1);
  EXPECT_EQ(t.Kind(), TK_BOX);
  EXPECT_EQ(t.Length, 30);
  EXPECT_EQ(t.Start, 5);
  EXPECT_EQ(t.Priority, 3);
  EXPECT_EQ(t.FlipV, 1);
  EXPECT_EQ(t.EndPos, (TMotionPoint{50, 60}));
  EXPECT_EQ(t.EaseX, 2);
  EXPECT_EQ(t.EndAlpha, -100);
  EXPECT_EQ(t.EndHeight, 18);
  EXPECT_EQ(t.EndColor, 0xFF00);
  EXPECT_EQ(t.StartBorderColor, -1);
  EXPECT_EQ(t.ClipEndSize, (TMotionPoint{6, 7}));
  EXPECT_EQ(t.EaseClipY, 2);
  EXPECT_EQ(t.StartTrailDelay, 300);
  EXPECT_TRUE(m.Tail.empty());
  EXPECT_EQ(WriteMotionFile(m), b);
}

TEST(MotionFile, OlderVersionsGiveThePlayerTheirValues) {
  TTrackRecord img = NewTrackRecord(TK_IMAGE, 0, 0);
  img.Start = 10, img.Length = 20, img.Period = 5;
  img.StartZoomX = 2, img.EndZoomX = 0.5, img.EaseZoomX = 1;
  const TTrackRecord v106 = PlayValues(img, 106);
  EXPECT_EQ(v106.Start, 20);
  EXPECT_EQ(v106.Length, 40);
  EXPECT_EQ(v106.Period, 10);
  EXPECT_EQ(v106.StartZoomY, 1.0);  // 106 stores its own zoom y
  EXPECT_EQ(PlayValues(img, 107).Length, 20);
  const TTrackRecord v104 = PlayValues(img, 104);
  EXPECT_EQ(v104.StartZoomY, 2);
  EXPECT_EQ(v104.EndZoomY, 0.5);
  EXPECT_EQ(v104.EaseZoomY, 1);
  img.Length = INT32_MAX;
  EXPECT_EQ(PlayValues(img, 100).Length, INT32_MAX);  // saturates

  TTrackRecord snd = NewTrackRecord(TK_SOUND, 0, 0);
  snd.StartVolume = -2000, snd.EndVolume = -10000;
  EXPECT_EQ(PlayValues(snd, 107).StartVolume, 800);
  EXPECT_EQ(PlayValues(snd, 107).EndVolume, 0);
  EXPECT_EQ(PlayValues(snd, 108).StartVolume, -2000);
  snd.StartVolume = -5;
  EXPECT_EQ(PlayValues(snd, 107).StartVolume, 1000);  // -5 div 10 is 0

  TTrackRecord tile = NewTrackRecord(TK_TILE, 0, 0);
  tile.ClipStartSize = {1, 1}, tile.Clip2StartSize = {9, 9}, tile.EaseClip2X = 2;
  EXPECT_EQ(PlayValues(tile, 101).ClipStartSize, (TMotionPoint{9, 9}));
  EXPECT_EQ(PlayValues(tile, 101).EaseClipX, 2);

  TTrackRecord label = NewTrackRecord(TK_LABEL, 0, 0);
  label.LineSpace = 7;
  EXPECT_EQ(PlayValues(label, 102).LineSpace, 0);
  EXPECT_EQ(PlayValues(label, 103).LineSpace, 7);
  EXPECT_EQ(label.Length, 5);
  EXPECT_EQ(label.FontHeight, 12);

  TMotionFile f;
  f.Version = 106, f.LoopStart = 12;
  EXPECT_EQ(PlayLoopStart(f), 24);
  f.Version = 107;
  EXPECT_EQ(PlayLoopStart(f), 12);
}

TEST(MotionFile, KindDefaults) {
  EXPECT_EQ(NewTrackRecord(TK_BOX, 0, 0).Length, 1);
  EXPECT_EQ(NewTrackRecord(TK_BOX, 0, 0).EndWidth, 100);
  EXPECT_EQ(NewTrackRecord(TK_WIPE, 0, 0).WipeKind, 1);
  EXPECT_EQ(NewTrackRecord(TK_PARTICLE, 320, 200).StartHeight, 200);
  const TTrackRecord fire = NewTrackRecord(TK_FIRE, 322, 200);
  EXPECT_EQ(fire.StartWidth, 80);
  EXPECT_EQ(fire.EndHeight, 30);
  EXPECT_EQ(fire.EndZoomY, 4.0);
  EXPECT_EQ(fire.Power, 100);
  EXPECT_EQ(NewTrackRecord(TK_SOUND, 0, 0).EndVolume, 1000);
}

TEST(MotionFile, DamageKeepsWhatWasReadWhole) {
  TMotionFile m = EveryKind(109);
  const std::vector<uint8_t> bytes = WriteMotionFile(m);
  TMotionFile back;
  // Not a motion file: an empty film, no error.
  std::vector<uint8_t> other = bytes;
  other[0] = 'X';
  EXPECT_FALSE(ReadMotionFile(other, back).IsMotion);
  EXPECT_TRUE(back.Tracks.empty());
  EXPECT_FALSE(ReadMotionFile(bytes.data(), 5, back).IsMotion);
  // A version that is not a number raises the number conversion's error.
  other = bytes;
  other[11] = 'x';
  EXPECT_THROW(ReadMotionFile(other, back), EKest);
  EXPECT_THROW(ReadMotionFile(bytes.data(), 10, back), EKest);  // no version at all
  EXPECT_NE(ReadMotionFile(bytes.data(), 11, back).Damage, "");  // version "1", then nothing
  // Cut anywhere: every track read whole stays, the rest is reported.
  size_t lastCount = 0;
  for (size_t n = 13; n < bytes.size(); n += 3) {
    const TMotionReadResult r = ReadMotionFile(bytes.data(), n, back);
    ASSERT_TRUE(r.IsMotion);
    ASSERT_NE(r.Damage, "") << n;
    ASSERT_GE(back.Tracks.size(), lastCount);
    lastCount = back.Tracks.size();
  }
  EXPECT_EQ(lastCount, m.Tracks.size() - 1);
  // A kind beyond 7 ends the reading there.
  m.Tracks.insert(m.Tracks.begin() + 2, NewTrackRecord(TK_BOX, 0, 0));
  std::vector<uint8_t> bad = WriteMotionFile(m);
  const size_t at = WriteMotionFile([&] {
                      TMotionFile two = m;
                      two.Tracks.resize(2);
                      return two;
                    }()).size();
  bad[at] = 9;
  const TMotionReadResult r = ReadMotionFile(bad, back);
  EXPECT_NE(r.Damage.find("unknown kind"), std::string::npos);
  EXPECT_EQ(back.Tracks.size(), 2u);
  // A huge track count or string length reads nothing beyond the bytes.
  TMotionFile huge;
  std::vector<uint8_t> h = WriteMotionFile(huge);
  PutU32LE(h.data() + h.size() - 4, 0x7FFFFFFF);
  EXPECT_NE(ReadMotionFile(h, back).Damage, "");
  TMotionFile one;
  one.Tracks.push_back(NewTrackRecord(TK_SOUND, 0, 0));
  h = WriteMotionFile(one);
  PutU32LE(h.data() + (h.size() - 22), 0x7FFFFFF0);  // the sound file's length
  EXPECT_NE(ReadMotionFile(h, back).Damage, "");
  EXPECT_TRUE(back.Tracks.empty());
}

TEST(MotionFile, EmptyParticlePictureStillReadsTheRestAndNegativeLengthsAreEmpty) {
  TMotionFile m;
  m.Tracks.push_back(NewTrackRecord(TK_PARTICLE, 640, 480));
  m.Tracks[0].Power = 5;
  m.Tracks[0].EndAlpha = 77;
  m.Tracks.push_back(NewTrackRecord(TK_SOUND, 640, 480));
  m.Tracks[1].File = "a.wav";
  std::vector<uint8_t> bytes = WriteMotionFile(m);
  TMotionFile back;
  ASSERT_EQ(ReadMotionFile(bytes, back).Damage, "");
  EXPECT_EQ(back.Tracks[0].EndAlpha, 77);
  EXPECT_EQ(back.Tracks[1].File, "a.wav");
  // The particle's picture name stored with a negative length: empty, nothing more read
  // for it.
  const size_t at = 13 + 3 * 4 + 1 + 2 * 4 + 4 + 4 + 1 + 6 * 4 + 3;
  ASSERT_EQ(GetI32LE(bytes.data() + at), 0);
  PutU32LE(bytes.data() + at, uint32_t(-5));
  ASSERT_EQ(ReadMotionFile(bytes, back).Damage, "");
  EXPECT_EQ(back.Tracks[0].File, "");
  EXPECT_EQ(back.Tracks[1].File, "a.wav");
}

// --- the text form ---------------------------------------------------------------------------

TEST(MotionText, AHandWrittenListing) {
  const std::string text =
      "; kest motion\n"
      "motion KestMotion 108   ; a comment\n"
      "film 160 120\n"
      "loop-start 12\n"
      "\n"
      "track image\n"
      "  length 30\n"
      "  position 0 0 -> 100 50\n"
      "  zoom-x 0.5 -> 1.5\n"
      "  file \"pic\\\\logo.zar\"\n"
      "track box 130\n"
      "  predecessor 0\n"
      "  color 0xFF -> $FF00\n"
      "  size 1 2 3 4\n"  // the arrow may be left out
      "track label\n"
      "  text \"\xE3\x81\x82\\x81\"\n"
      "tail #0102\n";
  const TMotionFile m = AssembleMotion(text);
  EXPECT_EQ(m.Version, 108);
  EXPECT_EQ(m.VersionText, "108");
  EXPECT_EQ(m.LoopStart, 12);
  EXPECT_EQ(m.BackgroundColor, -1);
  ASSERT_EQ(m.Tracks.size(), 3u);
  EXPECT_EQ(m.Tracks[0].Length, 30);
  EXPECT_EQ(m.Tracks[0].EndPos, (TMotionPoint{100, 50}));
  EXPECT_EQ(m.Tracks[0].StartZoomX, 0.5);
  EXPECT_EQ(m.Tracks[0].File, "pic\\logo.zar");
  EXPECT_EQ(m.Tracks[1].KindByte, 130);
  EXPECT_EQ(m.Tracks[1].Length, 1);  // the box's default
  EXPECT_EQ(m.Tracks[1].EndColor, 0xFF00);
  EXPECT_EQ(m.Tracks[1].EndHeight, 4);
  EXPECT_EQ(m.Tracks[2].Text, "\x82\xA0\x81");
  EXPECT_EQ(m.Tracks[2].Length, 5);
  EXPECT_EQ(m.Tail, (std::vector<uint8_t>{1, 2}));
  const std::vector<uint8_t> bytes = WriteMotionFile(m);
  EXPECT_EQ(WriteMotionFile(AssembleMotion(DisassembleMotion(m))), bytes);
}

TEST(MotionText, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"track image\n  colour 1 2\n", "line 2: image tracks have no field \"colour\""},
      {"motion KestMotion 108\ntrack box\n  trail 1 2 3 4\n", "line 3: trail is stored from version 109 on"},
      {"motion KestMotion 100\norigin-flag 1\n", "line 2: origin-flag is stored from version 102 on"},
      {"track box\n  flip 1 256\n", "line 2: \"256\" is not a byte"},
      {"track sound\n  file \"a.wav\n", "line 2: a quoted text has no closing quote"},
      {"track sound\n  file a.wav\n", "line 2: a text is written in double quotes"},
      {"track image\n  position 1 2 3\n", "line 2: position: too few values"},
      {"track image\n  position 1 2 -> 3 4 5\n", "line 2: position: too many values"},
      {"track image\n  position 1 -> 2 3 4\n", "line 2: position: \"->\" out of place"},
      {"track spline\n", "line 1: \"spline\" is not a kind of track"},
      {"track box 3\n", "line 1: the stored byte 3 is not of kind box"},
      {"film 1 2\nmotion KestMotion 109\n", "line 2: motion comes first in the header"},
      {"tail #01\ntrack box\n", "line 2: nothing may follow the tail"},
      {"track image\n  zoom-x 1 -> x\n", "line 2: \"x\" is not a number"},
  };
  for (const Case& c : cases) {
    try {
      AssembleMotion(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EKest& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(MotionText, OddDoublesAndVersionsListExactly) {
  TMotionFile m;
  m.VersionText = "+09";
  m.Version = 9;
  m.Tracks.push_back(NewTrackRecord(TK_FIRE, 640, 480));
  uint64_t nanBits = 0x7FF8000000000123ull;
  std::memcpy(&m.Tracks[0].StartZoomX, &nanBits, 8);
  m.Tracks[0].EndZoomX = -0.0;
  m.Tracks[0].StartZoomY = 1e-310;  // subnormal
  const std::vector<uint8_t> bytes = WriteMotionFile(m);
  TMotionFile back;
  ASSERT_EQ(ReadMotionFile(bytes, back).Damage, "");
  EXPECT_EQ(back.Version, 9);
  const std::string text = DisassembleMotion(back);
  EXPECT_NE(text.find("#7FF8000000000123"), std::string::npos) << text;
  EXPECT_EQ(WriteMotionFile(AssembleMotion(text)), bytes);
}

}  // namespace
}  // namespace kest

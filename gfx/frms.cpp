/*
 * Reads and writes motion files: a 10-byte signature, three version characters, a header whose
 * fields depend on the version, a count of track records, and any trailing bytes, which are kept
 * in Tail and written back unchanged. Each record's layout comes from a per-kind table of fields,
 * built once by TrackFields. Each field names member slots and a minimum version. ReadMotionFile
 * and WriteMotionFile walk the same table through ReadSlot and WriteSlot, so reading and writing
 * stay in step, and a field is handled only when FieldStored accepts it for the file's version.
 * PlayValues and PlayLoopStart turn stored values into playing units, and the interpolation
 * helpers compute a track's value at each tick.
 */
#include "gfx/frms.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "common/lebytes.h"
#include "common/numeric.h"
#include "common/sjis.h"

namespace kest {

namespace {

using R = TTrackRecord;
// Marks fields present in every version; MakeFields gives it to fields whose minimum version was
// left at 0.
constexpr int32_t kAlways = INT32_MIN;

// Clamps 64-bit intermediates into int32 rather than wrapping; for example 3000000000 becomes
// INT32_MAX.
int32_t SatInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// --- the blocks of the records, in file order ------------------------------------------------

std::vector<TTrackField> CommonPart() {
  // Every kind's record starts with these fields, in this order. The list order is the byte order
  // in the file, so any reordering changes the format.
  return {
      {"predecessor", {&R::Predecessor}},
      {"length", {&R::Length}},
      {"reserved", {&R::Reserved}},
      {"start", {&R::Start}},
      {"period", {&R::Period}},
      {"priority", {&R::Priority}},
      {"flip", {&R::FlipH, &R::FlipV}},
      {"other-screen", {&R::OtherScreen}},
  };
}

TTrackField ClipField(int32_t minVersion) {
  // The four point slots are read in the order listed, and the field is present only from
  // minVersion on.
  return {"clip", {&R::ClipStartOrigin, &R::ClipStartSize, &R::ClipEndOrigin, &R::ClipEndSize}, 2, minVersion};
}
TTrackField ClipEaseField(int32_t minVersion) { return {"ease-clip", {&R::EaseClipX, &R::EaseClipY}, 0, minVersion}; }
TTrackField TrailField() {
  // Trail values are stored only from version 109 on.
  return {"trail", {&R::StartTrailSpan, &R::StartTrailDelay, &R::EndTrailSpan, &R::EndTrailDelay}, 2, 109};
}
TTrackField PositionField() { return {"position", {&R::StartPos, &R::EndPos}, 1}; }
TTrackField PositionEaseField() { return {"ease-position", {&R::EaseX, &R::EaseY}}; }
TTrackField SizeField() { return {"size", {&R::StartWidth, &R::StartHeight, &R::EndWidth, &R::EndHeight}, 2}; }

// The picture placement shared by image, tile and label records (without the file).
std::vector<TTrackField> PlacementBlock() {
  // Entries without a version are always present; clip data appears from version 101 on, and
  // zoom-y and its ease from version 105 on.
  return {
      {"anchor", {&R::Anchor}},
      PositionField(),
      PositionEaseField(),
      {"angle", {&R::StartAngle, &R::EndAngle}, 1},
      {"zoom-x", {&R::StartZoomX, &R::EndZoomX}, 1},
      {"ease-zoom-x", {&R::EaseZoomX}},
      {"alpha", {&R::StartAlpha, &R::EndAlpha}, 1},
      {"ease-angle", {&R::EaseAngle}},
      ClipField(101),
      ClipEaseField(101),
      {"zoom-y", {&R::StartZoomY, &R::EndZoomY}, 1, 105},
      {"ease-zoom-y", {&R::EaseZoomY}, 0, 105},
      TrailField(),
  };
}

// Position, eases and size of boxes, particles and fires.
std::vector<TTrackField> RectangleBlock() { return {PositionField(), PositionEaseField(), SizeField()}; }

void Append(std::vector<TTrackField>& to, const std::vector<TTrackField>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The common part comes first, then the kind's own fields. An unknown kind returns an empty list,
// without even the common part.
std::vector<TTrackField> MakeFields(int32_t kind) {
  std::vector<TTrackField> f = CommonPart();
  switch (kind) {
    case TK_IMAGE:
      Append(f, PlacementBlock());
      f.push_back({"file", {&R::File}});
      break;
    case TK_TILE:
      Append(f, PlacementBlock());
      f.push_back({"file", {&R::File}});
      f.push_back(SizeField());
      f.push_back({"scroll", {&R::StartScrollX, &R::StartScrollY, &R::EndScrollX, &R::EndScrollY}, 2});
      f.push_back({"ease-scroll", {&R::EaseScrollX, &R::EaseScrollY}});
      f.push_back({"distance", {&R::DistanceX, &R::DistanceY}});
      f.push_back({"tile-clip", {&R::Clip2StartOrigin, &R::Clip2StartSize, &R::Clip2EndOrigin, &R::Clip2EndSize}, 2, 101});
      f.push_back({"tile-ease-clip", {&R::EaseClip2X, &R::EaseClip2Y}, 0, 101});
      break;
    case TK_LABEL:
      Append(f, PlacementBlock());
      f.push_back({"text", {&R::Text}});
      f.push_back({"antialias", {&R::Antialias}});
      f.push_back({"font", {&R::FontName}});
      f.push_back({"font-height", {&R::FontHeight}});
      f.push_back({"line-space", {&R::LineSpace}});
      f.push_back({"font-style", {&R::FontStyle}});
      f.push_back({"font-color", {&R::FontColor}, 0, kAlways, true});
      f.push_back({"align", {&R::HAlign}, 0, 103});
      break;
    case TK_BOX:
      f.push_back(PositionField());
      f.push_back(PositionEaseField());
      f.push_back({"alpha", {&R::StartAlpha, &R::EndAlpha}, 1});
      f.push_back(SizeField());
      f.push_back({"color", {&R::StartColor, &R::EndColor}, 1, kAlways, true});
      f.push_back({"border-width", {&R::StartBorderWidth, &R::EndBorderWidth}, 1});
      f.push_back({"border-color", {&R::StartBorderColor, &R::EndBorderColor}, 1, kAlways, true});
      f.push_back(ClipField(101));
      f.push_back(ClipEaseField(101));
      f.push_back(TrailField());
      break;
    case TK_PARTICLE:
      f.push_back({"file", {&R::File}});
      f.push_back({"emitting", {&R::Emitting}});
      f.push_back({"index", {&R::Index}});
      f.push_back({"interval", {&R::StartInterval, &R::EndInterval}, 1});
      f.push_back({"interval-range", {&R::StartIntervalRange, &R::EndIntervalRange}, 1});
      f.push_back({"emitter", {&R::StartEmitterX, &R::StartEmitterY, &R::EndEmitterX, &R::EndEmitterY}, 2});
      f.push_back({"range", {&R::StartRangeX, &R::StartRangeY, &R::EndRangeX, &R::EndRangeY}, 2});
      f.push_back({"ease-emitter", {&R::EaseEmitterX, &R::EaseEmitterY}});
      f.push_back({"motion",
                   {&R::StartMotion1, &R::StartMotion2, &R::StartMotion3, &R::EndMotion1, &R::EndMotion2, &R::EndMotion3},
                   3});
      Append(f, RectangleBlock());
      f.push_back(ClipField(kAlways));
      f.push_back(ClipEaseField(kAlways));
      f.push_back({"alpha", {&R::StartAlpha, &R::EndAlpha}, 1});
      break;
    case TK_FIRE:
      Append(f, RectangleBlock());
      f.push_back(ClipField(kAlways));
      f.push_back(ClipEaseField(kAlways));
      f.push_back({"zoom", {&R::StartZoomX, &R::StartZoomY, &R::EndZoomX, &R::EndZoomY}, 2});
      f.push_back({"ease-zoom", {&R::EaseZoomX, &R::EaseZoomY}});
      f.push_back({"power", {&R::Power}});
      break;
    case TK_WIPE:
      f.push_back({"transition", {&R::WipeKind}});
      f.push_back({"file", {&R::File}, 0, 101});
      f.push_back({"params", {&R::P0, &R::P1}, 0, 101});
      f.push_back({"reverse", {&R::Reverse}, 0, 101});
      break;
    case TK_SOUND:
      f.push_back({"file", {&R::File}});
      f.push_back({"volume", {&R::StartVolume, &R::EndVolume}, 1});
      f.push_back({"balance", {&R::StartBalance, &R::EndBalance}, 1});
      f.push_back({"ease-volume", {&R::EaseVolume}});
      f.push_back({"ease-balance", {&R::EaseBalance}});
      break;
    default: return {};
  }
  // After this pass no field is left with a minimum version of 0.
  for (TTrackField& x : f)
    if (x.MinVersion == 0) x.MinVersion = kAlways;
  return f;
}

// Returned by reference for out-of-range kinds, so it needs static lifetime.
const std::vector<TTrackField> kNoFields;

// --- reading and writing one value -----------------------------------------------------------

void ReadSlot(TByteReader& r, TTrackRecord& t, const TTrackSlot& slot) {
  // The slot's member type picks the encoding: int32 as I32, byte as one byte, double as two
  // 32-bit halves with the low half first, string as an int32 count followed by its bytes, and
  // anything else as a point read X then Y.
  std::visit(
      [&](auto m) {
        using V = std::remove_reference_t<decltype(t.*m)>;
        if constexpr (std::is_same_v<V, int32_t>) t.*m = r.I32();
        else if constexpr (std::is_same_v<V, uint8_t>) t.*m = r.Byte();
        else if constexpr (std::is_same_v<V, double>) {
          // The bits are copied and not converted, so a double written by WriteSlot reads back
          // exactly.
          const uint64_t bits = uint64_t(r.U32()) | (uint64_t(r.U32()) << 32);
          std::memcpy(&(t.*m), &bits, 8);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // A count of 0 or below is the empty string and nothing more is read.
          const int32_t n = r.I32();
          if (n <= 0) {
            (t.*m).clear();
          } else {
            // Need checks that n bytes remain before Here is copied from.
            r.Need(size_t(n));
            (t.*m).assign(reinterpret_cast<const char*>(r.Here()), size_t(n));
            r.Skip(size_t(n));
          }
        } else {
          (t.*m).X = r.I32();
          (t.*m).Y = r.I32();
        }
      },
      slot);
}

void WriteSlot(std::vector<uint8_t>& o, const TTrackRecord& t, const TTrackSlot& slot) {
  std::visit(
      [&](auto m) {
        using V = std::remove_cvref_t<decltype(t.*m)>;
        if constexpr (std::is_same_v<V, int32_t>) AppendU32LE(o, uint32_t(t.*m));
        else if constexpr (std::is_same_v<V, uint8_t>) o.push_back(t.*m);
        else if constexpr (std::is_same_v<V, double>) {
          uint64_t bits = 0;
          std::memcpy(&bits, &(t.*m), 8);
          AppendU32LE(o, uint32_t(bits));
          AppendU32LE(o, uint32_t(bits >> 32));
        } else if constexpr (std::is_same_v<V, std::string>) {
          const std::string& s = t.*m;
          // An empty string is written as count 0, which ReadSlot reads back as empty.
          AppendU32LE(o, uint32_t(s.size()));
          o.insert(o.end(), s.begin(), s.end());
        } else {
          AppendU32LE(o, uint32_t((t.*m).X));
          AppendU32LE(o, uint32_t((t.*m).Y));
        }
      },
      slot);
}

// The version characters as a decimal number: an optional sign and digits, nothing else.
bool ParseVersion(std::string_view text, int32_t& out) {
  // Examples: "-05" gives -5 and "107" gives 107, while "", "+" and "1a0" fail.
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i >= text.size()) return false;
  int32_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');  // three characters at most
  }
  out = neg ? -v : v;
  return true;
}

constexpr const char* kCutShort = "the motion file ends inside a record";

}  // namespace

const char* TrackKindName(int32_t kind) {
  // Names are listed in kind-number order; kinds out of range give nullptr.
  static const char* const kNames[kTrackKindCount] = {"image", "label", "box", "transition",
                                                      "sound", "tile",  "particle", "fire"};
  return kind >= 0 && kind < kTrackKindCount ? kNames[kind] : nullptr;
}

const std::vector<TTrackField>& TrackFields(int32_t kind) {
  // The table is built on the first call, from MakeFields for each kind number.
  static const std::vector<std::vector<TTrackField>> kTable = [] {
    std::vector<std::vector<TTrackField>> t;
    for (int32_t k = 0; k < kTrackKindCount; ++k) t.push_back(MakeFields(k));
    return t;
  }();
  return kind >= 0 && kind < kTrackKindCount ? kTable[size_t(kind)] : kNoFields;
}

// Defaults are set before the fields are read, so fields that the file's version lacks keep them.
// For example, a fire gets IntDiv(film width, 4) by 30 and zooms of 4.0.
TTrackRecord NewTrackRecord(uint8_t kindByte, int32_t filmWidth, int32_t filmHeight) {
  TTrackRecord r;
  r.KindByte = kindByte;
  switch (r.Kind()) {
    case TK_LABEL: r.Length = 5; break;
    case TK_BOX:
      r.Length = 1;
      r.StartWidth = r.StartHeight = r.EndWidth = r.EndHeight = 100;
      break;
    case TK_WIPE: r.Length = 1; break;
    case TK_PARTICLE:
      r.StartWidth = r.EndWidth = filmWidth;
      r.StartHeight = r.EndHeight = filmHeight;
      break;
    case TK_FIRE:
      r.StartWidth = r.EndWidth = IntDiv(filmWidth, 4);
      r.StartHeight = r.EndHeight = 30;
      r.StartZoomX = r.StartZoomY = r.EndZoomX = r.EndZoomY = 4.0;
      break;
    default: break;
  }
  return r;
}

std::string InvalidIntegerMessage(std::string_view text) {
  // Example: "1x0" gives "'1x0' is not a valid integer value".
  return "'" + std::string(text) + "' is not a valid integer value";
}

TMotionReadResult ReadMotionFile(const uint8_t* data, size_t size, TMotionFile& out) {
  out = TMotionFile{};
  TMotionReadResult res;
  // A short file or a wrong signature is not an error: IsMotion stays false and out stays empty.
  if (size < 10) return res;
  const std::string_view sig(reinterpret_cast<const char*>(data), 10);
  if (sig != kCinemaSignature && sig != kMotionSignature) return res;
  res.IsMotion = true;
  out.Signature.assign(sig);
  TByteReader r(data, size, kCutShort);
  try {
    r.Skip(10);
    r.Need(3);
    out.VersionText.assign(reinterpret_cast<const char*>(r.Here()), 3);
    r.Skip(3);
  } catch (const EKestBadData&) {
    // Fewer than three version characters: what there is reads as the number.
    out.VersionText.assign(reinterpret_cast<const char*>(data) + 10, size - 10);
    // Whatever follows the signature becomes the version text; a number is reported as damage, and
    // anything else throws.
    if (!ParseVersion(out.VersionText, out.Version)) throw EKest(InvalidIntegerMessage(out.VersionText));
    res.Damage = kCutShort;
    return res;
  }
  // A version that is not numeric throws instead of being reported as damage.
  if (!ParseVersion(out.VersionText, out.Version)) throw EKest(InvalidIntegerMessage(out.VersionText));
  const int32_t v = out.Version;
  int32_t count = 0;
  try {
    out.FilmWidth = r.I32();
    out.FilmHeight = r.I32();
    out.BackgroundColor = r.I32();
    // OriginFlag is present from version 102, OriginOffset from 104 and LoopStart from 106.
    // WriteMotionFile uses the same tests.
    if (v > 101) out.OriginFlag = r.Byte();
    // A braced list is evaluated left to right, so X is read before Y.
    if (v > 103) out.OriginOffset = TMotionPoint{r.I32(), r.I32()};
    if (v > 105) out.LoopStart = r.I32();
    count = r.I32();
  } catch (const EKestBadData&) {
    res.Damage = kCutShort;
    return res;
  }
  // The smallest record: the kind byte and the common part.
  constexpr size_t kMinTrack = 1 + 6 * 4 + 3;
  // The reservation is capped at what the remaining bytes could hold. Example: 280 bytes left and
  // a count of 1000000 reserve only 10 records of 28 bytes.
  if (count > 0) out.Tracks.reserve(std::min<size_t>(size_t(count), r.Left() / kMinTrack));
  for (int32_t i = 0; i < count; ++i) {
    try {
      const uint8_t kindByte = r.Byte();
      // The top bit of the kind byte is masked off for this test, but the full byte stays in
      // KindByte.
      if ((kindByte & 0x7F) >= kTrackKindCount) {
        res.Damage = "track " + std::to_string(i) + " is of an unknown kind (" + std::to_string(kindByte & 0x7F) + ")";
        return res;
      }
      // The loop stops at the first bad record; records read before it stay in out.Tracks and the
      // damage message names the failing index.
      TTrackRecord t = NewTrackRecord(kindByte, out.FilmWidth, out.FilmHeight);
      for (const TTrackField& f : TrackFields(t.Kind()))
        if (FieldStored(f, v))
          for (const TTrackSlot& s : f.Slots) ReadSlot(r, t, s);
      out.Tracks.push_back(std::move(t));
    } catch (const EKestBadData&) {
      res.Damage = "track " + std::to_string(i) + " is cut short";
      return res;
    }
  }
  // Everything after the last record is kept so that writing the file reproduces it.
  out.Tail.assign(r.Here(), r.Here() + r.Left());
  return res;
}

std::vector<uint8_t> WriteMotionFile(const TMotionFile& file) {
  std::vector<uint8_t> o;
  std::string sig = file.Signature;
  // The signature is padded with spaces or cut to exactly 10 bytes.
  sig.resize(10, ' ');
  o.insert(o.end(), sig.begin(), sig.end());
  std::string ver = file.VersionText;
  int32_t parsed = 0;
  // The stored text is reused only when it is three characters that parse to Version. Otherwise
  // Version is clamped to -99 to 999 and printed as %03d, so 7 becomes "007" and -5 becomes "-05".
  if (ver.size() != 3 || !ParseVersion(ver, parsed) || parsed != file.Version) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", int(std::clamp(file.Version, -99, 999)));
    ver = buf;
  }
  o.insert(o.end(), ver.begin(), ver.end());
  const int32_t v = file.Version;
  AppendU32LE(o, uint32_t(file.FilmWidth));
  AppendU32LE(o, uint32_t(file.FilmHeight));
  AppendU32LE(o, uint32_t(file.BackgroundColor));
  if (v > 101) o.push_back(file.OriginFlag);
  if (v > 103) {
    AppendU32LE(o, uint32_t(file.OriginOffset.X));
    AppendU32LE(o, uint32_t(file.OriginOffset.Y));
  }
  if (v > 105) AppendU32LE(o, uint32_t(file.LoopStart));
  // The track count is written as the low 32 bits of the vector size.
  AppendU32LE(o, uint32_t(file.Tracks.size()));
  for (const TTrackRecord& t : file.Tracks) {
    o.push_back(t.KindByte);
    for (const TTrackField& f : TrackFields(t.Kind()))
      if (FieldStored(f, v))
        for (const TTrackSlot& s : f.Slots) WriteSlot(o, t, s);
  }
  o.insert(o.end(), file.Tail.begin(), file.Tail.end());
  return o;
}

TTrackRecord PlayValues(const TTrackRecord& stored, int32_t version) {
  TTrackRecord t = stored;
  // Timings of version 106 and below are doubled with saturation; for example, a Length of 30
  // plays as 60.
  if (version <= 106) {
    t.Start = SatInt(int64_t(t.Start) * 2);
    t.Length = SatInt(int64_t(t.Length) * 2);
    t.Period = SatInt(int64_t(t.Period) * 2);
  }
  const int32_t kind = t.Kind();
  if (kind == TK_SOUND && version <= 107) {
    // Hundredths of a decibel (0 full, -10000 silent) to 0 ... 1000.
    t.StartVolume = SatInt(int64_t(IntDiv(t.StartVolume, 10)) + 1000);
    t.EndVolume = SatInt(int64_t(IntDiv(t.EndVolume, 10)) + 1000);
  }
  // Before version 105 only one zoom is stored, so Y plays with X's values and ease.
  if ((kind == TK_IMAGE || kind == TK_TILE || kind == TK_LABEL) && version < 105) {
    t.StartZoomY = t.StartZoomX;
    t.EndZoomY = t.EndZoomX;
    t.EaseZoomY = t.EaseZoomX;
  }
  // From version 101 a tile plays its clip from the tile-clip fields, replacing the values read
  // for clip.
  if (kind == TK_TILE && version >= 101) {
    t.ClipStartOrigin = t.Clip2StartOrigin;
    t.ClipStartSize = t.Clip2StartSize;
    t.ClipEndOrigin = t.Clip2EndOrigin;
    t.ClipEndSize = t.Clip2EndSize;
    t.EaseClipX = t.EaseClip2X;
    t.EaseClipY = t.EaseClip2Y;
  }
  // Line spacing is read for every version, but labels below 103 play with 0.
  if (kind == TK_LABEL && version < 103) t.LineSpace = 0;
  return t;
}

int32_t PlayLoopStart(const TMotionFile& file) {
  // The loop start is doubled for version 106 and below, like the track timings.
  return file.Version <= 106 ? SatInt(int64_t(file.LoopStart) * 2) : file.LoopStart;
}

// --- arithmetic ------------------------------------------------------------------------------

int64_t FilmTicksOfMs(int64_t ms) {
  // ms / (1000 / 60) to the nearest, a half going toward zero (see the header). In 64 bits
  // for every int32 time.
  const int64_t a = ms < 0 ? -ms : ms;
  // Example: 25 ms is 1.5 ticks and gives (75 + 24) / 50 = 1, a half going toward zero; 42 ms
  // gives 150 / 50 = 3.
  const int64_t q = (a * 3 + 24) / 50;
  return ms < 0 ? -q : q;
}

int64_t MsOfFilmTicks(int64_t ticks) {
  // n x 50 / 3 is never a half: to the nearest is (50n + 1) div 3 for n >= 0.
  const int64_t a = ticks < 0 ? -ticks : ticks;
  // Examples: 1 tick gives 51 / 3 = 17 ms (16.67), and 2 ticks give 101 / 3 = 33 ms (33.33).
  const int64_t q = (a * 50 + 1) / 3;
  return ticks < 0 ? -q : q;
}

// C++ division truncates toward zero, so 1 gives 16 and -1 gives -16.
int64_t MsOfFilmTicksTrunc(int64_t ticks) { return ticks * 50 / 3; }

namespace {

// The easing sine of tick t of a span of n ticks: sin(k * pi / 2n), k = t for an ease-in,
// n - t - 1 for an ease-out. Every track of a film that shares a span asks for the same
// sine within one frame step, so the last answer of each easing is kept; the value is the
// same either way.
Float EaseSine(bool out, int64_t k, int32_t n) {
  struct TLast {
    int64_t K = -1;
    int32_t N = 0;
    Float S = 0;
  };
  // Ease-out and ease-in keep separate entries, indexed by out, and each thread has its own pair.
  thread_local TLast lastOf[2];
  TLast& last = lastOf[out];
  if (last.K == k && last.N == n) return last.S;
  constexpr Float kPi = std::numbers::pi_v<Float>;
  last = {k, n, std::sin(Float(k) * kPi / (2 * Float(n)))};
  return last.S;
}

}  // namespace

int32_t Interpolate(uint8_t ease, int32_t b, int32_t e, int32_t n, int32_t t) {
  // Tick 0, and every tick of a span shorter than 2, gives the start value; the last tick gives
  // the end value exactly.
  if (t == 0 || n < 2) return b;
  if (t == n - 1) return e;
  const int64_t d = int64_t(e) - b;
  // Linear over n - 1 steps. Example: b 0, e 100, n 5, t 2 gives 0 + 100 * 2 / 4 = 50.
  if (ease == 0) return SatInt(int64_t(b) + d * t / (int64_t(n) - 1));
  // Ease 1 counts down from the end by a sine of the ticks still to go; any other ease value adds
  // a sine of the ticks already done.
  if (ease == 1) return SatInt(int64_t(e) - RoundOr(Float(d) * EaseSine(true, int64_t(n) - t - 1, n), 0));
  return SatInt(int64_t(b) + RoundOr(Float(d) * EaseSine(false, t, n), 0));
}

Float InterpolateFloat(uint8_t ease, Float b, Float e, int32_t n, int32_t t) {
  if (t == 0 || n < 2) return b;
  if (t == n - 1) return e;
  constexpr Float kPi = std::numbers::pi_v<Float>;
  if (ease == 0) return b + (e - b) * Float(t) / Float(n);
  if (ease == 1) return e - (e - b) * std::sin(Float(int64_t(n) - t - 1) * kPi / (2 * Float(n)));
  return b + (e - b) * std::sin(Float(t) * kPi / (2 * Float(n)));
}

int32_t TrackAlpha(int32_t start, int32_t end, int32_t n, int32_t t) {
  // A start or end of 0 counts as 255, and both 0 mean fully opaque throughout.
  if (start == 0 && end == 0) return 255;
  const int32_t r = Interpolate(0, start == 0 ? 255 : start, end == 0 ? 255 : end, n, t);
  return r < 0 ? SatInt(256 - int64_t(r)) : r;
}

int32_t ZoomUnits(double z) {
  // NaN gives 256, the unit value. Example: 1.5 gives 384; values beyond the int32 range are
  // clamped.
  if (std::isnan(z)) return 256;
  const Float u = std::trunc(Float(z) * 256);
  return u >= INT32_MAX ? INT32_MAX : u <= INT32_MIN ? INT32_MIN : int32_t(u);
}

int32_t TrackAngle(uint8_t ease, int32_t start, int32_t end, int32_t n, int32_t t) {
  if (start == 0 && end == 0) return 0;
  const Float d = InterpolateFloat(ease, start, end, n, t);
  // Degrees become 256ths of a turn, wrapped into 0 to 255. Example: 90 gives 64, and -90 gives
  // -64, which wraps to 192.
  const int64_t a = RoundOr(d * 256 / 360, 0);
  return int32_t(((a % 256) + 256) % 256);
}

TTrackClip TrackClip(uint8_t easeX, uint8_t easeY, TMotionPoint startOrigin, TMotionPoint startSize,
                     TMotionPoint endOrigin, TMotionPoint endSize, int32_t n, int32_t t) {
  TTrackClip c;
  const int32_t w = Interpolate(easeX, startSize.X, endSize.X, n, t);
  const int32_t h = Interpolate(easeY, startSize.Y, endSize.Y, n, t);
  // A width or height below 1 returns the default clip without working out the origin.
  if (w < 1 || h < 1) return c;
  c.Left = Interpolate(easeX, startOrigin.X, endOrigin.X, n, t);
  c.Top = Interpolate(easeY, startOrigin.Y, endOrigin.Y, n, t);
  c.Width = w;
  c.Height = h;
  return c;
}

int32_t TrackTrail(int32_t start, int32_t end, int32_t n, int32_t t) {
  // Both values 0 mean no trail for the whole span.
  return start == 0 && end == 0 ? 0 : Interpolate(0, start, end, n, t);
}

int32_t TrackColor(int32_t start, int32_t end, int32_t n, int32_t t) {
  if (start == end) return start;
  uint32_t c = 0;
  // Each of the low three bytes is interpolated linearly on its own, and the top byte of the
  // result is 0. Example: n 3, t 1 from 0x0000FF to 0x00FF00 gives 0x007F80.
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t a = int32_t((uint32_t(start) >> shift) & 0xFF), b = int32_t((uint32_t(end) >> shift) & 0xFF);
    c |= uint32_t(Interpolate(0, a, b, n, t) & 0xFF) << shift;
  }
  return int32_t(c);
}

std::string FolderOf(const std::string& fileName) {
  size_t last = std::string::npos;
  // The folder keeps its trailing backslash; a name with no backslash gives an empty folder.
  for (size_t i = FindByte(fileName, '\\'); i != std::string::npos; i = FindByte(fileName, '\\', i + 1)) last = i;
  return last == std::string::npos ? std::string() : fileName.substr(0, last + 1);
}

std::string ResolvePath(const std::string& name, const std::string& folder) {
  // A name starting with a backslash, or with a colon as its second character, is returned as it
  // is, and so is any name shorter than two characters.
  const bool relative = name.size() >= 2 && name[0] != '\\' && name[1] != ':';
  if (!relative) return name;
  // A relative name that does not begin with "..\" is appended to the folder unchanged.
  if (name.compare(0, 3, "..\\") != 0) return folder + name;
  // The folder's components, each with its "\"; a share (\\server\) or a drive (C:\) at
  // its head is one component.
  const std::string up = UpperCase(folder);
  std::vector<std::string> parts;
  size_t from = 0;
  if (up.compare(0, 2, "\\\\") == 0) {
    const size_t end = FindByte(up, '\\', 2);
    from = end == std::string::npos ? up.size() : end + 1;
    parts.push_back(up.substr(0, from));
  } else if (up.size() >= 3 && up[1] == ':' && up[2] == '\\') {
    from = 3;
    parts.push_back(up.substr(0, 3));
  }
  while (from < up.size()) {
    const size_t end = FindByte(up, '\\', from);
    const size_t next = end == std::string::npos ? up.size() : end + 1;
    parts.push_back(up.substr(from, next - from));
    from = next;
  }
  std::string rest = name;
  // Each leading "..\" drops one folder component. Example: "C:\A\B\" with "..\..\X" gives "C:\X";
  // once no components are left, further "..\" stay in the name.
  while (!parts.empty() && rest.compare(0, 3, "..\\") == 0) {
    parts.pop_back();
    rest.erase(0, 3);
  }
  std::string out;
  for (const std::string& p : parts) out += p;
  return out + rest;
}

}  // namespace kest

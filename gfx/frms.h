// Motion files (".kmt"): small timelines of tracks, each animating one thing (a picture, a
// tiled picture, a text label, a coloured box, a particle emitter, a fire, a sound or a
// screen transition) between start and end values over a stretch of film time, counted in
// ticks of 1/60 s. This file holds the file itself: the records as they are stored, the
// reader and the writer of every version, the values a player takes from an older
// version, and the arithmetic of the tracks (in-between values with their eases, the
// property rules, film ticks of milliseconds, paths relative to the motion file).
//
// The players of motion files (the film manager and the motion of one control) are page
// objects' business and live with them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/types.h"
#include "gfx/geometry.h"

namespace kest {

// The version our writer stores, and the two signatures (one more word before it).
inline constexpr int32_t kMotionFileVersion = 109;
inline constexpr std::string_view kCinemaSignature = "KestCinema";
inline constexpr std::string_view kMotionSignature = "KestMotion";

// The kinds of tracks: the low seven bits of the byte before each track record.
enum TTrackKind : uint8_t {
  TK_IMAGE = 0,
  TK_LABEL = 1,
  TK_BOX = 2,
  TK_WIPE = 3,  // a screen transition
  TK_SOUND = 4,
  TK_TILE = 5,
  TK_PARTICLE = 6,
  TK_FIRE = 7,
};
inline constexpr int32_t kTrackKindCount = 8;
// The word of a kind in listings ("image", "label", ...), or nullptr outside 0..7.
const char* TrackKindName(int32_t kind);

// A point of a motion file: two int32 (x, y).
using TMotionPoint = TPoint;

// One track as stored. Every kind's fields are here; a kind reads and writes its own (see
// the field table in frms.cpp), the others keep the kind's defaults.
struct TTrackRecord {
  uint8_t KindByte = TK_IMAGE;  // as stored; the low seven bits are the kind
  int32_t Kind() const { return KindByte & 0x7F; }

  // Every track.
  int32_t Predecessor = -1;  // index of the track this one continues; outside: none
  int32_t Length = 0;
  int32_t Reserved = 0;
  int32_t Start = 0;
  int32_t Period = 0;
  int32_t Priority = 0;
  uint8_t FlipH = 0, FlipV = 0, OtherScreen = 0;

  // Placement of pictures and labels; positions also of boxes, particles and fires.
  TMotionPoint Anchor;
  TMotionPoint StartPos, EndPos;
  uint8_t EaseX = 0, EaseY = 0;
  int32_t StartAngle = 0, EndAngle = 0;  // degrees
  double StartZoomX = 1.0, EndZoomX = 1.0;
  double StartZoomY = 1.0, EndZoomY = 1.0;
  uint8_t EaseZoomX = 0, EaseZoomY = 0, EaseAngle = 0;
  int32_t StartAlpha = 0, EndAlpha = 0;  // 0 opaque; -a additive with strength a
  TMotionPoint ClipStartOrigin, ClipStartSize, ClipEndOrigin, ClipEndSize;
  uint8_t EaseClipX = 0, EaseClipY = 0;
  int32_t StartTrailSpan = 0, StartTrailDelay = 0, EndTrailSpan = 0, EndTrailDelay = 0;
  // The picture (image, tile), the particle picture, the transition's parameter file or
  // the sound, as the file names it.
  std::string File;

  // Sizes: tiled area, box, particle and fire rectangles.
  int32_t StartWidth = 0, StartHeight = 0, EndWidth = 0, EndHeight = 0;

  // Tiles.
  int32_t StartScrollX = 0, StartScrollY = 0, EndScrollX = 0, EndScrollY = 0;
  uint8_t EaseScrollX = 0, EaseScrollY = 0;
  int32_t DistanceX = 0, DistanceY = 0;
  // The clip block stored once more after the tile's own fields (it replaces the first).
  TMotionPoint Clip2StartOrigin, Clip2StartSize, Clip2EndOrigin, Clip2EndSize;
  uint8_t EaseClip2X = 0, EaseClip2Y = 0;

  // Labels.
  std::string Text;
  uint8_t Antialias = 0;
  std::string FontName;
  int32_t FontHeight = 12;
  int32_t LineSpace = 0;
  uint8_t FontStyle = 0;
  int32_t FontColor = 0xFFFFFF;
  uint8_t HAlign = 0;

  // Boxes.
  int32_t StartColor = 0, EndColor = 0;
  int32_t StartBorderWidth = 0, EndBorderWidth = 0;
  int32_t StartBorderColor = 0, EndBorderColor = 0;

  // Particles.
  uint8_t Emitting = 0;
  int32_t Index = 0;
  int32_t StartInterval = 100, EndInterval = 100;
  int32_t StartIntervalRange = 1, EndIntervalRange = 1;
  int32_t StartEmitterX = 0, StartEmitterY = 0, EndEmitterX = 0, EndEmitterY = 0;
  int32_t StartRangeX = 1, StartRangeY = 1, EndRangeX = 1, EndRangeY = 1;
  uint8_t EaseEmitterX = 0, EaseEmitterY = 0;
  double StartMotion1 = 0, StartMotion2 = 0, StartMotion3 = 0;
  double EndMotion1 = 0, EndMotion2 = 0, EndMotion3 = 0;

  // Fires (their zooms are the zoom fields above).
  int32_t Power = 100;

  // Transitions.
  uint8_t WipeKind = 1;
  int32_t P0 = 0, P1 = 0;
  uint8_t Reverse = 0;

  // Sounds.
  int32_t StartVolume = 1000, EndVolume = 1000;
  int32_t StartBalance = 0, EndBalance = 0;
  uint8_t EaseVolume = 0, EaseBalance = 0;
};

// A track of that kind byte with the kind's defaults (particle and fire sizes follow the
// film's size).
TTrackRecord NewTrackRecord(uint8_t kindByte, int32_t filmWidth, int32_t filmHeight);

// A motion file as stored.
struct TMotionFile {
  std::string Signature = std::string(kMotionSignature);  // "KestMotion" or "KestCinema"
  std::string VersionText = "109";                        // the three characters after it
  int32_t Version = kMotionFileVersion;                   // their value
  int32_t FilmWidth = 640, FilmHeight = 480;
  int32_t BackgroundColor = -1;
  uint8_t OriginFlag = 0;      // version > 101
  TMotionPoint OriginOffset;   // version > 103
  int32_t LoopStart = 0;       // version > 105
  std::vector<TTrackRecord> Tracks;
  // Bytes after the last track (kept so that a listing gives the file back).
  std::vector<uint8_t> Tail;
};

// What reading found.
struct TMotionReadResult {
  bool IsMotion = false;  // the signature is one of the two; false: an empty film
  // Empty when the whole file was read; else what ended it early (a track cut short, a
  // kind beyond 7, a header cut short): the tracks read completely before it are kept.
  std::string Damage;
};

// "'%s' is not a valid integer value": a version that is not a decimal number.
std::string InvalidIntegerMessage(std::string_view text);

// Reads a motion file from memory. A first ten bytes that are neither signature give an
// empty file (IsMotion false) and no error; version characters that are not a decimal
// number raise EKest with InvalidIntegerMessage. Every count and length is checked against
// what remains: nothing is read beyond the bytes and nothing is allocated beyond them.
TMotionReadResult ReadMotionFile(const uint8_t* data, size_t size, TMotionFile& out);
inline TMotionReadResult ReadMotionFile(const std::vector<uint8_t>& bytes, TMotionFile& out) {
  return ReadMotionFile(bytes.data(), bytes.size(), out);
}

// The bytes of a motion file: the fields its version stores, in the order the reader
// reads them (the version text is written as it is; when it is not three characters the
// version is written as three digits).
std::vector<uint8_t> WriteMotionFile(const TMotionFile& file);

// The values a player takes from a stored track of a file of that version: versions up to
// 106 count in half ticks (start, length and period doubled), versions up to 107 stored
// sound volumes in hundredths of a decibel (v div 10 + 1000), versions before 105 had one
// zoom for both directions, a tile's second clip block replaces its first, and labels
// before 103 have no line space. Doubling saturates at the ends of int32.
TTrackRecord PlayValues(const TTrackRecord& stored, int32_t version);
// The loop start a player takes (doubled up to version 106, saturating).
int32_t PlayLoopStart(const TMotionFile& file);

// --- the field table -----------------------------------------------------------------------

// One stored value of a track record.
using TTrackSlot = std::variant<int32_t TTrackRecord::*, uint8_t TTrackRecord::*, double TTrackRecord::*,
                                std::string TTrackRecord::*, TMotionPoint TTrackRecord::*>;

// A named group of values stored one after the other, as listings show it: the start
// values, then (from `EndFrom` on, when it is not 0) the end values.
struct TTrackField {
  const char* Name;
  std::vector<TTrackSlot> Slots;
  size_t EndFrom = 0;       // index of the first end value; 0: no start/end pair
  int32_t MinVersion = 0;   // stored only from this version on (INT32_MIN: always)
  bool Hex = false;         // colours: listed in hexadecimal
};

// The fields of a kind's record in file order (the common part first). Empty for kinds
// beyond 7.
const std::vector<TTrackField>& TrackFields(int32_t kind);
// Whether a field is stored by a file of that version.
inline bool FieldStored(const TTrackField& f, int32_t version) { return version >= f.MinVersion; }

// --- the arithmetic of tracks ---------------------------------------------------------------

// Film ticks of a time in milliseconds, to the nearest tick, as the system divides by
// 1000 / 60 = 16.666666666666668 in extended precision: the divisor lies a hair above
// 50 / 3, so a quotient that would be a half exactly (25, 75, 125 ... ms) falls just below
// it and goes down (25 ms is tick 1, 41 ms tick 2, 75 ms tick 4).
int64_t FilmTicksOfMs(int64_t ms);
// Milliseconds of a number of film ticks taken to the nearest (n x 16.666666666666668).
int64_t MsOfFilmTicks(int64_t ticks);
// Milliseconds of film ticks truncated: trunc(n x 16.666666666666668).
int64_t MsOfFilmTicksTrunc(int64_t ticks);

// The in-between value at local tick t of a property going from b to e over n ticks:
// b at t = 0, e at t = n - 1; ease 0 linear (truncating), 1 accelerating,
// any other decelerating (both to the nearest, halves to even). n below 2 gives b.
int32_t Interpolate(uint8_t ease, int32_t b, int32_t e, int32_t n, int32_t t);
// The same without rounding; the linear case divides by n, not n - 1.
Float InterpolateFloat(uint8_t ease, Float b, Float e, int32_t n, int32_t t);

// The property rules of tracks.
// Alpha: 0 and 0 give 255; otherwise a 0 counts as 255, the value goes linearly, and a
// negative result r is additive: 256 - r.
int32_t TrackAlpha(int32_t start, int32_t end, int32_t n, int32_t t);
// A zoom factor (1.0 = 100 %) as the stored 1/256 units: trunc(z x 256), held to int32
// (NaN gives 256, infinities the ends).
int32_t ZoomUnits(double z);
// An angle in degrees between start and end as 1/256 of a turn (0 ... 255); 0 when both
// are 0.
int32_t TrackAngle(uint8_t ease, int32_t start, int32_t end, int32_t n, int32_t t);
struct TTrackClip {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};
// The clip: width and height first; when either is below 1 the whole clip is 0.
TTrackClip TrackClip(uint8_t easeX, uint8_t easeY, TMotionPoint startOrigin, TMotionPoint startSize,
                     TMotionPoint endOrigin, TMotionPoint endSize, int32_t n, int32_t t);
// A trail value (span or delay): linear between start and end, 0 when both are 0.
int32_t TrackTrail(int32_t start, int32_t end, int32_t n, int32_t t);
// A colour reference between two: the start colour when they are equal, else each of the
// three low bytes linearly and the top byte 0.
int32_t TrackColor(int32_t start, int32_t end, int32_t n, int32_t t);

// A file named by a motion file (pictures, particle pictures, sounds) relative to the
// motion file's folder (up to and including its last "\"): "..\" steps up one folder for
// each level the folder has (a drive "C:\" or a share "\\server\" counts as one), names
// beginning with "\" or with ":" as their second character are taken as they stand.
std::string ResolvePath(const std::string& name, const std::string& folder);
// The folder of a file name: up to and including its last "\" (outside double-byte
// characters); empty when there is none.
std::string FolderOf(const std::string& fileName);

}  // namespace kest

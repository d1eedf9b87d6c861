/*
 * Converts a motion file to a line-by-line text listing and back. DisassembleMotion writes the
 * header words under the same version limits that AssembleMotion enforces, then each track's
 * fields in the order TrackFields gives them, rendering every member pointer by its type through
 * SlotText. AssembleMotion splits each line with SplitLine and reads header words until the first
 * "track" line. After that it matches each word against the fields of the current track's kind,
 * and ReadField and SetSlot turn the words back into values. Every error goes through Fail, which
 * names the line.
 */
#include "gfx/frmtext.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/quotedtext.h"
#include "common/sjis.h"

namespace kest {

namespace {

// Digits for the "#" bit form of doubles and for the tail bytes.
constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for any other character. Callers also compare the digit with their base, so
// ParseNumber rejects "1a" in decimal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- writing ---------------------------------------------------------------------------------

std::string Quote(const std::string& s) { return QuoteCp932(s, THexCase::Upper); }

// Only non-negative values take the hex form, with at least six digits. A background of -1 lists
// as "-1", and 0x1000000 lists with seven digits. ParseNumber reads back both forms.
std::string IntText(int32_t v, bool hex) {
  char buf[24];
  if (hex && v >= 0) std::snprintf(buf, sizeof buf, "0x%06X", unsigned(v));
  else std::snprintf(buf, sizeof buf, "%d", int(v));
  return buf;
}

// Values are compared by bits rather than by ==, so -0.0 and 0.0 stay apart, and a NaN can match
// its own bits at all.
uint64_t BitsOf(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, 8);
  return b;
}

// The shortest decimal that reads back as the same bits; else the bits as #16 hex digits.
std::string DoubleText(double d) {
  // to_chars with no format gives the shortest text that from_chars reads back. The bit test sends
  // any value that does not survive the trip (for instance a NaN whose bits from_chars does not
  // reproduce) to the hex form.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  double back = 0;
  const auto parsed = std::from_chars(buf, res.ptr, back);
  if (parsed.ec == std::errc() && parsed.ptr == res.ptr && BitsOf(back) == BitsOf(d))
    return std::string(buf, res.ptr);
  const uint64_t b = BitsOf(d);
  std::string s = "#";
  // Most significant nibble first, which matches DoubleWord's b * 16 + d. The result is always "#"
  // and 16 digits, the exact length DoubleWord looks for.
  for (int i = 15; i >= 0; --i) s += kHex[(b >> (4 * i)) & 15];
  return s;
}

// Only int32 slots heed `hex`. Bytes print as numbers, not characters. A point prints as two
// words, the count SlotWords gives it.
std::string SlotText(const TTrackRecord& t, const TTrackSlot& slot, bool hex) {
  return std::visit(
      [&](auto m) -> std::string {
        using V = std::remove_cvref_t<decltype(t.*m)>;
        if constexpr (std::is_same_v<V, int32_t>) return IntText(t.*m, hex);
        else if constexpr (std::is_same_v<V, uint8_t>) return std::to_string(int(t.*m));
        else if constexpr (std::is_same_v<V, double>) return DoubleText(t.*m);
        else if constexpr (std::is_same_v<V, std::string>) return Quote(t.*m);
        else return std::to_string((t.*m).X) + " " + std::to_string((t.*m).Y);
      },
      slot);
}

// --- reading ---------------------------------------------------------------------------------

[[noreturn]] void Fail(int line, const std::string& what) {
  // The message is built in UTF-8 and handed to EKest in CP932.
  throw EKest(Utf8ToCp932("line " + std::to_string(line) + ": " + what));
}

// The words of a line: quoted texts (with their escapes resolved, CP932) and plain words;
// ";" outside quotes ends the line.
struct TWord {
  std::string Text;
  bool Quoted = false;
};

// Spaces, tabs and CR separate words, and the CR covers lines that end in CRLF, since getline
// leaves it. A ';' ends the line even straight after a word, so "12;x" yields the single word
// "12". The trailing "; 0" after a listed track line is dropped this way.
std::vector<TWord> SplitLine(const std::string& s, int line) {
  std::vector<TWord> words;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    if (i >= s.size() || s[i] == ';') break;
    TWord w;
    // A quote opens a quoted word only at the start of a word. In abc"d" the quotes stay part of
    // one plain word.
    if (s[i] == '"') {
      w.Quoted = true;
      TUnquoted q = UnquoteCp932(s, i);
      // Fail never returns, so the cases need no break.
      switch (q.Error) {
        case TUnquoteError::None: break;
        case TUnquoteError::Unterminated: Fail(line, "a quoted text has no closing quote");
        case TUnquoteError::BadHexEscape: Fail(line, "bad \\x escape");
        case TUnquoteError::UnknownEscape:
          Fail(line, std::string("unknown escape \\") + q.Escape + " (a backslash is written \\\\)");
      }
      w.Text = std::move(q.Text);
    } else {
      const size_t from = i;
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != ';') ++i;
      w.Text = s.substr(from, i - from);
    }
    words.push_back(std::move(w));
  }
  return words;
}

// A whole number: decimal with an optional sign, or hexadecimal after "0x" or "$".
bool ParseNumber(const std::string& s, int64_t& out) {
  // The sign comes before the prefix, so "-0x10" gives -16. "", "-", "0x" and "$" have no digits
  // and fail.
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) base = 16, i += 2;
  else if (i < s.size() && s[i] == '$') base = 16, i += 1;
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0 || d >= base) return false;
    v = v * uint64_t(base) + uint64_t(d);
    // Capping the magnitude at each digit keeps the uint64 from overflowing, and "4294967296"
    // fails here.
    if (v > 0xFFFFFFFFull) return false;
  }
  out = neg ? -int64_t(v) : int64_t(v);
  return true;
}

// Accepts INT32_MIN to UINT32_MAX, and values above INT32_MAX wrap. "0xFFFFFFFF" and "4294967295"
// both give -1, while "-0xFFFFFFFF" is below INT32_MIN and fails. A quoted word is never a number.
int32_t IntWord(const TWord& w, int line) {
  int64_t v = 0;
  if (w.Quoted || !ParseNumber(w.Text, v) || v < INT32_MIN || v > int64_t(UINT32_MAX))
    Fail(line, "\"" + w.Text + "\" is not a whole number of 32 bits");
  return int32_t(uint32_t(uint64_t(v)));
}

// No wrap here: "-1" and "256" fail.
uint8_t ByteWord(const TWord& w, int line) {
  int64_t v = 0;
  if (w.Quoted || !ParseNumber(w.Text, v) || v < 0 || v > 255) Fail(line, "\"" + w.Text + "\" is not a byte (0 to 255)");
  return uint8_t(v);
}

double DoubleWord(const TWord& w, int line) {
  const std::string& s = w.Text;
  // The bit form needs exactly 16 hex digits. A "#" word of any other length goes on to
  // from_chars, which fails on the '#'.
  if (!w.Quoted && s.size() == 17 && s[0] == '#') {
    uint64_t b = 0;
    for (size_t i = 1; i < 17; ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) Fail(line, "\"" + s + "\" is not a number");
      b = b * 16 + uint64_t(d);
    }
    double d = 0;
    std::memcpy(&d, &b, 8);
    return d;
  }
  double d = 0;
  const char* end = s.data() + s.size();
  // from_chars takes no leading '+', and the whole word must be consumed, so "1.5x" fails while
  // "1e3" reads.
  const auto r = std::from_chars(s.data(), end, d);
  if (w.Quoted || s.empty() || r.ec != std::errc() || r.ptr != end) Fail(line, "\"" + s + "\" is not a number");
  return d;
}

// How many words a slot takes.
size_t SlotWords(const TTrackSlot& slot) {
  return std::holds_alternative<TMotionPoint TTrackRecord::*>(slot) ? 2 : 1;
}

// Text slots must be quoted and numeric slots must not be. ReadField has already checked that w[at
// + 1] exists for a point.
void SetSlot(TTrackRecord& t, const TTrackSlot& slot, const std::vector<TWord>& w, size_t at, int line) {
  std::visit(
      [&](auto m) {
        using V = std::remove_cvref_t<decltype(t.*m)>;
        if constexpr (std::is_same_v<V, int32_t>) t.*m = IntWord(w[at], line);
        else if constexpr (std::is_same_v<V, uint8_t>) t.*m = ByteWord(w[at], line);
        else if constexpr (std::is_same_v<V, double>) t.*m = DoubleWord(w[at], line);
        else if constexpr (std::is_same_v<V, std::string>) {
          if (!w[at].Quoted) Fail(line, "a text is written in double quotes");
          t.*m = w[at].Text;
        } else {
          (t.*m).X = IntWord(w[at], line);
          (t.*m).Y = IntWord(w[at + 1], line);
        }
      },
      slot);
}

// The field's values from the words after its name; "->" stands between the start and
// the end values of a pair (it may be left out).
void ReadField(TTrackRecord& t, const TTrackField& f, const std::vector<TWord>& w, int line) {
  // Word 0 is the field name. "->" is skipped only at the start of the end values, and any other
  // "->" is an error. With EndFrom 1, "f 1 -> 2" and "f 1 2" read the same, while "f -> 1 2" fails
  // because "->" stands where the start value should be.
  size_t at = 1;
  for (size_t k = 0; k < f.Slots.size(); ++k) {
    if (f.EndFrom != 0 && k == f.EndFrom && at < w.size() && !w[at].Quoted && w[at].Text == "->") ++at;
    const size_t need = SlotWords(f.Slots[k]);
    if (at + need > w.size()) Fail(line, std::string(f.Name) + ": too few values");
    for (size_t j = at; j < at + need; ++j)
      if (!w[j].Quoted && w[j].Text == "->") Fail(line, std::string(f.Name) + ": \"->\" out of place");
    SetSlot(t, f.Slots[k], w, at, line);
    at += need;
  }
  if (at != w.size()) Fail(line, std::string(f.Name) + ": too many values");
}

}  // namespace

// The index after ';' on each track line is only a note, since SplitLine drops it. The stored byte
// is added only when its top bit is set. A field the file's version does not store is left out, so
// the listing keeps only what the file holds.
std::string DisassembleMotion(const TMotionFile& file) {
  std::ostringstream o;
  const int32_t v = file.Version;
  o << kMotionListingHead << "\n";
  o << "motion " << file.Signature << " " << file.VersionText << "\n";
  o << "film " << file.FilmWidth << " " << file.FilmHeight << "\n";
  o << "background " << IntText(file.BackgroundColor, true) << "\n";
  if (v > 101) o << "origin-flag " << int(file.OriginFlag) << "\n";
  if (v > 103) o << "origin-offset " << file.OriginOffset.X << " " << file.OriginOffset.Y << "\n";
  if (v > 105) o << "loop-start " << file.LoopStart << "\n";
  for (size_t i = 0; i < file.Tracks.size(); ++i) {
    const TTrackRecord& t = file.Tracks[i];
    o << "\ntrack " << TrackKindName(t.Kind());
    if (t.KindByte != t.Kind()) o << " " << int(t.KindByte);
    o << "  ; " << i << "\n";
    for (const TTrackField& f : TrackFields(t.Kind())) {
      if (!FieldStored(f, v)) continue;
      o << "  " << f.Name;
      for (size_t k = 0; k < f.Slots.size(); ++k) {
        if (f.EndFrom != 0 && k == f.EndFrom) o << " ->";
        o << " " << SlotText(t, f.Slots[k], f.Hex);
      }
      o << "\n";
    }
  }
  if (!file.Tail.empty()) {
    o << "\ntail #";
    // Two digits a byte after one '#', so the word always has odd length, which is what
    // AssembleMotion checks.
    for (uint8_t b : file.Tail) o << kHex[b >> 4] << kHex[b & 15];
    o << "\n";
  }
  return o.str();
}

TMotionFile AssembleMotion(const std::string& text) {
  // Starts from the defaults, so a header word the text leaves out keeps its default value.
  // Without a "motion" line the version is 109.
  TMotionFile m;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  TTrackRecord* track = nullptr;
  bool tail = false;
  bool named[8] = {};  // header words already given
  while (std::getline(in, raw)) {
    ++line;
    if (line == 1 && raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    const std::vector<TWord> w = SplitLine(raw, line);
    if (w.empty()) continue;
    if (w[0].Quoted) Fail(line, "a line starts with a word, not a text");
    const std::string& word = w[0].Text;
    // Only blank and comment-only lines may follow a tail, because they are skipped above.
    if (tail) Fail(line, "nothing may follow the tail");
    if (word == "track") {
      if (w.size() < 2 || w.size() > 3) Fail(line, "track: a kind (and the stored byte) expected");
      int32_t kind = -1;
      for (int32_t k = 0; k < kTrackKindCount; ++k)
        if (w[1].Text == TrackKindName(k)) kind = k;
      if (kind < 0) Fail(line, "\"" + w[1].Text + "\" is not a kind of track");
      uint8_t byte = uint8_t(kind);
      if (w.size() == 3) {
        byte = ByteWord(w[2], line);
        if ((byte & 0x7F) != kind) Fail(line, "the stored byte " + w[2].Text + " is not of kind " + w[1].Text);
      }
      // Each record is made with the film size known at this point. Header words can only come
      // before the first track, so the size is already final. `track` is taken from back() after
      // each push_back, so a reallocation never leaves it stale.
      m.Tracks.push_back(NewTrackRecord(byte, m.FilmWidth, m.FilmHeight));
      track = &m.Tracks.back();
      continue;
    }
    if (word == "tail") {
      if (w.size() != 2 || w[1].Quoted || w[1].Text.empty() || w[1].Text[0] != '#' || w[1].Text.size() % 2 == 0)
        Fail(line, "tail: #HEX expected");
      // "#" alone gives an empty tail. A tail may also come before any track.
      for (size_t i = 1; i < w[1].Text.size(); i += 2) {
        const int hi = HexDigit(w[1].Text[i]), lo = HexDigit(w[1].Text[i + 1]);
        if (hi < 0 || lo < 0) Fail(line, "tail: #HEX expected");
        m.Tail.push_back(uint8_t(hi * 16 + lo));
      }
      tail = true;
      continue;
    }
    if (!track) {
      // The header, before the first track.
      static const char* const kHeader[] = {"motion", "film", "background", "origin-flag", "origin-offset", "loop-start"};
      int h = -1;
      for (int k = 0; k < 6; ++k)
        if (word == kHeader[k]) h = k;
      if (h < 0) Fail(line, "\"" + word + "\" is not a word of the header");
      // Each header word may be given once, and "motion" must precede the others, so the version
      // checks below see the final version.
      if (named[h]) Fail(line, word + " is given twice");
      named[h] = true;
      auto expect = [&](size_t n) {
        if (w.size() != n + 1) Fail(line, word + ": " + std::to_string(n) + " value(s) expected");
      };
      switch (h) {
        case 0: {
          if (named[1] || named[2] || named[3] || named[4] || named[5])
            Fail(line, "motion comes first in the header");
          expect(2);
          if (w[1].Text != kMotionSignature && w[1].Text != kCinemaSignature)
            Fail(line, "the signature is KestMotion or KestCinema");
          m.Signature = w[1].Text;
          int64_t v = 0;
          // Version numbers run from -99 to 999, which fit three characters with "%03d": 5 becomes
          // "005" and -5 becomes "-05".
          if (w[2].Quoted || !ParseNumber(w[2].Text, v) || v < -99 || v > 999)
            Fail(line, "the version is a number of three characters");
          m.Version = int32_t(v);
          char buf[16];
          std::snprintf(buf, sizeof buf, "%03d", int(v));
          // A three-character word is kept as written. "$6D" gives Version 109 (6 x 16 + 13) with
          // VersionText "$6D", while "+109" has four characters and becomes "109".
          m.VersionText = w[2].Text.size() == 3 ? w[2].Text : std::string(buf);
          break;
        }
        case 1:
          expect(2);
          m.FilmWidth = IntWord(w[1], line);
          m.FilmHeight = IntWord(w[2], line);
          break;
        case 2:
          expect(1);
          m.BackgroundColor = IntWord(w[1], line);
          break;
        case 3:
          expect(1);
          // The same version limits under which DisassembleMotion lists these words.
          if (m.Version <= 101) Fail(line, "origin-flag is stored from version 102 on");
          m.OriginFlag = ByteWord(w[1], line);
          break;
        case 4:
          expect(2);
          if (m.Version <= 103) Fail(line, "origin-offset is stored from version 104 on");
          m.OriginOffset = TMotionPoint{IntWord(w[1], line), IntWord(w[2], line)};
          break;
        default:
          expect(1);
          if (m.Version <= 105) Fail(line, "loop-start is stored from version 106 on");
          m.LoopStart = IntWord(w[1], line);
          break;
      }
      continue;
    }
    // Field lines are not checked for repeats. A field given twice takes the later line's values.
    const TTrackField* field = nullptr;
    for (const TTrackField& f : TrackFields(track->Kind()))
      if (word == f.Name) field = &f;
    if (!field) Fail(line, std::string(TrackKindName(track->Kind())) + " tracks have no field \"" + word + "\"");
    if (!FieldStored(*field, m.Version))
      Fail(line, word + " is stored from version " + std::to_string(field->MinVersion) + " on");
    ReadField(*track, *field, w, line);
  }
  return m;
}

}  // namespace kest

/*
 * Implements the script text functions on Shift JIS texts. The plain operations work on byte
 * positions. The J operations first map character numbers to byte offsets with CharStarts, then
 * cut bytes the same way the plain ones do. Positions from scripts are 1-based and go through
 * ClipRange or explicit checks, so an index out of range shrinks the operation or cancels it
 * instead of failing. Operations that can grow a text check kMaxBuiltText before building and
 * raise EKest through TooLong. The file-name helpers find separators with LastDelimiter, which
 * counts only single-byte characters.
 */
#include "script/strfuncs.h"

#include <algorithm>
#include <cstdio>

#include "common/sjis.h"
#include "common/types.h"

namespace kest::strfn {

namespace {
// Byte offset of character `index` (0-based) and the offset after the last character.
std::vector<size_t> CharStarts(std::string_view s) {
  // The result has one entry per character plus the end offset. So st.size() - 1 is the character
  // count, and st[n] is valid for a range that ends at the last character. "abc" gives {0, 1, 2,
  // 3}; an empty text gives {0}.
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}
// A range [index, index + count) of 1-based positions, clipped to [1, n].
void ClipRange(int64_t n, int64_t index, int64_t count, int64_t& from, int64_t& to) {
  // With n = 5: index 2 and count 10 give from 1, to 5; index 0 and count 3 give from 0, to 3;
  // index 9 gives from = to = 5, an empty range. Comparing count with n - from, instead of adding,
  // keeps kToEnd (INT64_MAX) from overflowing.
  if (index < 1) index = 1;
  if (count < 0) count = 0;
  from = std::min(index - 1, n);
  to = count > n - from ? n : from + count;
}
// Rescans from the start, because whether a byte is a trail byte depends on every byte before it.
// With a lead byte at 0, i = 1 falls in the character that starts at 0, so it is a trail byte. An
// i past the end gives false.
bool IsTrailAt(std::string_view s, size_t i) {
  // i is a trail byte when the character containing it starts before it.
  size_t p = 0;
  while (p < s.size()) {
    const size_t q = NextChar(s, p);
    if (i < q) return p != i;
    p = q;
  }
  return false;
}
// Position of the last single-byte character of `set`, or npos.
size_t LastDelimiter(std::string_view s, std::string_view set) {
  // Scanning by character and requiring a one-byte character keeps a trail byte that equals a
  // separator from counting as one. "a\b.txt" with ".\:" gives 3, the dot.
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i))
    if (CharLen(s, i) == 1 && set.find(s[i]) != std::string_view::npos) last = i;
  return last;
}
}  // namespace

std::string IntToStr(int32_t value) { return std::to_string(value); }

std::string IntToStr(int32_t value, int32_t digits) {
  digits = std::clamp(digits, 0, kMaxDigits);
  const bool neg = value < 0;
  // Negating in 64 bits keeps INT32_MIN from overflowing. For -42 with 5 digits, d is "42", padded
  // to "00042", and the result is "-00042".
  std::string d = std::to_string(neg ? -int64_t(value) : int64_t(value));
  if (int32_t(d.size()) < digits) d.insert(0, size_t(digits) - d.size(), '0');
  return neg ? "-" + d : d;
}

std::string IntToHex(int32_t value, int32_t digits) {
  digits = std::clamp(digits, 0, kMaxDigits);
  char buf[16];
  // Printing the value as unsigned shows a negative number in two's complement. For example, -1
  // gives "FFFFFFFF", which fits buf together with its terminator.
  std::snprintf(buf, sizeof buf, "%X", unsigned(uint32_t(value)));
  std::string d = buf;
  if (int32_t(d.size()) < digits) d.insert(0, size_t(digits) - d.size(), '0');
  return d;
}

int32_t JLength(std::string_view s) {
  int32_t n = 0;
  // Steps two bytes after a lead byte without looking at the next byte. A lead byte at the end
  // still counts as one character and ends the loop.
  for (size_t i = 0; i < s.size(); i += IsLeadByte(s[i]) ? 2 : 1) ++n;
  return n;
}

std::string Copy(std::string_view s, int64_t index, int64_t count) {
  int64_t from, to;
  ClipRange(int64_t(s.size()), index, count, from, to);
  return std::string(s.substr(size_t(from), size_t(to - from)));
}

std::string JCopy(std::string_view s, int64_t index, int64_t count) {
  const std::vector<size_t> st = CharStarts(s);
  int64_t from, to;
  // Clipping runs on character numbers, and st turns them into byte offsets, so a double-byte
  // character is never cut in half.
  ClipRange(int64_t(st.size()) - 1, index, count, from, to);
  return std::string(s.substr(st[size_t(from)], st[size_t(to)] - st[size_t(from)]));
}

std::string Delete(std::string_view s, int64_t index, int64_t count) {
  const int64_t n = int64_t(s.size());
  // Unlike Copy, an index below 1 or past the end leaves the text unchanged instead of being
  // clipped. "abcdef" with index 3 and count 2 gives from 2, to 4, and the result "abef".
  if (index < 1 || index > n || count <= 0) return std::string(s);
  const int64_t from = index - 1;
  const int64_t to = count > n - from ? n : from + count;
  std::string r(s.substr(0, size_t(from)));
  r.append(s.substr(size_t(to)));
  return r;
}

std::string JDelete(std::string_view s, int64_t index, int64_t count) {
  const std::vector<size_t> st = CharStarts(s);
  const int64_t n = int64_t(st.size()) - 1;
  // The same checks as Delete, applied to the character count n. from and to are character
  // numbers, mapped to bytes through st.
  if (index < 1 || index > n || count <= 0) return std::string(s);
  const int64_t from = index - 1;
  const int64_t to = count > n - from ? n : from + count;
  std::string r(s.substr(0, st[size_t(from)]));
  r.append(s.substr(st[size_t(to)]));
  return r;
}

namespace {
// "文字列が長すぎます" (the text is too long), after the function's name.
[[noreturn]] void TooLong(const char* function) {
  // Marked noreturn, so a failed size check needs nothing after the call.
  throw EKest(std::string(function) + ":\x95\xB6\x8E\x9A\x97\xF1\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7");
}
}  // namespace

std::string Insert(std::string_view sub, std::string_view s, int64_t index) {
  // The check comes before any copy, so a text over kMaxBuiltText is never built.
  if (int64_t(sub.size()) + int64_t(s.size()) > kMaxBuiltText) TooLong("Insert");
  const int64_t n = int64_t(s.size());
  // An index of 0 or below inserts at the front, and n + 1 or more appends. "abc" with index 4
  // gives at = 3.
  const int64_t at = std::clamp<int64_t>(index - 1, 0, n);
  std::string r(s.substr(0, size_t(at)));
  r.append(sub);
  r.append(s.substr(size_t(at)));
  return r;
}

std::string JInsert(std::string_view sub, std::string_view s, int64_t index) {
  if (int64_t(sub.size()) + int64_t(s.size()) > kMaxBuiltText) TooLong("JInsert");
  const std::vector<size_t> st = CharStarts(s);
  const int64_t n = int64_t(st.size()) - 1;
  // The clamped character number indexes st, whose last entry is the byte length, so inserting
  // after the last character works.
  const size_t at = st[size_t(std::clamp<int64_t>(index - 1, 0, n))];
  std::string r(s.substr(0, at));
  r.append(sub);
  r.append(s.substr(at));
  return r;
}

int32_t CompareStr(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so high bytes order after ASCII. "ab" against "ac" gives -1.
    const int d = int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]));
    if (d) return d;
  }
  const int64_t d = int64_t(a.size()) - int64_t(b.size());
  // When the shared prefix is equal, the length difference decides: "ab" against "abc" gives -1.
  // The clamp keeps a huge difference within int32_t.
  return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : int32_t(d);
}

int32_t Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  // find matches at any byte, including inside a double-byte character. JPos tries only character
  // starts.
  const size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : int32_t(p + 1);
}

int32_t JPos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  int32_t ch = 1;
  // ch counts characters as i steps over them, so the returned value is the character number of
  // the match.
  for (size_t i = 0; i < s.size(); i = NextChar(s, i), ++ch)
    if (s.substr(i, sub.size()) == sub) return ch;
  return 0;
}

std::string Trim(std::string_view s) {
  // Every byte from 0x00 to 0x20 counts, control bytes and the space alike. An all-blank text
  // gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

std::string JTrim(std::string_view s) {
  // Walk characters so a trail byte 0x40 after 0x81 is told from a full-width space.
  const std::vector<size_t> st = CharStarts(s);
  // Compares the whole character slice, so only the one-byte space or the whole double-byte space
  // matches.
  auto isSpace = [&](size_t k) {
    const std::string_view c = s.substr(st[k], st[k + 1] - st[k]);
    return c == " " || c == "\x81\x40";
  };
  // b and e are character numbers. e starts at the character count, and st maps both back to bytes
  // at the end.
  size_t b = 0, e = st.size() - 1;
  while (b < e && isSpace(b)) ++b;
  while (e > b && isSpace(e - 1)) --e;
  return std::string(s.substr(st[b], st[e] - st[b]));
}

std::string FixStr(std::string_view s) {
  if (s.size() < 2) return std::string(s);
  size_t last = 0;
  // last ends as the start offset of the final character.
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) last = i;
  // Only a lead byte that starts the final character at the very last byte lacks its trail byte,
  // so only that byte is dropped. A one-byte text never gets here because of the size check.
  if (last == s.size() - 1 && IsLeadByte(s[last])) return std::string(s.substr(0, last));
  return std::string(s);
}

std::string ExtractFilePath(std::string_view name) {
  const size_t p = LastDelimiter(name, "\\:");
  // The path keeps its separator: "C:\a\b.txt" gives "C:\a\". A name without a separator gives an
  // empty path.
  return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view name) {
  const size_t p = LastDelimiter(name, "\\:");
  // With no separator, the whole name is the file name.
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string ExtractFileExt(std::string_view name) {
  const size_t p = LastDelimiter(name, ".\\:");
  // Including the separators in the search means a dot in a folder name is ignored. In "d.x\f" the
  // last hit is the backslash, so there is no extension.
  if (p == std::string_view::npos || name[p] != '.') return std::string();
  return std::string(name.substr(p));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  const size_t p = LastDelimiter(name, ".\\:");
  // cut is the dot when the last hit is a dot, otherwise the end. So "a.txt" with ".bak" gives
  // "a.bak", and "a" also gives "a.bak". ext is appended exactly as given.
  const size_t cut = (p == std::string_view::npos || name[p] != '.') ? name.size() : p;
  std::string r(name.substr(0, cut));
  r.append(ext);
  return r;
}

bool IsPathDelimiter(std::string_view s, int64_t index) { return IsDelimiter("\\", s, index); }

bool IsDelimiter(std::string_view delimiters, std::string_view s, int64_t index) {
  if (index < 1 || index > int64_t(s.size())) return false;
  const size_t i = size_t(index - 1);
  // A byte inside a double-byte character, or the lead byte of one, is never a delimiter.
  if (IsTrailAt(s, i) || CharLen(s, i) != 1) return false;
  return delimiters.find(s[i]) != std::string_view::npos;
}

std::string AddBackSlash(std::string_view s) {
  // An empty text also gets the backslash and becomes a lone separator.
  if (!s.empty() && IsPathDelimiter(s, int64_t(s.size()))) return std::string(s);
  std::string r(s);
  r += '\\';
  return r;
}

std::string StringOfChar(std::string_view s, int64_t n) {
  if (n <= 0 || s.empty()) return std::string();
  // Dividing the limit, instead of multiplying n by the size, avoids overflow. With a three-byte
  // s, the most allowed is 16777216 / 3 = 5592405 repetitions.
  if (n > kMaxBuiltText / int64_t(s.size()))
    // "StringOfChar:文字列が長すぎます" (the text is too long)
    throw EKest("StringOfChar:\x95\xB6\x8E\x9A\x97\xF1\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7");
  std::string r;
  r.reserve(size_t(n) * s.size());
  for (int64_t i = 0; i < n; ++i) r.append(s);
  return r;
}

std::string StringReplace(std::string_view s, std::string_view from, std::string_view to, bool all, bool ignoreCase) {
  if (from.empty()) return std::string(s);
  // Matching runs on case-folded copies, but the output copies bytes from s, so unmatched text
  // keeps its case.
  const std::string hay = ignoreCase ? FoldCase(s) : std::string(s);
  const std::string pat = ignoreCase ? FoldCase(from) : std::string(from);
  std::string r;
  size_t i = 0;
  bool replaced = false;
  while (i < s.size()) {
    // After the first replacement, only all lets more matches through. Replacing "a" with "bb" in
    // "aXa" without all gives "bbXa".
    if ((!replaced || all) && hay.compare(i, pat.size(), pat) == 0) {
      if (int64_t(r.size()) + int64_t(to.size()) > kMaxBuiltText) TooLong("StringReplace");
      r.append(to);
      i += pat.size();
      replaced = true;
      continue;
    }
    // Unmatched input is copied one whole character at a time, so a match is tried only at a
    // character start.
    const size_t l = CharLen(s, i);
    r.append(s.substr(i, l));
    i += l;
  }
  return r;
}

std::vector<std::string> SplitLines(std::string_view s, size_t maxLines) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Checked before each byte, so no line past the limit is built and the rest of the text is
    // dropped.
    if (lines.size() >= maxLines) return lines;
    if (s[i] == '\r' || s[i] == '\n') {
      lines.emplace_back(s.substr(start, i - start));
      // A CR directly followed by LF is one break. "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives
      // "a", "" and "b".
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A break at the end leaves start at the size, so no empty last line is added.
  if (start < s.size() && lines.size() < maxLines) lines.emplace_back(s.substr(start));
  return lines;
}

std::vector<std::string> SplitPieces(std::string_view s, std::string_view delimiters) {
  // Only the exact two-byte text CR LF selects line splitting. A lone LF as the delimiter splits
  // at LF characters by the general path.
  if (delimiters == "\r\n") return SplitLines(s);
  // The delimiters are characters: a double-byte delimiter matches only that whole
  // character, never the lead byte of another.
  std::vector<std::string_view> delims;
  for (size_t i = 0; i < delimiters.size(); i = NextChar(delimiters, i))
    delims.push_back(delimiters.substr(i, CharLen(delimiters, i)));
  std::vector<std::string> pieces;
  size_t start = 0;
  // Adjacent delimiters give empty pieces, and a final delimiter leaves start at the end. So
  // "a,,b," with "," gives "a", "", "b". An empty text gives no pieces, and an empty delimiter set
  // gives the whole text as one piece.
  while (start < s.size()) {
    size_t end = std::string_view::npos, len = 0;
    for (size_t i = start; i < s.size() && end == std::string_view::npos; i = NextChar(s, i)) {
      const std::string_view c = s.substr(i, CharLen(s, i));
      if (std::find(delims.begin(), delims.end(), c) != delims.end()) {
        end = i;
        len = c.size();
      }
    }
    if (end == std::string_view::npos) {
      pieces.emplace_back(s.substr(start));
      break;
    }
    pieces.emplace_back(s.substr(start, end - start));
    // Skips the delimiter's own length, which is one or two bytes.
    start = end + len;
  }
  return pieces;
}

}  // namespace kest::strfn

/*
 * Converts CP932 strings to the double-quoted UTF-8 form of the readable listings and back again.
 * QuoteCp932 passes printable ASCII through and escapes quote and backslash. It writes a
 * double-byte pair as UTF-8 only when that pair survives the round trip, and writes every other
 * byte as \xHH. UnquoteCp932 collects each run of non-ASCII bytes and converts the run in one
 * piece, so an escape or an ASCII byte must flush the pending run first to keep the bytes in
 * order.
 */
#include "common/quotedtext.h"

#include "common/sjis.h"

namespace kest {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string QuoteCp932(const std::string& s, THexCase hexCase) {
  const char* hex = hexCase == THexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
      continue;
    }
    // A pair is tried only when its trail byte exists, so a lead byte at the very end falls
    // through to \xHH.
    if (IsLeadByte(c) && i + 1 < s.size()) {
      const std::string pair = s.substr(i, 2);
      const std::string u = Cp932ToUtf8(pair);
      // The pair is kept as UTF-8 only if converting back gives the same two bytes and the result
      // is not ASCII, so that unquoting rebuilds the original bytes exactly. Otherwise each byte
      // becomes its own escape.
      if (!u.empty() && static_cast<unsigned char>(u[0]) >= 0x80 && Utf8ToCp932(u) == pair) {
        out += u;
        i += 2;
        continue;
      }
    }
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
    ++i;
  }
  return out + "\"";
}

TUnquoted UnquoteCp932(std::string_view s, size_t& i) {
  TUnquoted r;
  ++i;  // the opening quote
  std::string run;  // UTF-8 waiting to be converted in one piece
  auto flush = [&] {
    if (!run.empty()) r.Text += Utf8ToCp932(run);
    run.clear();
  };
  while (true) {
    if (i >= s.size()) {
      r.Error = TUnquoteError::Unterminated;
      return r;
    }
    const char c = s[i++];
    if (c == '"') break;
    if (c == '\\') {
      if (i >= s.size()) {
        r.Error = TUnquoteError::Unterminated;
        return r;
      }
      const char d = s[i++];
      if (d == 'x') {
        // Both hex digits must be present. For example, "\x4" at the end of s, or "\xg0", gives
        // BadHexEscape.
        if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) {
          r.Error = TUnquoteError::BadHexEscape;
          return r;
        }
        flush();
        r.Text += char(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
        i += 2;
      } else if (d == '"' || d == '\\') {
        flush();
        r.Text += d;
      } else {
        r.Error = TUnquoteError::UnknownEscape;
        r.Escape = d;
        return r;
      }
      continue;
    }
    // Bytes of 0x80 and above belong to UTF-8 sequences, so they are kept until the run is
    // complete and a multi-byte character converts whole.
    if (static_cast<unsigned char>(c) >= 0x80) {
      run += c;
    } else {
      flush();
      r.Text += c;
    }
  }
  flush();
  return r;
}

}  // namespace kest

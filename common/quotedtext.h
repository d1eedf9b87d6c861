#pragma once
// The quoted texts of the readable listings (pages, motion files): a CP932 string written as
// a double-quoted UTF-8 text, where \" and \\ stand for a quote and a backslash and \xHH for
// a byte that does not convert to UTF-8 and back unchanged.
#include <cstddef>
#include <string>
#include <string_view>

namespace kest {

enum class THexCase { Upper, Lower };

std::string QuoteCp932(const std::string& s, THexCase hexCase);

enum class TUnquoteError { None, Unterminated, BadHexEscape, UnknownEscape };

struct TUnquoted {
  std::string Text;  // CP932
  TUnquoteError Error = TUnquoteError::None;
  char Escape = 0;  // the letter after the backslash of an unknown escape
};

// Reads the quoted text whose opening quote is s[i]; i ends past the closing quote, or where
// the text went wrong.
TUnquoted UnquoteCp932(std::string_view s, size_t& i);

}  // namespace kest

// Quoted texts of the readable listings: what converts shows as UTF-8, what does not as
// \xHH, and the reader gives back the very bytes or says what is wrong.
#include "common/quotedtext.h"

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(QuotedText, BytesComeBackWhole) {
  // "a", a quote, a backslash, a tab, 日 (93 FA), a lone lead byte at the end.
  const std::string cp932 = "a\"\\\t\x93\xFA\x81";
  const std::string upper = QuoteCp932(cp932, THexCase::Upper);
  EXPECT_EQ(upper, "\"a\\\"\\\\\\x09\xE6\x97\xA5\\x81\"");
  EXPECT_EQ(QuoteCp932(cp932, THexCase::Lower), upper);  // no hex letters here
  EXPECT_EQ(QuoteCp932("\x1F\x7F", THexCase::Lower), "\"\\x1f\\x7f\"");
  for (const std::string& q : {upper, std::string("\"\\x1f\\x7F\"")}) {
    size_t i = 0;
    const TUnquoted r = UnquoteCp932(q, i);
    EXPECT_EQ(r.Error, TUnquoteError::None);
    EXPECT_EQ(i, q.size());
  }
  size_t i = 0;
  EXPECT_EQ(UnquoteCp932(upper + " rest", i).Text, cp932);
  EXPECT_EQ(i, upper.size());
}

TEST(QuotedText, DamagedTextsSayWhy) {
  struct Case {
    const char* text;
    TUnquoteError error;
  } cases[] = {
      {"\"open", TUnquoteError::Unterminated},
      {"\"ends in \\", TUnquoteError::Unterminated},
      {"\"\\x4\"", TUnquoteError::BadHexEscape},
      {"\"\\xG0\"", TUnquoteError::BadHexEscape},
      {"\"\\n\"", TUnquoteError::UnknownEscape},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    const TUnquoted r = UnquoteCp932(c.text, i);
    EXPECT_EQ(r.Error, c.error) << c.text;
    EXPECT_LE(i, std::string(c.text).size());
  }
  size_t i = 0;
  EXPECT_EQ(UnquoteCp932("\"\\n\"", i).Escape, 'n');
}

}  // namespace
}  // namespace kest

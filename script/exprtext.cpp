/*
 * Turns a record listing back into one statement. RebuildStatement reads the listing line by line
 * and splits each line at the first " = ". Each target that starts with "____" is stored with its
 * source text after substitution, so later lines see earlier temporaries already expanded.
 * Substitute scans a text byte by byte, copies string literals and double-byte characters
 * unchanged, and replaces whole name words found in the table.
 */
#include "script/exprtext.h"

#include <sstream>
#include <utility>
#include <vector>

#include "common/sjis.h"

namespace kest {
namespace {

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

using TTemps = std::vector<std::pair<std::string, std::string>>;

const std::string* FindTemp(const TTemps& temps, const std::string& name) {
  for (const auto& t : temps)
    if (t.first == name) return &t.second;
  return nullptr;
}

// The text with every temporary name replaced by its text.
std::string Substitute(const std::string& text, const TTemps& temps, bool parens) {
  std::string out;
  bool inStr = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inStr) {
      // An escape inside a literal is two bytes; a double-byte character is never split.
      const size_t n = c == '\\' ? std::min<size_t>(2, text.size() - i) : CharLen(text, i);
      if (c == '"') inStr = false;
      out.append(text, i, n);
      i += n;
      continue;
    }
    if (c == '"') {
      inStr = true;
      out += c;
      ++i;
      continue;
    }
    if (IsLeadByte(uint8_t(c)) && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    // A word is the longest run of name bytes, so "____0" inside "____01" is never replaced, and a
    // number such as "10" is one word that passes through unchanged.
    if (IsNameByte(c)) {
      size_t j = i;
      while (j < text.size() && IsNameByte(text[j])) ++j;
      const std::string word = text.substr(i, j - i);
      if (const std::string* t = FindTemp(temps, word)) out += parens ? "(" + *t + ")" : *t;
      else out += word;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string RebuildStatement(const std::string& listing, bool parens) {
  TTemps temps;
  std::istringstream in(listing);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t eq = line.find(" = ");
    // Any nonempty line without " = " makes the whole listing unusable, and the answer is an empty
    // string.
    if (eq == std::string::npos) return std::string();
    const std::string target = line.substr(0, eq), source = line.substr(eq + 3);
    const std::string* copied = FindTemp(temps, source);
    // A source that is exactly a temporary's name takes its text without added parentheses: with
    // "____0 = x * 2" then "y = ____0", the result is "y = x * 2" even when parens is set.
    const std::string value = copied ? *copied : Substitute(source, temps, parens);
    if (target.compare(0, 4, "____") == 0) {
      temps.emplace_back(target, value);
      last = value;
    } else {
      last = Substitute(target, temps, parens) + " = " + value;
    }
  }
  return last;
}

}  // namespace kest

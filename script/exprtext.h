// Compiled expressions back to text: the record listing of a block ("____0 = x * 2",
// "y = ____0") folded into the one statement it came from. The page listings and the old
// glyph streams use it; both keep a text only when it compiles back to the very same block.
#pragma once
#include <string>

namespace kest {

// The statement of a record listing: each temporary is replaced by the text that fills it
// (in parentheses when parens is set; a plain copy of one temporary takes its text as it
// stands), never inside string literals or double-byte characters. The last line gives the
// statement; a value ("____arg = ...") is the bare expression. Empty when the listing has
// another shape.
std::string RebuildStatement(const std::string& listing, bool parens);

}  // namespace kest

// Glyphs back to markup: the text a translator reads and edits in place of a stored glyph
// stream, written so that typesetting it again gives the same glyphs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kest {

class TTpWord;

// The wait most glyphs of a text have (characters, images and expressions; the smallest of
// equally common ones; 0 for a text without such glyphs). Markup typeset with this as the
// character wait needs WAIT elements only where a glyph waits otherwise.
int32_t CommonGlyphWait(const TTpWord& w);

// The markup (CP932) of a typesetter's glyphs, as typeset with `baseWait` as the character
// wait: style changes become FONT, B, I, U, S, NOBR, RUBY, A and WAIT elements opened and
// closed around the characters, line breaks BR and CLEAR, and so on. Some glyph lists have
// no markup that gives them back exactly (a compiled expression of an old stream, a colour
// outside #RRGGBB, a double quote inside a styled run); the markup is then as close as the
// markup can say, and MarkupGivesGlyphs tells.
std::string GlyphsToMarkup(const TTpWord& w, int32_t baseWait);

// The glyph stream of a markup text typeset with `baseWait` as the character wait. Raises
// the typesetter's errors (a link without HREF).
std::vector<uint8_t> MarkupToGlyphStream(const std::string& markup, int32_t baseWait);

// Whether typesetting `markup` with `baseWait` gives exactly the glyphs of `w`.
bool MarkupGivesGlyphs(const std::string& markup, int32_t baseWait, const TTpWord& w);

}  // namespace kest

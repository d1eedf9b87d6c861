// Any bytes as a glyph stream told back as markup: the markup is made whatever the glyphs
// hold, and it typesets (or is refused with the typesetter's error) without harm.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/tpmarkup.h"
#include "text/tpwords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  TTpWord w;
  try {
    w.LoadGlyphs(data, size);
  } catch (const EKestBadData&) {
    return 0;
  }
  const int32_t wait = CommonGlyphWait(w);
  const std::string markup = GlyphsToMarkup(w, wait);
  if (MarkupGivesGlyphs(markup, wait, w)) {
    // Glyphs the markup gives back are told the same way again.
    TTpWord again;
    again.DefaultWait = wait;
    again.SetText(markup);
    if (GlyphsToMarkup(again, wait) != markup) std::abort();
  }
  return 0;
}

// The text form of pages: a listing that reads back into the same bytes, and the
// assembler that authors and tests write pages with.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/page.h"

namespace kest {

// A UTF-8 listing of a page: one command per line (see docs/page-format.md).
std::string DisassemblePage(const TPage& page);

struct TAsmOptions {
  // The index of a label in another page (CP932 names), -1 when that page has no such
  // label; raises when the page is unknown. Without it, "@label" targets may name only
  // labels of the page being assembled (the page's Name tells which page that is).
  std::function<int32_t(const std::string& page, const std::string& label)> findLabel;
};

// Builds a page from its text form. Raises EKest with the line number on an error.
void AssemblePage(const std::string& utf8Text, TPage& page, const TAsmOptions& options = {});

// The glyph stream a text command carries, typeset from message markup (CP932), as the text
// form's `markup "..."` writes it; characters outside WAIT elements wait
// kMarkupCharacterWait milliseconds, the text delay a title starts with. Raises the
// typesetter's error for markup it refuses (a link without HREF).
inline constexpr int32_t kMarkupCharacterWait = 50;
std::string MarkupGlyphs(const std::string& markup);

}  // namespace kest

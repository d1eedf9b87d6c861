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

}  // namespace kest

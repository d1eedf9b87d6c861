// The readable source of a title: its project settings and declared variables as an INI
// text (title.ini), and its pages in the page text form, assembled together so that jumps
// and calls may name labels of other pages. docs/title-source.md describes the layout.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/page.h"
#include "engine/projfile.h"

namespace kest {

// The project record of a title.ini text (UTF-8). Raises EKest naming the line on an
// error (an unknown section or key, a value that does not read, a duplicate variable).
TProjectSetting ReadTitleIni(const std::string& utf8Text);
// A title.ini text that reads back as the same record.
std::string WriteTitleIni(const TProjectSetting& setting);

struct TSourcePage {
  std::string name;    // the page's name in the title (CP932, "\" between folders), e.g. "sub\a.ksb"
  std::string text;    // the page text form (UTF-8)
  std::string origin;  // where it came from, for messages (UTF-8)
};

// Assembles the pages of a title. "@label" targets may name labels of any of these pages
// (names compared without case), and of other pages through `otherLabels` (answers the
// label's index, -1 when that page has no such label; raises when there is no such page).
// Raises EKest with the origin and line of the first error.
std::vector<std::unique_ptr<TPage>> AssembleTitlePages(
    const std::vector<TSourcePage>& pages,
    const std::function<int32_t(const std::string& page, const std::string& label)>& otherLabels = {});

}  // namespace kest

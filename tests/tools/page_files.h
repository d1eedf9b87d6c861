// Pages for the tool tests: a page assembled from its listing as the bytes of its file,
// and a page file read back.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/page.h"
#include "engine/pagetext.h"
#include "vfs/streams.h"

namespace kest::test {

inline std::string PageBytes(const std::string& text) {
  TPage p;
  AssemblePage(text, p);
  TMemoryStream m;
  p.SaveToStream(m);
  const std::vector<uint8_t> b = m.TakeBytes();
  return std::string(b.begin(), b.end());
}

inline std::unique_ptr<TPage> ReadPage(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  m.SetPosition(0);
  auto p = std::make_unique<TPage>();
  EXPECT_EQ(p->LoadFromStream(m), TPage::TLoadResult::Loaded);
  return p;
}

}  // namespace kest::test

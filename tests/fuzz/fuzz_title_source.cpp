// The readable sources of a title: title.ini and the page text form as authors write them.
// Reading either succeeds or raises a clean error; an ini that reads writes back to a text
// that reads as the same record; a page that assembles lists and assembles back to the
// same bytes. The input is the ini text, a zero byte, then the page text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/pagetext.h"
#include "engine/titlesource.h"
#include "vfs/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string ini = all.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  try {
    const TProjectSetting ps = ReadTitleIni(ini);
    if (!(ReadTitleIni(WriteTitleIni(ps)) == ps)) std::abort();
  } catch (const EKest&) {
  }
  std::vector<std::unique_ptr<TPage>> pages;
  try {
    pages = AssembleTitlePages({{"start.ksb", text, "start.kas"}},
                               [](const std::string&, const std::string& label) { return label == "x" ? 3 : -1; });
  } catch (const EKest&) {
    return 0;
  }
  TMemoryStream a;
  pages[0]->SaveToStream(a);
  TPage again;
  AssemblePage(DisassemblePage(*pages[0]), again);
  TMemoryStream b;
  again.SaveToStream(b);
  if (a.TakeBytes() != b.TakeBytes()) std::abort();
  return 0;
}

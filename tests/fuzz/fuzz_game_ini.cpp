// A title's game.ini on arbitrary bytes: the settings read within their ranges, and a value
// set by the settings dialog reads back as set while every other setting reads as before.
// The first byte picks the key set, the bytes up to the first zero byte are the value, the
// rest is the file.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/gameini.h"

namespace {
struct TKey {
  const char* section;
  const char* key;
};
constexpr TKey kKeys[] = {{"Sound", "DirectSound"}, {"Sound", "DelayTime"}, {"Video", "UseWMP"},
                          {"Sound", "CDAudioFolder"}, {"Video", "Scale"},    {"video", "scale"},
                          {"Other", "Name"}};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  if (size == 0) return 0;
  const TKey& set = kKeys[data[0] % kKeyCount];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\0');
  std::string value;
  // What the dialog writes: one line without blanks at its ends.
  for (char c : rest.substr(0, cut)) {
    if (c != '\n' && c != '\r') value += c;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  const std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

  const TGameIni g = ReadGameIni(text);
  if (g.DelayTime < 100 || g.DelayTime > 500 || g.DelayTime % 100 != 0) std::abort();

  const TIniText before(text);
  const std::string written = SetIniValue(text, set.section, set.key, value);
  const TIniText after(written);
  if (after.Read(set.section, set.key) != std::optional<std::string>(value)) std::abort();
  for (const TKey& k : kKeys) {
    if (SameText(k.section, set.section) && SameText(k.key, set.key)) continue;
    if (before.Read(k.section, k.key) != after.Read(k.section, k.key)) std::abort();
  }
  return 0;
}

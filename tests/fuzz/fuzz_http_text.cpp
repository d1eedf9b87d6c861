// A request's body read as text (EUC-JP to Shift-JIS, lines joined by byte 1) on
// arbitrary bytes: never longer than the body, no line break left, and every lead byte it
// gives has its trail byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objects/litemex_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string text = kest::HttpBodyText(body);
  if (text.size() > body.size()) std::abort();
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = uint8_t(text[i]);
    if (b == '\r' || b == '\n') std::abort();
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      if (i + 1 >= text.size()) std::abort();
      const uint8_t t = uint8_t(text[++i]);
      if (t < 0x40 || t == 0x7F || t > 0xFC) std::abort();
    }
  }
  if (kest::EucJpToCp932(body).size() > body.size()) std::abort();
  return 0;
}

// The files of the player's comforts on arbitrary bytes: the kept window place and the
// synthesiser's WAV sound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/comforts.h"
#include "shell/speech.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readers see every input: a WAV seed is also a (bad) window place and the reverse.
  kest::TWindowPlacement p;
  if (kest::ParsePlacement(std::string(reinterpret_cast<const char*>(data), size), p)) {
    if (p.width < 64 || p.height < 64 || p.width > 16384 || p.height > 16384) std::abort();
    kest::TWindowPlacement again;
    if (!kest::ParsePlacement(kest::FormatPlacement(p), again) || !(again == p)) std::abort();
  }
  std::vector<kest::TStereoFrame> frames;
  if (kest::WaveToStereo44k(data, size, 1 << 16, frames) && frames.size() > (1u << 16)) std::abort();
  return 0;
}

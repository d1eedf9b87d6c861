#include "shell/kestdll.h"

namespace kest {

TKestDll& TKestDll::Instance() {
  static TKestDll d;
  return d;
}

bool TKestDll::Verify(int32_t version, TMessageBoxes& boxes) {
  if (version == kVersion) return true;
  boxes.Show(kestdlltext::kCaption, kestdlltext::kBadVersion, TMsgButtons::Ok, TMsgIcon::Warning);
  return false;
}

void TKestDll::Init(const TKestInitParams& params) {
  params_ = params;
  started_ = true;
}

void TKestDll::Final() {
  started_ = false;
  oggThread_ = false;
  TKestStreams::CloseAll();
}

}  // namespace kest

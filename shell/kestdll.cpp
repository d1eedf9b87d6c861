/*
 * One static instance keeps the start parameters; Final clears both flags and calls
 * TKestStreams::CloseAll.
 */
#include "shell/kestdll.h"

namespace kest {

TKestDll& TKestDll::Instance() {
  static TKestDll d;
  return d;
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

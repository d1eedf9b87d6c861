// The companion media library, in-process: its start and stop, and the four stream
// call-backs through which it reads title data. Its sound entries (the Ogg and WAV players
// and the stream decoder) are media's TKestMediaLib.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "media/kest_streams.h"
#include "vfs/streams.h"

namespace kest {

// What the player hands the library at start.
struct TKestInitParams {
  const void* const* mainWindow = nullptr;   // address of the global main window handle
  const void* const* panelWindow = nullptr;  // address of the global panel handle
  const void* const* sound = nullptr;        // address of the global sound device, once made
  TKestStreamCallbacks streams{};
  bool flag = false;  // always false in the player
};

// The library is part of the player, built with it: there is no separate file to find and
// no version to agree on, so the old library's missing-file and version boxes never apply.
class TKestDll {
 public:
  static TKestDll& Instance();

  void Init(const TKestInitParams& params);
  void Final();
  bool Started() const { return started_; }
  void SetOggUseThread(bool on) { oggThread_ = on; }
  bool OggUseThread() const { return oggThread_; }
  const TKestInitParams& Params() const { return params_; }

  // Streams the player opens for the library; the library reads them through the call-
  // backs. Registering takes the stream over; closing frees it.
  static TKestStreamHandle OpenStream(std::unique_ptr<TStream> s) { return TKestStreams::Open(std::move(s)); }
  static void CloseStream(TKestStreamHandle h) { TKestStreams::Close(h); }
  static TKestStreamCallbacks Callbacks() { return TKestStreams::Callbacks(); }

 private:
  bool started_ = false;
  bool oggThread_ = false;
  TKestInitParams params_{};
};

}  // namespace kest

// The companion media library, in-process: its start and stop, and the four stream
// call-backs through which it reads title data. The media entries behind
// it (video, Windows Media, Ogg) are filled in by the media managers.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vfs/streams.h"

namespace kest {

// A stream handed to the library: a handle, 0 for none.
using TKestStreamHandle = int32_t;

// The four call-backs: size, read, position, set position (answering the new position);
// each answers 0 for an unknown handle. Every call holds one process-wide lock, so at most
// one of them runs at a time, whichever thread calls.
struct TKestStreamCallbacks {
  int64_t (*size)(TKestStreamHandle);
  int64_t (*read)(TKestStreamHandle, void* buffer, int64_t count);
  int64_t (*getPos)(TKestStreamHandle);
  int64_t (*setPos)(TKestStreamHandle, int64_t pos);
};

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
  static TKestStreamHandle OpenStream(std::unique_ptr<TStream> s);
  static void CloseStream(TKestStreamHandle h);
  static TKestStreamCallbacks Callbacks();

 private:
  bool started_ = false;
  bool oggThread_ = false;
  TKestInitParams params_{};
};

}  // namespace kest

// The streams the player opens for its companion media library, and the four call-backs
// through which the library reads them. A stream is known to the library by a handle; each
// call-back holds one process-wide lock for its whole run, so at most one runs at a time,
// whichever thread calls.
#pragma once
#include <cstdint>
#include <memory>

#include "vfs/streams.h"

namespace kest {

// A stream handed to the library: a handle, 0 for none.
using TKestStreamHandle = int32_t;

// Size of a stream; read into a buffer (bytes read); current position; set the position
// (answering the new position). Each answers 0 for an unknown handle, and a failing
// stream gives 0 (never an exception).
struct TKestStreamCallbacks {
  int64_t (*size)(TKestStreamHandle);
  int64_t (*read)(TKestStreamHandle, void* buffer, int64_t count);
  int64_t (*getPos)(TKestStreamHandle);
  int64_t (*setPos)(TKestStreamHandle, int64_t pos);
};

// The process-wide table of those streams.
class TKestStreams {
 public:
  // Takes the stream over; answers its handle (0 for no stream).
  static TKestStreamHandle Open(std::unique_ptr<TStream> s);
  // Frees the stream (an unknown handle is ignored).
  static void Close(TKestStreamHandle h);
  // Frees every stream.
  static void CloseAll();
  static TKestStreamCallbacks Callbacks();
};

// A stream the library reads through the call-backs (read only; the handle's stream
// stays the player's).
class TCallbackStream : public TStream {
 public:
  TCallbackStream(const TKestStreamCallbacks& cb, TKestStreamHandle h) : cb_(cb), h_(h) {}
  int64_t Size() const override { return cb_.size ? cb_.size(h_) : 0; }
  int64_t Position() const override { return cb_.getPos ? cb_.getPos(h_) : 0; }
  void SetPosition(int64_t p) override {
    if (cb_.setPos) cb_.setPos(h_, p < 0 ? 0 : p);
  }
  int64_t Read(void* buffer, int64_t count) override;
  // Raises EStreamError: the library only reads.
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  TKestStreamCallbacks cb_;
  TKestStreamHandle h_;
};

}  // namespace kest

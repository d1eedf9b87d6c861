/*
 * Keeps the player's streams in one process-wide table keyed by handle, and lets the media library
 * reach them only through four plain function call-backs. Each call-back looks the handle up and
 * calls the stream while holding the table's mutex, turning an unknown handle or a thrown EKest
 * into 0. TCallbackStream is the library's side: a read-only TStream that goes through those
 * call-backs.
 */
#include "media/kest_streams.h"

#include <mutex>
#include <unordered_map>

namespace kest {

namespace {

struct TStreamTable {
  std::mutex lock;  // the one critical section of the call-backs
  std::unordered_map<TKestStreamHandle, std::unique_ptr<TStream>> streams;
  TKestStreamHandle next = 1;
};

TStreamTable& Table() {
  // A function-local static, so the table is built on first use.
  static TStreamTable t;
  return t;
}

template <class F>
int64_t WithStream(TKestStreamHandle h, F f) {
  TStreamTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.streams.find(h);
  if (it == t.streams.end()) return 0;
  try {
    return f(*it->second);
  } catch (const EKest&) {
    return 0;  // a failing read gives the library nothing, never an exception across it
  }
}

int64_t CbSize(TKestStreamHandle h) { return WithStream(h, [](TStream& s) { return s.Size(); }); }
int64_t CbRead(TKestStreamHandle h, void* buf, int64_t n) {
  if (!buf || n <= 0) return 0;
  return WithStream(h, [&](TStream& s) { return s.Read(buf, n); });
}
int64_t CbGetPos(TKestStreamHandle h) { return WithStream(h, [](TStream& s) { return s.Position(); }); }
int64_t CbSetPos(TKestStreamHandle h, int64_t p) {
  return WithStream(h, [&](TStream& s) {
    s.SetPosition(p);
    return s.Position();
  });
}

}  // namespace

TKestStreamHandle TKestStreams::Open(std::unique_ptr<TStream> s) {
  if (!s) return 0;
  TStreamTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  TKestStreamHandle h = t.next++;
  if (t.next <= 0) t.next = 1;
  t.streams[h] = std::move(s);
  return h;
}

void TKestStreams::Close(TKestStreamHandle h) {
  TStreamTable& t = Table();
  // Declared before the guard, so it is destroyed after the guard has released the mutex.
  std::unique_ptr<TStream> gone;  // freed outside the lock
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.streams.find(h);
  if (it == t.streams.end()) return;
  gone = std::move(it->second);
  t.streams.erase(it);
}

void TKestStreams::CloseAll() {
  TStreamTable& t = Table();
  std::unordered_map<TKestStreamHandle, std::unique_ptr<TStream>> gone;
  std::lock_guard<std::mutex> g(t.lock);
  // The streams leave the table under the lock and are freed when gone goes out of scope, after
  // the guard is destroyed.
  gone.swap(t.streams);
}

TKestStreamCallbacks TKestStreams::Callbacks() { return {CbSize, CbRead, CbGetPos, CbSetPos}; }

int64_t TCallbackStream::Read(void* buffer, int64_t count) {
  if (!cb_.read || count <= 0) return 0;
  const int64_t got = cb_.read(h_, buffer, count);
  // Example: a call-back answering 600 for a 512-byte request gives 512, and one answering -1
  // gives 0.
  return got < 0 ? 0 : got > count ? count : got;  // never trust more than was asked for
}

int64_t TCallbackStream::Write(const void*, int64_t) { throw EStreamError("the stream is read only"); }

}  // namespace kest

/*
 * Mixes the attached inputs into the device's 16-bit stereo frames. Inputs live in a fixed array
 * of atomic slots, and `used_` bounds how far Render scans. Render raises `renders_` once on entry
 * and once on exit, so an odd value means a Render is running, and Detach waits for that value to
 * change before returning. Frames are mixed in chunks into a 32-bit buffer allocated once, then
 * saturated.
 */
#include "media/bus.h"

#include <cstring>
#include <thread>

#include "common/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kest {

TAudioBus::TAudioBus() {
  for (auto& s : slots_) s.store(nullptr, std::memory_order_relaxed);
  // The buffer holds one chunk of two values a frame, so Render never allocates.
  acc_.resize(size_t(kChunkFrames) * 2);
}

void TAudioBus::Attach(TBusInput* input) {
  if (!input) return;
  // Attach and Detach run only on the main thread, so relaxed loads see its own stores.
  const int used = used_.load(std::memory_order_relaxed);
  for (int i = 0; i < kMaxInputs; ++i) {
    if (slots_[i].load(std::memory_order_relaxed)) continue;
    // The release store publishes the input before Render can load it from the slot.
    slots_[i].store(input, std::memory_order_release);
    // `used_` grows only when the free slot lies at or beyond it.
    if (i >= used) used_.store(i + 1, std::memory_order_release);
    return;
  }
  // Every slot is taken.
  throw EKest("too many sounds at once");
}

void TAudioBus::Detach(TBusInput* input) {
  if (!input) return;
  int used = used_.load(std::memory_order_relaxed);
  bool found = false;
  // Every slot holding the input is cleared, since Attach does not check for one attached already.
  for (int i = 0; i < used; ++i) {
    if (slots_[i].load(std::memory_order_relaxed) == input) {
      slots_[i].store(nullptr);  // sequentially consistent with Render's count and loads
      found = true;
    }
  }
  if (!found) return;
  while (used > 0 && !slots_[used - 1].load(std::memory_order_relaxed)) --used;
  // Trailing empty slots are dropped from the count: slots [A, empty, B], detaching B, leave a
  // count of 1.
  used_.store(used, std::memory_order_release);
  // A Render that started before the slot was cleared may still hold the input.
  const uint64_t r = renders_.load();
  // An odd count means a Render was running when the slot was cleared; waiting for the count to
  // change waits for that Render to finish. A Render that starts later loads the cleared slot.
  if (r & 1)
    while (renders_.load() == r) std::this_thread::yield();
}

int TAudioBus::Inputs() const {
  int n = 0;
  for (int i = 0, used = used_.load(std::memory_order_relaxed); i < used; ++i)
    if (slots_[i].load(std::memory_order_relaxed)) ++n;
  return n;
}

void TAudioBus::Render(TStereoFrame* out, int frames) {
  // The count becomes odd for the whole call.
  renders_.fetch_add(1);
  while (frames > 0) {
    // At most kChunkFrames at a time: 10000 frames are mixed as 4096, 4096 and 1808.
    const int n = frames < kChunkFrames ? frames : kChunkFrames;
    // Each chunk starts from silence.
    std::memset(acc_.data(), 0, size_t(n) * 2 * sizeof(int32_t));
    // The count is loaded again per chunk, so a change made meanwhile applies from the next chunk.
    const int used = used_.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
      if (TBusInput* in = slots_[i].load()) in->MixInto(acc_.data(), n);
    SaturateFrames(acc_.data(), out, n);
    out += n;
    frames -= n;
  }
  renders_.fetch_add(1);
}

void TAudioBus::Prepare(int frames) {
  const int used = used_.load(std::memory_order_acquire);
  // The same scan as Render's, with no change to the render count.
  for (int i = 0; i < used; ++i)
    if (TBusInput* in = slots_[i].load(std::memory_order_acquire)) in->Prepare(frames);
}

void SaturateFramesScalar(const int32_t* acc, TStereoFrame* out, int frames) {
  // Values beyond the 16-bit range are held at its ends: 40000 becomes 32767, -40000 becomes
  // -32768.
  auto clip = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  for (int i = 0; i < frames; ++i) out[i] = {clip(acc[2 * i]), clip(acc[2 * i + 1])};
}

void SaturateFrames(const int32_t* acc, TStereoFrame* out, int frames) {
  int i = 0;
#if defined(__SSE2__)
  // Four frames (eight values) at a time: packssdw saturates exactly as the plain loop.
  for (; i + 4 <= frames; i += 4) {
    // `a` holds the four values of frames i and i+1, `b` those of frames i+2 and i+3; the pack
    // keeps that order.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  // The frames left over (0 to 3 with SSE2, all of them otherwise) go through the plain loop.
  SaturateFramesScalar(acc + 2 * i, out + i, frames - i);
}

}  // namespace kest

// The bus: sums the inputs of the sound output (the companion library's voices, the wave
// output's blocks, later the MIDI synthesiser and movie sound) into the device's frames,
// with saturation to 16 bits. The device calls Render on its own thread; inputs are
// attached and detached on the main thread without ever making that thread wait.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio.h"

namespace kest {

class TBusInput {
 public:
  virtual ~TBusInput() = default;
  // Adds `frames` frames into `acc` (two values a frame, left then right, at the scale of
  // 16-bit samples). Runs on the device's thread in real time: no reading of files, no
  // allocation, no waiting for another thread. Answers whether it added anything.
  virtual bool MixInto(int32_t* acc, int frames) = 0;
  // Only on a device pulled by the caller, before MixInto, on the same thread: decode
  // (and wait for data) here, so that MixInto finds what it needs.
  virtual void Prepare(int frames) { (void)frames; }
};

class TAudioBus : public TAudioSource {
 public:
  static constexpr int kMaxInputs = 1024;
  static constexpr int kChunkFrames = 4096;

  TAudioBus();
  // Main thread. Raises EKest when kMaxInputs inputs are attached already.
  void Attach(TBusInput* input);
  // Main thread. Returns when Render no longer touches the input (it may wait for the
  // device's thread to finish one callback; the device never waits for it).
  void Detach(TBusInput* input);
  int Inputs() const;

  void Render(TStereoFrame* out, int frames) override;
  void Prepare(int frames) override;

 private:
  std::atomic<TBusInput*> slots_[kMaxInputs];
  std::atomic<int> used_{0};  // slots at or beyond this are empty
  std::atomic<uint64_t> renders_{0};  // odd while Render runs
  std::vector<int32_t> acc_;
};

// 32-bit sums to 16-bit frames, held within -32768 ... 32767 (packed instructions where
// the machine has them), and the plain loop it must equal.
void SaturateFrames(const int32_t* acc, TStereoFrame* out, int frames);
void SaturateFramesScalar(const int32_t* acc, TStereoFrame* out, int frames);

}  // namespace kest

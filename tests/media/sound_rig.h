// The sound path on the headless device for tests: a virtual clock, the device pulled in
// step with it, the sound system, and a tap that keeps every frame the device produced.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/kest_streams.h"
#include "media/sound.h"
#include "media/wavefile.h"
#include "platform/audio.h"
#include "platform/clock.h"

namespace kest::testing_support {

// Passes the bus through and keeps what comes out.
struct TTap : TAudioSource {
  TAudioSource* inner = nullptr;
  std::vector<TStereoFrame> frames;
  void Render(TStereoFrame* out, int n) override {
    inner->Render(out, n);
    frames.insert(frames.end(), out, out + n);
  }
  void Prepare(int n) override { inner->Prepare(n); }
};

struct TSoundRig {
  TVirtualClock clock;
  TPulledAudioDevice device{clock};
  std::unique_ptr<TSoundSystem> sound;
  TTap tap;
  std::vector<TKestStreamHandle> streams;

  explicit TSoundRig(TSoundSettings s = {}) {
    sound = std::make_unique<TSoundSystem>(device, clock, s, TKestStreams::Callbacks());
    tap.inner = &sound->Bus();
    device.Start(&tap);
  }
  ~TSoundRig() {
    sound.reset();
    for (TKestStreamHandle h : streams) TKestStreams::Close(h);
  }
  TKestMediaLib& Lib() { return sound->Library(); }
  // n frame steps of 15 ms, each followed by the device's sound of that step.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(15);
      device.Advance();
    }
  }
  // A stream of these bytes registered for the library.
  TKestStreamHandle Stream(std::vector<uint8_t> bytes) {
    const TKestStreamHandle h = TKestStreams::Open(std::make_unique<TMemoryStream>(std::move(bytes)));
    streams.push_back(h);
    return h;
  }
  int32_t Add(std::vector<uint8_t> bytes, bool isOgg = false) { return Lib().kestOggmanAdd(Stream(std::move(bytes)), isOgg); }
  const std::vector<TStereoFrame>& Out() const { return tap.frames; }
};

// A WAV file of 16-bit samples.
inline std::vector<uint8_t> Wav16(int channels, int rate, const std::vector<int16_t>& samples) {
  return MakeWaveFile(PcmFormat(channels, rate, 16), samples.data(), samples.size() * 2);
}

// Frames produced by the end of frame step k.
inline size_t FramesBy(int k) { return size_t(AudioFramesAfterMs(uint64_t(15) * uint64_t(k))); }

}  // namespace kest::testing_support

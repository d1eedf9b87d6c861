// The sound path of the player, made at start-up on the platform's audio device: the bus
// the device pulls, the companion library's sound entries with their decoder thread, and,
// when DirectSound is switched off in game.ini, the player's own wave output. Both paths
// play through the same device.
#pragma once
#include <memory>

#include "media/bus.h"
#include "media/kestmedia.h"
#include "media/voice.h"
#include "media/wavouts.h"
#include "platform/audio.h"
#include "platform/clock.h"

namespace kest {

struct TSoundSettings {
  bool directSound = true;  // false: Ogg and WAV sounds go through the own wave output
  int32_t delayTime = 500;  // the wave output's latency in ms (100 ... 500)
};

class TSoundSystem {
 public:
  // Starts the device on the bus. The device and the clock outlive the system.
  TSoundSystem(TAudioDevice& device, TClock& clock, const TSoundSettings& settings,
               const TKestStreamCallbacks& streams);
  // Frees every sound and stops the device (it plays silence afterwards).
  ~TSoundSystem();
  TSoundSystem(const TSoundSystem&) = delete;
  TSoundSystem& operator=(const TSoundSystem&) = delete;

  bool UseDirectSound() const { return settings_.directSound; }
  const TSoundSettings& Settings() const { return settings_; }
  TAudioBus& Bus() { return bus_; }
  TAudioDevice& Device() { return device_; }
  TClock& Clock() { return clock_; }
  TKestMediaLib& Library() { return *lib_; }
  // The thread that decodes sound ahead (nullptr with a device pulled by the caller).
  TDecodeThread* DecodeThread() { return decoder_.get(); }
  // The own wave output, present when DirectSound is off (its device is opened by the
  // first sound, as the Ogg manager does).
  TWavOut* WaveOut() { return waveOut_.get(); }

 private:
  TAudioDevice& device_;
  TClock& clock_;
  TSoundSettings settings_;
  TAudioBus bus_;
  std::unique_ptr<TDecodeThread> decoder_;
  std::unique_ptr<TKestMediaLib> lib_;
  std::unique_ptr<TWavOut> waveOut_;
};

}  // namespace kest

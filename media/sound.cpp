/*
 * Builds the decoder thread (only when the caller does not pull the device), the library and, with
 * DirectSound off, the wave output, then starts the device. Teardown frees the outputs, stops the
 * device, then frees the decoder.
 */
#include "media/sound.h"

namespace kest {

TSoundSystem::TSoundSystem(TAudioDevice& device, TClock& clock, const TSoundSettings& settings,
                           const TKestStreamCallbacks& streams)
    : device_(device), clock_(clock), settings_(settings) {
  if (!device_.PulledByCaller()) decoder_ = std::make_unique<TDecodeThread>();
  lib_ = std::make_unique<TKestMediaLib>(bus_, decoder_.get(), streams);
  if (!settings_.directSound)
    waveOut_ = std::make_unique<TWavOut>(bus_, clock_, settings_.delayTime, device_.PulledByCaller());
  device_.Start(&bus_);
}

TSoundSystem::~TSoundSystem() {
  waveOut_.reset();
  lib_.reset();
  device_.Stop();
  decoder_.reset();
}

}  // namespace kest

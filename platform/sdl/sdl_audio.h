// The SDL2 audio device: 44,100 Hz, 16-bit, stereo, its source called on SDL's audio
// thread. It opens when first started; when no device can be opened it renders on the
// caller's thread in step with the machine's clock instead, so sounds still advance and
// end (and are recorded), though nothing is heard.
#pragma once
#include <memory>

#include "platform/audio.h"

namespace kest {

std::unique_ptr<TAudioDevice> MakeSdlAudioDevice();

}  // namespace kest

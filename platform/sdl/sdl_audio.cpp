/*
 * Plays sound through SDL2. Start opens the device on first use only, then installs the source
 * under the device lock and unpauses. SDL's audio thread calls Callback, which renders the source
 * or silence, applies mute and feeds the recorder. If the device cannot be opened, Fallback sets
 * up a clock-driven renderer that Advance runs on the caller's thread. Every change to source_
 * while a device is open happens under its lock, so once Stop returns the callback has stopped
 * using the old source.
 */
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <cstring>

namespace kest {

namespace {

class TSdlAudioDevice : public TAudioDevice {
 public:
  // Frames SDL asks for at a time: about 23 ms.
  static constexpr int kBufferFrames = 1024;

  ~TSdlAudioDevice() override {
    Close();
  }

  void Start(TAudioSource* source) override {
    // tried_ keeps a failed open from being retried on every Start.
    if (!tried_) Open();
    if (device_ != 0) {
      SDL_LockAudioDevice(device_);
      source_ = source;
      SDL_UnlockAudioDevice(device_);
      SDL_PauseAudioDevice(device_, 0);
    } else {
      source_ = source;
    }
  }

  // Taking the lock waits out any callback still running, so the old source may be destroyed once
  // this returns.
  void Stop() override {
    if (device_ != 0) {
      SDL_LockAudioDevice(device_);
      source_ = nullptr;
      SDL_UnlockAudioDevice(device_);
    } else {
      source_ = nullptr;
    }
  }

  bool PulledByCaller() const override { return false; }

  // With a real device the callback only pushes into the recorder, so its drain happens here on
  // the caller's thread.
  void Advance() override {
    if (fallback_) {
      fallback_->RenderDue(source_, true, Recorder(), &Mute());
    } else if (TWaveRecorder* r = Recorder()) {
      r->Drain();
    }
  }

  std::string Describe() const override {
    if (device_ != 0) return std::string("SDL audio (") + driver_ + ")";
    return "no sound device";
  }
  std::string Problem() const override { return problem_; }

 protected:
  // An empty lock/unlock pair: it returns only after a callback in progress has finished.
  void Quiesce() override {
    if (device_ != 0) {
      SDL_LockAudioDevice(device_);
      SDL_UnlockAudioDevice(device_);
    }
  }

 private:
  static void Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<TSdlAudioDevice*>(user);
    auto* out = reinterpret_cast<TStereoFrame*>(stream);
    // len is in bytes; the stream holds frames of the format Open asked for.
    const int frames = len / int(sizeof(TStereoFrame));
    if (self->source_) self->source_->Render(out, frames);
    else std::memset(stream, 0, size_t(len));
    self->Mute().Apply(out, frames);
    if (TWaveRecorder* r = self->Recorder()) r->Push(out, size_t(frames));
  }

  void Open() {
    tried_ = true;
    // An init failure leaves subsystem_ false, so Close does not quit a subsystem that never
    // started.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      Fallback(std::string("SDL audio: ") + SDL_GetError());
      return;
    }
    subsystem_ = true;
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = kAudioChannels;
    want.samples = kBufferFrames;
    want.callback = &Callback;
    want.userdata = this;
    // SDL converts to whatever the machine plays.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      Fallback(std::string("SDL audio: ") + SDL_GetError());
      return;
    }
    const char* d = SDL_GetCurrentAudioDriver();
    driver_ = d ? d : "?";
  }

  void Fallback(const std::string& why) {
    problem_ = "no sound device (" + why + "); sound is mixed in time but not heard";
    clock_ = std::make_unique<TSteadyClock>();
    fallback_ = std::make_unique<TClockRenderer>(*clock_);
  }

  // The device is closed before the subsystem quits.
  void Close() {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);  // waits for the callback to end
      device_ = 0;
    }
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }

  SDL_AudioDeviceID device_ = 0;
  bool tried_ = false, subsystem_ = false;
  std::string driver_, problem_;
  TAudioSource* source_ = nullptr;  // changed only under the device's lock
  std::unique_ptr<TSteadyClock> clock_;
  std::unique_ptr<TClockRenderer> fallback_;
};

}  // namespace

std::unique_ptr<TAudioDevice> MakeSdlAudioDevice() { return std::make_unique<TSdlAudioDevice>(); }

}  // namespace kest

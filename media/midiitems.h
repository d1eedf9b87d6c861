// The MIDI manager and its items: .mid files played by the player's own sequencer. One
// sequencer serves every item and holds one song at a time; the item that plays last is the
// loaded one. The sequencer sends to the selected port: port 0 is the MIDI mapper, which
// plays on the built-in synthesiser, and the devices follow it in the list.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/mediaitems.h"
#include "media/midiout.h"
#include "media/midiplayv.h"
#include "media/midisynth.h"

namespace kest {

class TMidiManager;

// The name of port 0: "MIDIマッパー" (MIDI mapper).
extern const char* const kMidiMapperName;
// The built-in synthesiser's device name.
extern const char* const kBuiltInSynthName;

class TMidiItem : public TDMediaItem {
 public:
  TMidiItem(TMidiManager& manager, std::string name, std::vector<uint8_t> file);
  ~TMidiItem() override;

  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override;
  int32_t GetVolume() override { return volume_; }
  // Heard through the channel volume: v div 100 + 100 percent of the file's own values.
  void SetVolume(int32_t volume) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override { return paused_; }
  bool IsMidi() const override { return true; }
  const std::string& Name() const { return name_; }

  // The sequencer's song is now another's.
  void Unloaded();

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  bool Loaded() const;
  void ApplyVolume();

  TMidiManager& midi_;
  std::string name_;
  std::vector<uint8_t> file_;
  int32_t start_ = 0;  // where the next start begins
  bool paused_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool repeat_ = false;
  int32_t volume_ = 0;
  int32_t length_ = -1;  // cached
};

// The machine's MIDI devices: the built-in synthesiser.
class TBuiltInMidiDevices : public TMidiDevices {
 public:
  explicit TBuiltInMidiDevices(TSynthMidiOut& synth) : synth_(synth) {}
  int Count() const override { return 1; }
  std::string Name(int device) const override { return device == 0 ? kBuiltInSynthName : std::string(); }
  TMidiOut* Port(int device) override { return device == -1 || device == 0 ? &synth_ : nullptr; }

 private:
  TSynthMidiOut& synth_;
};

class TMidiManager : public TDMediaManager {
 public:
  static constexpr size_t kMaxFileBytes = TMidiV::kMaxFileBytes;

  // Plays on the sound path of `env` through the built-in synthesiser, or, when `devices`
  // is given, on those ports (tests). Headless (a device pulled by the caller) the
  // sequencer is ticked by the bus's MIDI input; on a real device by its own thread.
  explicit TMidiManager(TMediaEnv& env, std::unique_ptr<TMidiDevices> devices = nullptr,
                        std::vector<std::string> soundFonts = SoundFontCandidates());
  ~TMidiManager() override;

  // Port 0 is the mapper; the devices follow.
  int PortCount() const;
  // The mapper's name for an index outside the list.
  std::string PortName(int index) const;
  int GetPort() const { return port_; }
  // Selects the port of that name (exactly); an unknown name changes nothing.
  void SetPort(const std::string& name);
  // Held within 0 ... PortCount() - 1. While a song plays it goes on from the same place
  // on the new port.
  void SetPortIndex(int index);

  TMidiPlayV& Player() { return *player_; }
  TMidiItem* LoadedItem() const { return loaded_; }
  void SetLoaded(TMidiItem* item) { loaded_ = item; }
  // The time MIDI goes by: the sound's own on the headless path, else the sound system's.
  TClock& Clock() { return *clock_; }
  TSynthMidiOut* Synth() const { return synth_.get(); }
  TMidiInput* Input() const { return input_.get(); }

 protected:
  std::unique_ptr<TDMediaItem> Open(const std::string& name) override;

 private:
  TMediaEnv& env_;
  std::unique_ptr<TSynthMidiOut> synth_;
  std::unique_ptr<TMidiDevices> devices_;
  std::unique_ptr<TMidiInput> input_;
  std::unique_ptr<TSteadyClock> steady_;
  TClock* clock_ = nullptr;
  std::unique_ptr<TMidiPlayV> player_;
  TMidiItem* loaded_ = nullptr;
  int port_ = 0;
};

}  // namespace kest

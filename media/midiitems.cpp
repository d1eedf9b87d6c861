/*
 * Plays MIDI items through a single sequencer owned by the manager, with at most one item's song
 * loaded into it at a time. Each item keeps its own bytes, start position, volume and repeat flag,
 * and applies them when it is loaded. Starting an item that is not loaded first records the loaded
 * item's position, then replaces the song. The manager picks the output devices and a clock that
 * matches how the sound device is driven. Port index 0 is the mapper, and index i is device i - 1.
 */
#include "media/midiitems.h"

#include <algorithm>

#include "common/types.h"
#include "media/sound.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

const char* const kMidiMapperName = "MIDI\x83\x7d\x83\x62\x83\x70\x81\x5b";  // "MIDIマッパー"
const char* const kBuiltInSynthName = "FluidSynth General MIDI";

// ---- the item ----

TMidiItem::TMidiItem(TMidiManager& manager, std::string name, std::vector<uint8_t> file)
    : TDMediaItem(manager), midi_(manager), name_(std::move(name)), file_(std::move(file)) {}

TMidiItem::~TMidiItem() {
  // The item clears the manager's loaded pointer so that the pointer never refers to a freed item.
  if (Loaded()) {
    midi_.Player().StopPlaying();
    midi_.SetLoaded(nullptr);
  }
}

bool TMidiItem::Loaded() const { return midi_.LoadedItem() == this; }

void TMidiItem::Unloaded() {
  // The running position is saved so that the next start continues from it.
  if (started_ && !paused_) start_ = midi_.Player().PlayPosition();
  started_ = false;
}

void TMidiItem::ApplyVolume() {
  // v from -10000 to 0 gives 0 ... 100 percent of the file's own channel volumes
  // (v div 100, truncated toward zero).
  midi_.Player().SetControllerScale(7, volume_ / 100 + 100);
}

void TMidiItem::StartPlaying() {
  TMidiPlayV& p = midi_.Player();
  if (!Loaded()) {
    // The other item saves its position before its song is replaced.
    if (TMidiItem* other = midi_.LoadedItem()) other->Unloaded();
    p.StopPlaying();
    p.LoadSong(file_.data(), file_.size());
    midi_.SetLoaded(this);
  }
  p.SetRepeat(repeat_);
  // Subtracting one follows the port numbering, in which index i names device i - 1.
  if (!p.IsOpen()) p.OpenOutput(midi_.GetPort() - 1);
  p.SendSystemOn();
  p.PlayFromTime(start_);
  ApplyVolume();
  paused_ = false;
  started_ = true;
  ended_ = false;
}

void TMidiItem::PausePlaying() {
  // Does nothing unless this item's song is loaded and started; the saved start_ is what
  // GetPosition reports while paused.
  if (!Loaded() || !started_) return;
  TMidiPlayV& p = midi_.Player();
  start_ = p.PlayPosition();
  p.StopPlaying();
  paused_ = true;
}

void TMidiItem::SetRepeat(bool on) {
  repeat_ = on;
  if (Loaded()) midi_.Player().SetRepeat(on);
}

void TMidiItem::SetVolume(int32_t volume) {
  volume_ = volume;
  if (Loaded()) ApplyVolume();
}

int32_t TMidiItem::GetPosition() {
  if (Loaded() && started_ && !paused_) return midi_.Player().PlayPosition();
  return start_;
}

void TMidiItem::SetPosition(int32_t ms) {
  // A negative time is clamped to 0. The sequencer jumps only while the item runs; otherwise the
  // value applies at the next start.
  start_ = ms < 0 ? 0 : ms;
  ended_ = false;
  if (Loaded() && started_ && !paused_) midi_.Player().PlayFromTime(start_);
}

int32_t TMidiItem::GetLength() {
  if (Loaded()) return midi_.Player().SongLength();
  // length_ below 0 means not yet measured; the file is parsed once and the result cached.
  if (length_ < 0) {
    TMidiV song;
    song.Load(file_.data(), file_.size());
    length_ = song.SongLength();
  }
  return length_;
}

bool TMidiItem::IsEnd() {
  // ended_ latches and stays true until SetPosition or StartPlaying clears it.
  if (!ended_ && Loaded() && started_ && midi_.Player().AtEnd()) ended_ = true;
  return ended_;
}

// At its end the sequencer still counts as playing (idle); the item does not.
bool TMidiItem::IsPlaying() { return Loaded() && started_ && !paused_ && midi_.Player().Playing() && !IsEnd(); }

// ---- the manager ----

TMidiManager::TMidiManager(TMediaEnv& env, std::unique_ptr<TMidiDevices> devices, std::vector<std::string> soundFonts)
    : env_(env) {
  if (devices) {
    devices_ = std::move(devices);
  } else {
    synth_ = std::make_unique<TSynthMidiOut>(std::move(soundFonts), env.note);
    devices_ = std::make_unique<TBuiltInMidiDevices>(*synth_);
  }
  // A caller-pulled sound device lets the input's clock and ticker drive the sequencer; otherwise
  // the sound clock drives it on its own thread. Without sound, a steady clock with caller drive
  // is used.
  TMidiPlayV::TDrive drive = TMidiPlayV::TDrive::Caller;
  if (env.sound) {
    input_ = std::make_unique<TMidiInput>(synth_.get());
    if (env.sound->Device().PulledByCaller()) {
      clock_ = &input_->Clock();
    } else {
      clock_ = &env.sound->Clock();
      drive = TMidiPlayV::TDrive::OwnThread;
    }
  } else {
    steady_ = std::make_unique<TSteadyClock>();
    clock_ = steady_.get();
  }
  player_ = std::make_unique<TMidiPlayV>(*clock_, devices_.get(), drive);
  if (input_) {
    if (drive == TMidiPlayV::TDrive::Caller) input_->SetTicker(player_.get());
    env.sound->Bus().Attach(input_.get());
  }
}

TMidiManager::~TMidiManager() {
  // Items are removed first because their destructors use the player and SetLoaded; the input is
  // detached from the bus before it is freed.
  RemoveAll();
  player_->CloseOutput();
  if (input_ && env_.sound) env_.sound->Bus().Detach(input_.get());
  player_.reset();
  input_.reset();
  devices_.reset();
  synth_.reset();
}

int TMidiManager::PortCount() const { return 1 + devices_->Count(); }

std::string TMidiManager::PortName(int index) const {
  if (index <= 0 || index >= PortCount()) return kMidiMapperName;
  return devices_->Name(index - 1);
}

void TMidiManager::SetPort(const std::string& name) {
  // The first matching index wins, and an unknown name changes nothing.
  for (int i = 0; i < PortCount(); ++i)
    if (PortName(i) == name) return SetPortIndex(i);
}

void TMidiManager::SetPortIndex(int index) {
  // With 3 ports, index 7 becomes 2; an unchanged index does nothing.
  index = std::clamp(index, 0, PortCount() - 1);
  if (index == port_) return;
  port_ = index;
  TMidiPlayV& p = *player_;
  if (!p.IsOpen()) return;  // the next start opens it
  const bool playing = p.Playing();
  const int32_t pos = p.PlayPosition();
  p.StopPlaying();
  p.CloseOutput();
  p.OpenOutput(port_ - 1);
  // Only music that was playing restarts, at its old position on the new output.
  if (playing) {
    p.SendSystemOn();
    p.PlayFromTime(pos);
  }
}

std::unique_ptr<TDMediaItem> TMidiManager::Open(const std::string& name) {
  if (!env_.files || !env_.sound) return nullptr;
  std::vector<uint8_t> bytes;
  try {
    std::unique_ptr<TStream> data = env_.files->OpenRange(name);
    const int64_t size = data->Size();
    // A file too large to be music plays as a song without events.
    if (size > 0 && size_t(size) <= kMaxFileBytes) {
      bytes.resize(size_t(size));
      data->SetPosition(0);
      data->ReadBuffer(bytes.data(), size);
    }
  } catch (const EKest&) {
    // A failure to open or read the file gives no item.
    return nullptr;
  }
  return std::make_unique<TMidiItem>(*this, name, std::move(bytes));
}

}  // namespace kest

/*
 * Implements the shared behaviour of media items and managers, and the set of managers a player
 * owns. Play and Pause consult the manager's Active and Suspended flags: a start asked for while
 * sound is off or the player is inactive is kept in ResumeLater and carried out later by
 * ResumeAll. SetActive wraps SuspendAll and ResumeAll. TMediaManagers routes a sound name to a
 * manager through SoundKind and ManagerFor, and passes focus and sound-switch calls to every
 * manager that exists.
 */
#include "media/mediaitems.h"

#include <algorithm>

#include "common/sjis.h"
#include "media/cdda.h"
#include "media/midiitems.h"
#include "media/oggitems.h"
#include "vfs/paths.h"
#include "vfs/vrmanager.h"

namespace kest {

// ---- items ----

void TDMediaItem::Play() {
  // Only the wish is stored here; ResumeAll later sees ResumeLater and calls StartPlaying.
  if (!manager_.Active() || manager_.Suspended()) {
    ResumeLater = true;
    return;
  }
  StartPlaying();
}

void TDMediaItem::Pause() {
  // Clearing the flag cancels both a start wished by Play and a resume marked by SuspendAll.
  ResumeLater = false;
  PausePlaying();
}

// ---- managers ----

TDMediaManager::~TDMediaManager() = default;

TDMediaItem* TDMediaManager::Add(const std::string& name) {
  std::unique_ptr<TDMediaItem> item = Open(name);
  return item ? Adopt(std::move(item)) : nullptr;
}

TDMediaItem* TDMediaManager::Adopt(std::unique_ptr<TDMediaItem> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

bool TDMediaManager::Holds(const TDMediaItem* item) const {
  return item && std::any_of(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
}

void TDMediaManager::Remove(TDMediaItem* item) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
  // An item this manager does not hold leaves the list untouched and is not freed.
  if (it == items_.end()) return;
  // Out of the list first: an item's destructor may look at the manager.
  std::unique_ptr<TDMediaItem> gone = std::move(*it);
  items_.erase(it);
  gone.reset();
}

void TDMediaManager::RemoveAll() {
  while (!items_.empty()) Remove(items_.back().get());
}

void TDMediaManager::SuspendAll() {
  if (!active_ || suspended_) return;
  suspended_ = true;
  for (const auto& item : items_) {
    // An item counts as playing only when it runs, is not paused and is not at its end; every
    // item's flag is overwritten, so items that were paused or finished stay that way after
    // ResumeAll.
    const bool playing = item->IsPlaying() && !item->IsPaused() && !item->IsEnd();
    if (playing) item->PausePlaying();
    item->ResumeLater = playing;
  }
}

void TDMediaManager::ResumeAll() {
  if (!active_ || !suspended_) return;
  suspended_ = false;
  for (const auto& item : items_)
    if (item->ResumeLater) {
      // The flag is cleared before the start, so each wish is used once.
      item->ResumeLater = false;
      item->StartPlaying();
    }
}

void TDMediaManager::SetActive(bool on) {
  if (on == active_) return;
  // SuspendAll returns early unless active_ is true, so it must run before active_ drops;
  // ResumeAll needs active_ to be true already. For example, switching off pauses a playing item
  // and marks it, and switching on restarts it.
  if (!on) {
    SuspendAll();
    active_ = false;
  } else {
    active_ = true;
    ResumeAll();
  }
}

TVideoItem* TVideoManager::AddVideo(const std::string& name, bool grab) {
  std::unique_ptr<TVideoItem> item = OpenVideo(name, grab);
  return item ? static_cast<TVideoItem*>(Adopt(std::move(item))) : nullptr;
}

void TVideoManager::Update() {
  for (int i = 0; i < Count(); ++i) static_cast<TVideoItem*>(Item(i))->Update();
}

std::unique_ptr<TVideoItem> TVideoManager::OpenVideo(const std::string& name, bool grab) {
  (void)name;
  (void)grab;
  // The base opens nothing, so AddVideo and Add return nullptr until OpenVideo is overridden.
  return nullptr;
}

// ---- the set of managers ----

TMediaManagers::TMediaManagers(TMediaEnv env) : env_(std::move(env)) {
  // The movie and WMP managers come with the movie part of the player.
  ogg_ = std::make_unique<TOggManager>(env_);
  // The video and WMP managers stay null until SetVideo and SetWmp are called; SetMidi can replace
  // the MIDI manager made here.
  cdda_ = std::make_unique<TCddaManager>(env_);
  midi_ = std::make_unique<TMidiManager>(env_);
}

TMediaManagers::~TMediaManagers() {
  // MIDI is freed first and video last; env_, declared first, is destroyed after all of them.
  midi_.reset();
  cdda_.reset();
  ogg_.reset();
  wmp_.reset();
  video_.reset();
}

bool TMediaManagers::FileExistsOrAskDisc(const std::string& name) {
  if (env_.existsOrAskDisc) return env_.existsOrAskDisc(name);
  return FileExists(name);
}

// Without a file manager, every name reads as missing.
bool TMediaManagers::FileExists(const std::string& name) { return env_.files && env_.files->Exists(name); }

void TMediaManagers::SetMidi(std::unique_ptr<TDMediaManager> m) { midi_ = std::move(m); }
// Gives nullptr when SetMidi installed a manager of another type, or none.
TMidiManager* TMediaManagers::MidiManager() const { return dynamic_cast<TMidiManager*>(midi_.get()); }
void TMediaManagers::SetWmp(std::unique_ptr<TDMediaManager> m) { wmp_ = std::move(m); }
void TMediaManagers::SetVideo(std::unique_ptr<TVideoManager> m) { video_ = std::move(m); }

TMediaManagers::TKind TMediaManagers::SoundKind(const std::string& name) {
  // Extensions are tested first and without case, and the "CD_" prefix is case-sensitive:
  // "bgm.OGG" is Ogg, "CD_2.wav" is Ogg and "CD_2" is Cdda.
  const std::string ext = FoldCase(ExtractFileExt(name));
  if (ext == ".mid" || ext == ".sgt") return TKind::Midi;
  if (ext == ".wma" || ext == ".asf" || ext == ".wmv") return TKind::Wmp;
  if (ext == ".ogg" || ext == ".wav") return TKind::Ogg;
  if (name.compare(0, 3, "CD_") == 0) return TKind::Cdda;
  return TKind::None;
}

void TMediaManagers::NoteOnce(TKind kind, const char* what) {
  // One bit per kind: Midi (1) uses 0x02 and Wmp (2) uses 0x04. With no note callback, no bit is
  // set.
  const uint8_t bit = uint8_t(1u << unsigned(kind));
  if ((noted_ & bit) || !env_.note) return;
  noted_ |= bit;
  env_.note(std::string(what) + " cannot be played yet: such sounds play nothing and the title goes on");
}

TDMediaManager* TMediaManagers::ManagerFor(TKind kind) {
  // The Ogg and CD managers are made in the constructor and have no setter, so only MIDI and WMP
  // can be missing and cause a note.
  switch (kind) {
    case TKind::Ogg: return ogg_.get();
    case TKind::Cdda: return cdda_.get();
    case TKind::Midi:
      if (!midi_) NoteOnce(kind, "MIDI music (.mid, .sgt)");
      return midi_.get();
    case TKind::Wmp:
      if (!wmp_) NoteOnce(kind, "Windows Media sound (.wma, .asf, .wmv)");
      return wmp_.get();
    case TKind::None: break;
  }
  return nullptr;
}

void TMediaManagers::SuspendAll() {
  for (TDMediaManager* m : {static_cast<TDMediaManager*>(video_.get()), wmp_.get(),
                            static_cast<TDMediaManager*>(ogg_.get()), static_cast<TDMediaManager*>(cdda_.get()),
                            midi_.get()})
    if (m) m->SuspendAll();
}

void TMediaManagers::ResumeAll() {
  for (TDMediaManager* m : {static_cast<TDMediaManager*>(video_.get()), wmp_.get(),
                            static_cast<TDMediaManager*>(ogg_.get()), static_cast<TDMediaManager*>(cdda_.get()),
                            midi_.get()})
    if (m) m->ResumeAll();
}

void TMediaManagers::SetActive(bool on) {
  // Video is left out, so movies keep playing while the sound switch is off.
  for (TDMediaManager* m : {wmp_.get(), static_cast<TDMediaManager*>(ogg_.get()),
                            static_cast<TDMediaManager*>(cdda_.get()), midi_.get()})
    if (m) m->SetActive(on);
}

int TMediaManagers::ItemCount() const {
  int n = 0;
  for (const TDMediaManager* m : {static_cast<const TDMediaManager*>(video_.get()),
                                  static_cast<const TDMediaManager*>(wmp_.get()),
                                  static_cast<const TDMediaManager*>(ogg_.get()),
                                  static_cast<const TDMediaManager*>(cdda_.get()),
                                  static_cast<const TDMediaManager*>(midi_.get())})
    if (m) n += m->Count();
  return n;
}

}  // namespace kest

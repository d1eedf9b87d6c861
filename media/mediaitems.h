// Media items and their managers: one item is one playing (or ready) sound, piece of
// music, CD track or movie; one manager per kind creates and owns the items of its kind,
// pauses and resumes them all together (the window lost or got the focus), and switches
// them off and on (the title's sound switch).
//
//   TOggManager    .ogg and .wav: the companion library's players (DirectSound on) or the
//                  player's own wave output (DirectSound off)
//   TCddaManager   "CD_n": the disc's track n, played from a file copied from the disc
//   TMidiManager   .mid and .sgt: the player's own sequencer and the built-in synthesiser
//   WMP manager    .wma .asf .wmv  } made by the movie part of the player; until it is
//   TVideoManager  movies          } there, a sound or movie of those kinds plays nothing
//
// Everything here runs on the main thread. Volume and pan are in hundredths of a decibel
// (0 full, negative quieter; pan negative to the left); positions and lengths in
// milliseconds.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/geometry.h"

namespace kest {

class TCustomDIBX;
class TDMediaManager;
class TSoundSystem;
class TVrFileManager;

// One item. The base answers 0 / false and ignores the setters.
class TDMediaItem {
 public:
  explicit TDMediaItem(TDMediaManager& manager) : manager_(manager) {}
  virtual ~TDMediaItem() = default;
  TDMediaItem(const TDMediaItem&) = delete;
  TDMediaItem& operator=(const TDMediaItem&) = delete;

  virtual bool GetRepeat() { return false; }
  virtual void SetRepeat(bool on) { (void)on; }  // loop at the end
  virtual int32_t GetRepeatPos() { return 0; }
  virtual void SetRepeatPos(int32_t ms) { (void)ms; }  // where a loop goes on
  virtual int32_t GetPan() { return 0; }
  virtual int32_t GetVolume() { return 0; }
  virtual void SetPan(int32_t pan) { (void)pan; }
  virtual void SetVolume(int32_t volume) { (void)volume; }
  virtual int32_t GetPosition() { return 0; }
  virtual void SetPosition(int32_t ms) { (void)ms; }
  virtual int32_t GetLength() { return 0; }
  // Playback reached the end (and stays so until the item is moved or played again).
  virtual bool IsEnd() { return false; }
  // Playing and not paused.
  virtual bool IsPlaying() { return false; }
  virtual bool IsPaused() { return false; }
  // Starts or continues. While the manager's sound is switched off (or the player is
  // inactive) only the wish is kept: the item starts when sound comes back.
  void Play();
  // Pauses; a start that was only wished for is forgotten.
  void Pause();

  // MIDI music steps its volume differently (its fades cover the whole range).
  virtual bool IsMidi() const { return false; }
  TDMediaManager& Manager() const { return manager_; }
  // Set by a suspension for the items it paused, and by a start wished while sound is off.
  bool ResumeLater = false;

 protected:
  // The kind's own start and pause.
  virtual void StartPlaying() {}
  virtual void PausePlaying() {}

 private:
  friend class TDMediaManager;
  TDMediaManager& manager_;
};

// A movie: a sound item that also has pictures.
class TVideoItem : public TDMediaItem {
 public:
  using TDMediaItem::TDMediaItem;
  virtual int32_t GetSourceWidth() { return 0; }
  virtual int32_t GetSourceHeight() { return 0; }
  // The movie shown over the picture (overlay mode) or not.
  virtual bool GetVisible() { return false; }
  virtual void SetVisible(bool on) { (void)on; }
  // A frame newer than the last one copied is there.
  virtual bool NeedPaint() { return false; }
  // Where the overlay shows: the part `src` of the movie's picture stretched over `dst`
  // (window pixels).
  virtual void SetRect(const TRect& src, const TRect& dst) {
    (void)src;
    (void)dst;
  }
  // Copies the current frame into the surface at (0, 0), as much of it as fits (grab
  // mode); false when there is no frame.
  virtual bool CopyFrame(TCustomDIBX& into) {
    (void)into;
    return false;
  }
  // Once per frame, after the frame was presented.
  virtual void Update() {}
};

// The manager of one kind: a list of its items, the flag `Active` (false while sound is
// switched off) and the flag `Suspended` (true while the player is inactive).
class TDMediaManager {
 public:
  TDMediaManager() = default;
  virtual ~TDMediaManager();
  TDMediaManager(const TDMediaManager&) = delete;
  TDMediaManager& operator=(const TDMediaManager&) = delete;

  // A new item for a name, appended to the list; nullptr when the kind cannot play it.
  TDMediaItem* Add(const std::string& name);
  // Frees an item of this manager; an item it does not hold is ignored.
  void Remove(TDMediaItem* item);
  bool Holds(const TDMediaItem* item) const;
  // Frees every item (a kind whose items look at their manager calls it in its destructor).
  void RemoveAll();
  int Count() const { return int(items_.size()); }
  TDMediaItem* Item(int i) const { return items_[size_t(i)].get(); }

  // Only while active and not suspended yet: every item that plays (not paused, not at its
  // end) is paused and will resume; the others will not.
  void SuspendAll();
  // Only while active and suspended: the items that are to resume play again.
  void ResumeAll();
  // Switching off suspends first; switching on resumes after. No change does nothing.
  void SetActive(bool on);
  bool Active() const { return active_; }
  bool Suspended() const { return suspended_; }
  // After the sound device was restored (nothing to do: the device never needs it).
  virtual void Restore() {}

 protected:
  // The kind's item for a name, or nullptr.
  virtual std::unique_ptr<TDMediaItem> Open(const std::string& name) = 0;
  // Takes a made item into the list.
  TDMediaItem* Adopt(std::unique_ptr<TDMediaItem> item);

 private:
  std::vector<std::unique_ptr<TDMediaItem>> items_;
  bool active_ = true;
  bool suspended_ = false;
};

// The movie manager: movies shown over the picture or drawn into their object's surface.
// This one opens no movie (a movie decoder comes with the movie part of the player, which
// overrides OpenVideo).
class TVideoManager : public TDMediaManager {
 public:
  // grab: frames are copied into the object's surface instead of shown over the picture.
  TVideoItem* AddVideo(const std::string& name, bool grab);
  // Calls every item's Update (once per frame, after presentation).
  void Update();
  // Around full-screen and display switches.
  virtual void SuspendVideo() {}
  virtual void ResumeVideo() {}

 protected:
  virtual std::unique_ptr<TVideoItem> OpenVideo(const std::string& name, bool grab);
  std::unique_ptr<TDMediaItem> Open(const std::string& name) override { return OpenVideo(name, false); }
};

// What the managers need of the player.
struct TMediaEnv {
  TVrFileManager* files = nullptr;  // the title's files
  // Whether a title file is there, asking for its disc when the title spans several (the
  // project's rule); without it, whether the file manager holds it.
  std::function<bool(const std::string&)> existsOrAskDisc;
  TSoundSystem* sound = nullptr;    // the sound path
  // The native folder where CD tracks copied from the disc lie ("" none).
  std::string cdFolder;
  // Problems that do not stop the title (UTF-8 text), each told once.
  std::function<void(const std::string&)> note;
};

class TOggManager;
class TCddaManager;
class TMidiManager;

// The managers of a player, made in the order video, WMP, Ogg, CD, MIDI and freed in the
// reverse order. The MIDI, WMP and video managers are filled in by the parts of the player
// that play those kinds (SetMidi, SetWmp, SetVideo).
class TMediaManagers {
 public:
  explicit TMediaManagers(TMediaEnv env);
  ~TMediaManagers();
  TMediaManagers(const TMediaManagers&) = delete;
  TMediaManagers& operator=(const TMediaManagers&) = delete;

  TMediaEnv& Env() { return env_; }
  // The project's rule for a title file, else the file manager's.
  bool FileExistsOrAskDisc(const std::string& name);
  // Whether the file manager holds the file (no disc is asked for).
  bool FileExists(const std::string& name);
  TOggManager* Ogg() const { return ogg_.get(); }
  TCddaManager* Cdda() const { return cdda_.get(); }
  TDMediaManager* Midi() const { return midi_.get(); }
  TDMediaManager* Wmp() const { return wmp_.get(); }
  TVideoManager* Video() const { return video_.get(); }
  void SetMidi(std::unique_ptr<TDMediaManager> m);
  // The MIDI manager when it is the player's own (nullptr when another was set).
  TMidiManager* MidiManager() const;
  void SetWmp(std::unique_ptr<TDMediaManager> m);
  void SetVideo(std::unique_ptr<TVideoManager> m);

  // The kind a sound's name plays as, by the extension (without case): ".mid" and ".sgt"
  // MIDI, ".wma", ".asf" and ".wmv" WMP, ".ogg" and ".wav" Ogg; any other name beginning
  // with "CD_" a CD track; else none.
  enum class TKind : uint8_t { None, Midi, Wmp, Ogg, Cdda };
  static TKind SoundKind(const std::string& name);
  // The manager of that kind, or nullptr when it does not exist (told once by a note for
  // the kinds this player cannot play yet).
  TDMediaManager* ManagerFor(TKind kind);

  // The window lost or got the focus: every manager.
  void SuspendAll();
  void ResumeAll();
  // The sound switch: the WMP, Ogg, CD and MIDI managers (movies go on).
  void SetActive(bool on);
  // Every manager's item count (tests, the inspector).
  int ItemCount() const;

 private:
  void NoteOnce(TKind kind, const char* what);

  TMediaEnv env_;
  std::unique_ptr<TVideoManager> video_;
  std::unique_ptr<TDMediaManager> wmp_;
  std::unique_ptr<TOggManager> ogg_;
  std::unique_ptr<TCddaManager> cdda_;
  std::unique_ptr<TDMediaManager> midi_;
  uint8_t noted_ = 0;  // kinds told about
};

}  // namespace kest

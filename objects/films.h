// The players of motion files (see gfx/frms.h for the file): the film manager, which drives
// every track of a motion file from one film time, and the motion of one control, which
// plays a motion file on a picture, a box, a tile or a button's look at 60 film ticks a
// second.
//
// A film plays in one of two ways:
//  - as a film (a cinema, a preview item): each track makes and owns a page object of its
//    own (a picture, a tile, a label, a box, a sound) on a screen of the owner list or
//    under the cinema object, from the first tick inside its time until the first tick
//    outside it; transition tracks switch the owner's screens with their transitions;
//  - as the motion of one control: the tracks make no pictures, they write their values
//    into the control (sound tracks still make their sound).
//
// Labels, sounds, particles and fires are kinds of their own: the tracks make them through
// the kind factory (LT_LABEL, LT_SOUND) and write them by property number, so a track of a
// kind that is not registered shows nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/frms.h"
#include "objects/litems.h"

namespace kest {

class TFilmManager;
class TZarnCollection;
class TZarnItem;
struct TZarnItemFrame;

// One track (a frame list) of a film.
class TCustomFrameList {
 public:
  TCustomFrameList(TFilmManager& film, const TTrackRecord& values) : film_(film), v_(values) {}
  virtual ~TCustomFrameList();
  TCustomFrameList(const TCustomFrameList&) = delete;
  TCustomFrameList& operator=(const TCustomFrameList&) = delete;

  int32_t Kind() const { return v_.Kind(); }
  // The values the track plays (an older file's already made current; start values of a
  // continued property taken over from the predecessor).
  const TTrackRecord& Values() const { return v_; }
  TCustomFrameList* Predecessor() const { return predecessor_; }
  // The first track in file order that continues this one.
  TCustomFrameList* Successor() const { return successor_; }
  // The first track of the chain this one belongs to (itself without a predecessor).
  TCustomFrameList* ChainFirst() const;
  int32_t StartTime() const { return startTime_; }
  int32_t Length() const { return v_.Length; }
  // StartTime + Length, held to int32.
  int32_t EndTime() const;
  // Ticks of the in-between values: the length, one more when a successor continues the
  // values (it shows the end value at its own first tick).
  int32_t Span() const;

  // Sets the track to film time t: answers whether the track covers it.
  virtual bool Tick(int32_t t) = 0;
  // Deletes the object the track made (if any).
  virtual void RemoveObject();
  // Loads what the track's values name (pictures), once the film is read.
  virtual void ReloadSource() {}
  virtual void SetPaused(bool paused) { (void)paused; }
  // The file the track plays (pictures, particle picture, sound); empty for the others.
  virtual const std::string& Source() const;
  // The object the track made and still holds, or nullptr.
  TKestObject* Object() const { return object_.Resolve(); }

 protected:
  friend class TFilmManager;
  // In-between values over the track's span at local time t.
  int32_t Ip(uint8_t ease, int32_t b, int32_t e, int32_t t) const { return Interpolate(ease, b, e, Span(), t); }
  // The start and end positions, shifted by the motion's origin when the film plays as the
  // motion of a control whose film is placed relative to it.
  void StartEndPositions(TMotionPoint& s, TMotionPoint& e) const;
  // The object the track shows, making it when there is none (nullptr when the kind cannot
  // be made). Film mode only.
  template <class T>
  T* EnsureObject(int32_t kind);
  // The parent of a film object: the cinema, or the screen the transitions have reached.
  TKestControl* FilmParent() const;
  // The page object the values go to: the control of a motion, else the track's object.
  TKestObject* Target() const;

  TFilmManager& film_;
  TTrackRecord v_;
  TCustomFrameList* predecessor_ = nullptr;
  TCustomFrameList* successor_ = nullptr;
  int32_t startTime_ = 0;
  TObjectRef object_;
};

// The frames of a picture track (images and tiles): the picture from the image cache and
// each frame's duration in film ticks.
class TPictureFrames {
 public:
  ~TPictureFrames();
  // Lets the picture go, then takes the file (a damaged one leaves no frames and is told
  // through the film's note).
  void Load(TFilmManager& film, const std::string& file);
  void Clear();
  int32_t Count() const { return int32_t(durations_.size()); }
  // The sum of the durations (at least 0, held to int32).
  int32_t Total() const { return total_; }
  // The frame shown at local time tau: tau mod max(1, period) walks the durations; the last
  // frame when the walk ends, -1 without frames.
  int32_t FrameIndexAt(int32_t tau, int32_t period) const;
  // Frame i of the cached picture, or nullptr.
  const TZarnItemFrame* Frame(int32_t i) const;
  int32_t FirstWidth() const;
  int32_t FirstHeight() const;

 private:
  TZarnCollection* cache_ = nullptr;
  TZarnItem* item_ = nullptr;
  std::vector<int32_t> durations_;
  int32_t total_ = 0;
};

// The film manager: the tracks of one motion file, driven from one film time.
class TFilmManager {
 public:
  // The owner list the film takes its files and pictures from and (as a film) makes its
  // objects in. A motion's film names its control's owner.
  explicit TFilmManager(TKestBaseList* owner);
  ~TFilmManager();
  TFilmManager(const TFilmManager&) = delete;
  TFilmManager& operator=(const TFilmManager&) = delete;

  // Reads the whole file through the owner's file manager and loads it. A file that is not
  // there raises the file manager's error; see LoadFromBytes for the rest.
  void LoadFromFile(const std::string& name);
  // Loads a motion file from memory; `name` gives only the folder of relative file names.
  // A file that is not a motion file gives an empty film; a version that is not a number
  // raises; a file damaged after some tracks keeps them (the damage is noted).
  void LoadFromBytes(const std::vector<uint8_t>& bytes, const std::string& name);
  // Frees every track (and the objects they made); origin and loop start go back to 0.
  void Clear();

  // A film (not a motion nor under a cinema) sizes the owner's screens and colours them;
  // every sound track makes its sound.
  void Start();
  // Sets every track to film time t, then (a film on the owner's screens) runs the
  // transition that covers t and sorts the active screen.
  void Tick(int32_t t);
  // The largest StartTime + Length; 0 for an empty film.
  int32_t EndTime() const { return endTime_; }
  // The time of the last Tick (-1 before the first).
  int32_t LastTime() const { return lastTime_; }
  // Whether some track is a transition or places its object on the other screen.
  bool HasScreenTracks() const;
  // The first track starting at tick 0, or nullptr.
  TCustomFrameList* FirstTrackAtZero() const;
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  // Sound off pauses every sound track's sound.
  void SetSoundOn(bool on);
  bool SoundOn() const { return soundOn_; }
  // Screen (0 or 1) shown at time t: the number of transitions that have ended by then.
  int32_t ScreenParity(int32_t t) const;
  // The transition track that covered the last tick, or nullptr.
  TCustomFrameList* CurrentTransition() const { return currentTransition_; }

  int32_t TrackCount() const { return int32_t(tracks_.size()); }
  TCustomFrameList* Track(int32_t i) const { return tracks_[size_t(i)].get(); }
  TKestBaseList* Owner() const { return owner_; }
  // The list sounds are made in (the player's main list; the owner by default).
  TKestBaseList* SoundOwner() const { return SoundList ? SoundList : owner_; }
  // Tells a problem of the film once (through the owner's notes).
  void Note(const std::string& text) const;
  // The name prefix of the film's objects: byte 1, or byte 1 + the cinema's name + byte 1.
  std::string ObjectPrefix() const;

  // The film, as read.
  int32_t FilmWidth = 0, FilmHeight = 0;
  int32_t BackgroundColor = -1;
  uint8_t OriginFlag = 0;
  TMotionPoint OriginOffset;
  int32_t LoopStart = 0;
  // Set by the players.
  int32_t MasterVolume = 1000;
  bool IsMotion = false;
  TKestControl* Control = nullptr;  // the control a motion drives (it owns the motion)
  TMotionPoint MotionOrigin;
  int32_t BasePriority = 0;
  TKestControl* Cinema = nullptr;      // film objects become its children (it owns the film)
  TKestBaseList* SoundList = nullptr;  // where sounds are made; nullptr: the owner

 private:
  // After reading: predecessors (a link that would close a cycle is dropped), successors,
  // sources, start values taken over, start times, the end time.
  void Link(const std::vector<TTrackRecord>& stored, int32_t version);

  TKestBaseList* owner_;
  std::vector<std::unique_ptr<TCustomFrameList>> tracks_;
  std::vector<int32_t> wipeEnds_;  // StartTime + Length - 1 of every transition, sorted
  int32_t endTime_ = 0;
  int32_t lastTime_ = -1;
  TCustomFrameList* currentTransition_ = nullptr;
  bool paused_ = false;
  bool soundOn_ = true;
  std::string fileName_;
};

// The motion of one control: a film played on it at 60 ticks a second of the player's
// clock. A (re)started motion shows tick 0 at its first update and starts counting time at
// its third. The control owns it.
class TKestMotion : public TControlMotion {
 public:
  explicit TKestMotion(TKestControl& control);
  ~TKestMotion() override;

  TFilmManager& Film() { return film_; }
  const TFilmManager& Film() const { return film_; }

  bool IsRunning() const override { return !finished_; }
  bool Update() override;
  void Restart() override;
  int32_t Frame() const override { return frame_; }
  int32_t FrameCount() const override { return film_.EndTime(); }
  void SetElapsed(int32_t ms) override { elapsed_ = ms; }
  void RestoreSurfaces() override;
  int64_t Elapsed() const { return elapsed_; }
  int32_t Countdown() const { return countdown_; }

 private:
  TKestControl& control_;
  TFilmManager film_;
  int64_t elapsed_ = 0;
  int32_t countdown_ = 2;
  bool finished_ = false;
  bool baseTaken_ = false;
  int32_t frame_ = 0;
  int32_t lastLeft_ = 0, lastTop_ = 0;
};

// A motion of the control playing that motion file (read through the control's owner).
// The motion is made and handed to `attach` before the file is read, so that a file that
// cannot be read (missing, or a version that is not a number) leaves an empty motion
// attached, which ends at its first update; the error is raised after that.
void AttachMotionFile(TKestControl& control, const std::string& name,
                      const std::function<void(std::unique_ptr<TControlMotion>)>& attach);
// The standard attachment: the control's own motion.
void AttachMotionFile(TKestControl& control, const std::string& name);

}  // namespace kest

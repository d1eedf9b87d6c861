// CD audio. Titles name the tracks of their disc "CD_n". Few machines have a disc drive
// now and owners keep copies of their discs, so track n plays from a file copied from the
// disc: trackNN.ogg, trackNN.flac or trackNN.wav (NN the track number in at least two
// digits, any letter case) in the CD folder (game.ini [Sound] CDAudioFolder, by default
// "cdda" in the title folder).
//
// The items keep the ways of a CD player: one track plays at a time (starting one stops
// the one that played), positions and lengths are whole seconds, a pause goes back one
// second, the volume is the line's level scaled linearly and there is no balance. A track
// whose file is missing (or a name whose number is not one) plays nothing and counts as
// ended at once, so a script that waits for it goes on.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "media/kest_streams.h"
#include "media/mediaitems.h"

namespace kest {

class TKestMediaLib;
class TCddaManager;

// The track number of a "CD_n" name: the decimal number after "CD_" (a sign allowed);
// nothing when there is none, it is negative or it is beyond the int32 range.
std::optional<int32_t> CdTrackNumber(const std::string& name);
// The file name of track n without its extension: "track01", "track12", "track100".
std::string CdTrackBaseName(int32_t track);
// The hundredths of a decibel that scale a level as the CD line's volume does:
// (max(v, -5000) + 5000) / 5000 of the full level (-10000 for none of it).
int32_t CdLineLevel(int32_t volume);

class TCddaItem : public TDMediaItem {
 public:
  // `handle` is the library's player of the track file (0: no track, the item only ends).
  TCddaItem(TCddaManager& manager, TKestMediaLib* lib, TKestStreamHandle stream, int32_t handle, int32_t track);
  ~TCddaItem() override;

  int32_t Track() const { return track_; }
  bool HasTrack() const { return handle_ != 0; }

  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override;
  int32_t GetVolume() override { return volume_; }
  void SetVolume(int32_t volume) override;
  // Whole seconds of the track played, x 1000.
  int32_t GetPosition() override;
  // Whole seconds; heard at once when the track plays, else where the next start begins.
  void SetPosition(int32_t ms) override;
  // The track's whole seconds x 1000, measured once.
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override { return paused_; }

  // Another track starts: this one stops where it is (as a pause does).
  void StopForOther();

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  TCddaManager& cd_;
  TKestMediaLib* lib_;
  TKestStreamHandle stream_;
  int32_t handle_;
  int32_t track_;
  int32_t saved_ = -1;  // the second the next start begins at, -1 none
  bool paused_ = false;
  bool repeat_ = false;
  int32_t volume_ = 0;
  int32_t length_ = -1;  // cached
};

class TCddaManager : public TDMediaManager {
 public:
  explicit TCddaManager(TMediaEnv& env) : env_(env) {}
  ~TCddaManager() override;
  // The item whose track the player holds (the last one started), or nullptr.
  TCddaItem* Loaded() const { return loaded_; }
  void SetLoaded(TCddaItem* item) { loaded_ = item; }
  // The file of track n in the CD folder, or "" when there is none.
  std::string TrackFile(int32_t track) const;

 protected:
  // An item for every name beginning with "CD_" (one without a track file only ends).
  std::unique_ptr<TDMediaItem> Open(const std::string& name) override;

 private:
  void NoteOnce(const std::string& text);
  TMediaEnv& env_;
  TCddaItem* loaded_ = nullptr;
  std::set<std::string> noted_;
};

}  // namespace kest

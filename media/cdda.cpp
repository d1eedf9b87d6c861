/*
 * Plays titles' "CD_n" tracks from files in the CD folder through the media library's player. The
 * manager opens an item for each such name and looks for the track's file. It notes each problem
 * once and records which item holds the player. Starting an item stops the one that held it. A
 * position set while the item does not play is kept in `saved_` until the next start, and the
 * length is measured once.
 */
#include "media/cdda.h"

#include <cmath>
#include <cstdio>

#include "common/sjis.h"
#include "media/kestmedia.h"
#include "media/sound.h"
#include "vfs/bigstreams.h"
#include "vfs/paths.h"

namespace kest {

std::optional<int32_t> CdTrackNumber(const std::string& name) {
  // A shorter name compares unequal, so it yields nothing.
  if (name.compare(0, 3, "CD_") != 0) return std::nullopt;
  size_t i = 3;
  bool negative = false;
  // "CD_" alone, "CD_+" and "CD_-" give nothing.
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
  if (i >= name.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checked after every digit, so the 64-bit value never exceeds ten times the int32 maximum
    // plus 9.
    if (n > INT32_MAX) return std::nullopt;
  }
  // "CD_-0" gives track 0; any other negative number gives nothing.
  if (negative && n != 0) return std::nullopt;
  return int32_t(n);
}

std::string CdTrackBaseName(int32_t track) {
  char b[24];
  // At least two digits: track 7 gives "track07", 100 gives "track100".
  std::snprintf(b, sizeof b, "track%02d", int(track));
  return b;
}

int32_t CdLineLevel(int32_t volume) {
  // Volumes are held within -5000 ... 0.
  const int32_t v = volume < -5000 ? -5000 : volume > 0 ? 0 : volume;
  if (v <= -5000) return -10000;
  // The level is (v + 5000) / 5000 of the full one, in hundredths of a decibel.
  const long db = std::lround(2000.0 * std::log10(double(v + 5000) / 5000.0));
  // For example, -2500 gives 2000 x log10(0.5), rounded to -602; 0 gives 0.
  return int32_t(db < -10000 ? -10000 : db);
}

// ---- the item ----

TCddaItem::TCddaItem(TCddaManager& manager, TKestMediaLib* lib, TKestStreamHandle stream, int32_t handle,
                     int32_t track)
    : TDMediaItem(manager), cd_(manager), lib_(lib), stream_(stream), handle_(handle), track_(track) {}

TCddaItem::~TCddaItem() {
  // The manager must not keep pointing at a destroyed item.
  if (cd_.Loaded() == this) cd_.SetLoaded(nullptr);
  if (lib_ && handle_) lib_->kestOggmanDel(handle_);
  TKestStreams::Close(stream_);
}

void TCddaItem::SetRepeat(bool on) {
  repeat_ = on;
  // The flag is also kept, so that StartPlaying sets it again.
  if (handle_) lib_->kestOggSetAutoRepeat(handle_, on);
}

void TCddaItem::SetVolume(int32_t volume) {
  volume_ = volume;
  if (handle_) lib_->kestOggSetVol(handle_, CdLineLevel(volume));
}

// Cut to whole seconds: 61750 becomes 61000.
int32_t TCddaItem::GetPosition() { return handle_ ? lib_->kestOggGetPosition(handle_) / 1000 * 1000 : 0; }

void TCddaItem::SetPosition(int32_t ms) {
  // Negative positions start at 0; 61750 ms becomes second 61.
  const int32_t seconds = ms < 0 ? 0 : ms / 1000;
  // Applied at once only when this item holds the player and plays; otherwise kept for the next
  // start.
  if (handle_ && cd_.Loaded() == this && lib_->kestOggIsPlaying(handle_)) {
    lib_->kestOggSetPosition(handle_, seconds * 1000);
    saved_ = -1;
  } else {
    saved_ = seconds;
  }
}

int32_t TCddaItem::GetLength() {
  // Measured on the first call only; without a player the length is 0.
  if (length_ < 0) length_ = handle_ ? lib_->kestOggGetLen(handle_) / 1000 * 1000 : 0;
  return length_;
}

// Without a player the item counts as ended at once.
bool TCddaItem::IsEnd() { return !handle_ || lib_->kestOggIsEnd(handle_); }

bool TCddaItem::IsPlaying() { return handle_ && lib_->kestOggIsPlaying(handle_); }

void TCddaItem::StartPlaying() {
  // Cleared even when there is no player.
  paused_ = false;
  if (!handle_) return;
  if (cd_.Loaded() != this) {
    // The item that held the player pauses first, so its position is kept for its own next start.
    if (TCddaItem* other = cd_.Loaded()) other->StopForOther();
    cd_.SetLoaded(this);
  }
  lib_->kestOggSetAutoRepeat(handle_, repeat_);
  // A kept position is applied before play and then forgotten.
  if (saved_ >= 0) {
    lib_->kestOggSetPosition(handle_, saved_ * 1000);
    saved_ = -1;
  }
  lib_->kestOggPlay(handle_);
  // The volume is applied again after play starts.
  SetVolume(volume_);
}

void TCddaItem::PausePlaying() {
  paused_ = true;
  if (!handle_) return;
  // A pause goes back one second: at 61750 ms the next start begins at second 60; below 2 s it
  // begins at 0.
  const int32_t second = lib_->kestOggGetPosition(handle_) / 1000 - 1;
  saved_ = second < 0 ? 0 : second;
  lib_->kestOggPause(handle_);
}

void TCddaItem::StopForOther() {
  if (!handle_) return;
  const bool wasPaused = paused_;
  if (lib_->kestOggIsPlaying(handle_)) PausePlaying();
  // Pausing sets paused_, so the title's own pause state is put back.
  paused_ = wasPaused;  // stopped by the other track, not paused by the title
}

// ---- the manager ----

TCddaManager::~TCddaManager() { RemoveAll(); }

void TCddaManager::NoteOnce(const std::string& text) {
  // Texts are recorded only when there is a note function; each is noted once.
  if (env_.note && noted_.insert(text).second) env_.note(text);
}

std::string TCddaManager::TrackFile(int32_t track) const {
  if (env_.cdFolder.empty()) return std::string();
  const std::string base = CdTrackBaseName(track);
  // Tried in this order; the first file found wins.
  for (const char* ext : {".ogg", ".flac", ".wav"})
    if (auto p = ResolveLooseFile(env_.cdFolder, base + ext)) return *p;
  return std::string();
}

std::unique_ptr<TDMediaItem> TCddaManager::Open(const std::string& name) {
  const std::optional<int32_t> track = CdTrackNumber(name);
  TKestMediaLib* lib = env_.sound ? &env_.sound->Library() : nullptr;
  // The file is looked up only for a track number when the library is there.
  const std::string file = track && lib ? TrackFile(*track) : std::string();
  TKestStreamHandle stream = 0;
  int32_t handle = 0;
  if (!file.empty()) {
    try {
      stream = TKestStreams::Open(std::make_unique<TFileRangeStream>(file, TRangeStream::kWhole, 0, false));
    } catch (const EKest&) {
      // A file that cannot be opened is treated as having no stream.
      stream = 0;
    }
    // The data decides what it is (Ogg Vorbis, FLAC or WAV).
    if (stream) handle = lib->kestOggmanAdd(stream, FoldCase(ExtractFileExt(file)) == ".ogg");
    // Also noted when the stream could not be opened.
    if (!handle) NoteOnce("the CD track file " + file + " cannot be played; the track counts as ended");
  } else if (track) {
    NoteOnce("CD track " + std::to_string(*track) + " has no file " + CdTrackBaseName(*track) +
             ".ogg|.flac|.wav in " + (env_.cdFolder.empty() ? std::string("(no CD folder)") : env_.cdFolder) +
             "; the track counts as ended");
  }
  // A stream the player did not take is closed here.
  if (!handle && stream) {
    TKestStreams::Close(stream);
    stream = 0;
  }
  // Every name gets an item; one without a number has track -1, and one without a player only
  // ends.
  return std::make_unique<TCddaItem>(*this, lib, stream, handle, track.value_or(-1));
}

}  // namespace kest

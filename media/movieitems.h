// The movie manager and the Windows Media manager with their items, on the companion
// library's movie and Windows Media entries (media/kestmovie.h).
//
//   TDsVideoItem   a movie: opened from the title's files as a range stream, shown in the
//                  overlay layer or grabbed into its object's surface
//   TWmpItem       a Windows Media sound (.wma, .asf; a .wmv played as a sound gives its
//                  sound only): the whole file read into memory
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "media/kest_streams.h"
#include "media/mediaitems.h"

namespace kest {

class TKestMovieLib;
class TOverlayLayer;
struct TMovieFrame;

class TDsVideoItem : public TVideoItem {
 public:
  // Takes the stream over; `handle` is the library's movie for it.
  TDsVideoItem(TDMediaManager& manager, TKestMovieLib& lib, TKestStreamHandle stream, int32_t handle);
  ~TDsVideoItem() override;

  bool GetRepeat() override;
  void SetRepeat(bool on) override;
  int32_t GetPan() override;
  int32_t GetVolume() override;
  void SetPan(int32_t pan) override;
  void SetVolume(int32_t volume) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override;
  int32_t GetSourceWidth() override;
  int32_t GetSourceHeight() override;
  bool GetVisible() override;
  void SetVisible(bool on) override;
  bool NeedPaint() override;
  void SetRect(const TRect& src, const TRect& dst) override;
  bool CopyFrame(TCustomDIBX& into) override;
  // Once per frame: the movie's clock moves on, its new picture shows.
  void Update() override;
  int32_t Handle() const { return handle_; }

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  TKestMovieLib& lib_;
  TKestStreamHandle stream_;
  int32_t handle_;
};

// A movie file that is there but cannot be played (damaged, or of a kind no decoder
// reads): it has no picture and no length and is at its end at once, so that its object's
// end event follows and a script waiting for the movie goes on.
class TFailedVideoItem : public TVideoItem {
 public:
  using TVideoItem::TVideoItem;
  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override { repeat_ = on; }
  int32_t GetVolume() override { return volume_; }
  void SetVolume(int32_t v) override { volume_ = v; }
  int32_t GetPan() override { return pan_; }
  void SetPan(int32_t p) override { pan_ = p; }
  bool IsEnd() override { return true; }
  bool GetVisible() override { return visible_; }
  void SetVisible(bool on) override { visible_ = on; }

 private:
  bool repeat_ = false, visible_ = false;
  int32_t volume_ = 0, pan_ = 0;
};

// Copies a picture into a surface at (0, 0), as much as fits, in the surface's layout (32,
// 24, 16 or 15 bits; other layouts are left as they are). False when nothing was copied.
bool CopyMovieFrame(const TMovieFrame& frame, TCustomDIBX& into);

class TDsVideoManager : public TVideoManager {
 public:
  TDsVideoManager(TMediaEnv& env, std::shared_ptr<TKestMovieLib> lib) : env_(env), lib_(std::move(lib)) {}
  ~TDsVideoManager() override;
  void SuspendVideo() override;
  void ResumeVideo() override;
  TKestMovieLib& Library() { return *lib_; }

 protected:
  // The name through the title's files (a native path when it begins with "/"); nullptr
  // when it is not there, a TFailedVideoItem when it is no movie that plays.
  std::unique_ptr<TVideoItem> OpenVideo(const std::string& name, bool grab) override;

 private:
  TMediaEnv& env_;
  std::shared_ptr<TKestMovieLib> lib_;
};

class TWmpItem : public TDMediaItem {
 public:
  TWmpItem(TDMediaManager& manager, TKestMovieLib& lib, int32_t handle) : TDMediaItem(manager), lib_(lib), handle_(handle) {}
  ~TWmpItem() override;

  bool GetRepeat() override;
  void SetRepeat(bool on) override;
  int32_t GetPan() override;
  int32_t GetVolume() override;
  void SetPan(int32_t pan) override;
  void SetVolume(int32_t volume) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override;
  int32_t Handle() const { return handle_; }

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  TKestMovieLib& lib_;
  int32_t handle_;
  bool started_ = false;
};

class TWmpManager : public TDMediaManager {
 public:
  TWmpManager(TMediaEnv& env, std::shared_ptr<TKestMovieLib> lib) : env_(env), lib_(std::move(lib)) {}
  ~TWmpManager() override;
  void Restore() override;

 protected:
  std::unique_ptr<TDMediaItem> Open(const std::string& name) override;

 private:
  TMediaEnv& env_;
  std::shared_ptr<TKestMovieLib> lib_;
};

// Makes the movie and Windows Media managers of a set of managers, on one library whose
// movies show in `overlays` (may be null).
void InstallMovieManagers(TMediaManagers& media, TOverlayLayer* overlays);

}  // namespace kest

// The movie and Windows Media entries of the companion media library, in-process:
//
//   kestVidman*, kestVideo*   movies (MPEG-1, AVI, ASF/WMV ...) read through the stream
//                             call-backs: shown over the frame in the overlay layer, or
//                             grabbed for the movie object's surface; their sound on the bus
//   kestWmpman*, kestWmp*     Windows Media sound (WMA, ASF) from memory, played as voices
//                             of the bus like the Ogg entries' sounds
//
// Every entry is called from the main thread. Handles are never 0 and never reused; an
// unknown handle reads as 0 / false and is ignored by setters. Positions and lengths are
// milliseconds; volume and pan hundredths of a decibel.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gfx/geometry.h"
#include "media/kest_streams.h"
#include "media/movie.h"

namespace kest {

class TAudioBus;
class TDecodeThread;
class TOverlayLayer;
class TVoice;

class TKestMovieLib {
 public:
  // `threaded`: movies decode ahead on threads of their own (a real sound device); else on
  // the calling thread when needed (a device pulled by the caller: runs repeat exactly).
  TKestMovieLib(TAudioBus& bus, TClock& clock, TDecodeThread* soundThread, bool threaded,
                const TKestStreamCallbacks& streams);
  ~TKestMovieLib();
  TKestMovieLib(const TKestMovieLib&) = delete;
  TKestMovieLib& operator=(const TKestMovieLib&) = delete;

  // Where movies that are not grabbed show (nullptr: nowhere).
  void SetOverlays(TOverlayLayer* layer) { overlays_ = layer; }

  // Video manager. Add opens the stream (the path is for messages only); 0 when it is no
  // movie that plays. Suspend and Resume stop and restart every movie's clock and sound.
  int32_t kestVidmanAdd(const std::string& path, TKestStreamHandle stream, bool grab);
  void kestVidmanDel(int32_t item);
  // Window messages of the old platform: nothing to do here.
  bool kestVidmanProcessEvent(const uint32_t* message) {
    (void)message;
    return false;
  }
  void kestVidmanSuspend();
  void kestVidmanResume();
  // Once per frame: every movie's clock moves on and its new picture is shown.
  void kestVidmanUpdate();

  // Movies. Update: once per frame, the movie's clock moves on and its new picture shows.
  void kestVideoUpdate(int32_t item);
  void kestVideoPlay(int32_t item);
  void kestVideoPause(int32_t item);
  bool kestVideoIsPaused(int32_t item);
  bool kestVideoIsPlaying(int32_t item);
  bool kestVideoIsEnd(int32_t item);
  int32_t kestVideoGetLen(int32_t item);
  int32_t kestVideoGetPosition(int32_t item);
  void kestVideoSetPosition(int32_t item, int32_t ms);
  void kestVideoSetRect(int32_t item, const TRect& src, const TRect& dst);
  bool kestVideoGetVisible(int32_t item);
  void kestVideoSetVisible(int32_t item, bool on);
  int32_t kestVideoGetVol(int32_t item);
  void kestVideoSetVol(int32_t item, int32_t volume);
  int32_t kestVideoGetPan(int32_t item);
  void kestVideoSetPan(int32_t item, int32_t pan);
  bool kestVideoGetAutoRepeat(int32_t item);
  void kestVideoSetAutoRepeat(int32_t item, bool on);
  int32_t kestVideoGetSourceWidth(int32_t item);
  int32_t kestVideoGetSourceHeight(int32_t item);
  // A picture newer than the last one taken is there (it stays so until it is taken).
  bool kestVideoNeedPaint(int32_t item);
  // The picture on show (nullptr before the first), taken: NeedPaint is false after.
  const TMovieFrame* kestVideoGetFrame(int32_t item);

  // Windows Media manager: the file's bytes (copied); 0 when it holds no sound that plays.
  int32_t kestWmpmanAdd(const void* data, int64_t size);
  void kestWmpmanDel(int32_t item);
  bool kestWmpmanProcessEvent(const uint32_t* message) {
    (void)message;
    return false;
  }
  void kestWmpmanRestore() {}  // the device never needs restoring

  void kestWmpPlay(int32_t item);
  void kestWmpPause(int32_t item);
  int32_t kestWmpGetLen(int32_t item);
  int32_t kestWmpGetPosition(int32_t item);
  void kestWmpSetPosition(int32_t item, int32_t ms);
  int32_t kestWmpGetPan(int32_t item);
  void kestWmpSetPan(int32_t item, int32_t pan);
  int32_t kestWmpGetVol(int32_t item);
  void kestWmpSetVol(int32_t item, int32_t volume);
  bool kestWmpGetAutoRepeat(int32_t item);
  void kestWmpSetAutoRepeat(int32_t item, bool on);
  bool kestWmpIsEnd(int32_t item);
  bool kestWmpIsPaused(int32_t item);
  bool kestWmpIsPlaying(int32_t item);

  // Tests and the player's items.
  TMoviePlayer* Movie(int32_t item);
  TVoice* Voice(int32_t item);
  int Movies() const { return int(movies_.size()); }

 private:
  struct TMovie {
    std::unique_ptr<TMoviePlayer> player;
    bool grab = false;
    bool visible = false;
    TRect src, dst;
    int32_t overlay = 0;   // its overlay in the layer, 0 none
    bool needPaint = false;
  };
  TMovie* Find(int32_t item);
  void Show(TMovie& m);  // places the overlay (and its picture when new)

  TAudioBus& bus_;
  TClock& clock_;
  TDecodeThread* soundThread_;
  bool threaded_;
  TKestStreamCallbacks streams_;
  TOverlayLayer* overlays_ = nullptr;
  int32_t next_ = 1;
  std::map<int32_t, TMovie> movies_;
  std::map<int32_t, std::unique_ptr<TVoice>> voices_;
};

}  // namespace kest

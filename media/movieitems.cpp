/*
 * Makes a title's movies and Windows Media sounds into items of the media managers. Each item is a
 * thin wrapper over a handle of the companion movie library and passes every query and command to
 * it. A name becomes a stream through OpenMediaFile. The video manager wraps that stream as a
 * library stream and registers a movie, falling back to an item that is at its end at once. The
 * Windows Media manager reads the whole file into memory first. CopyMovieFrame puts a decoded
 * picture into a surface's layout, and InstallMovieManagers builds the one library both managers
 * share.
 */
#include "media/movieitems.h"

#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "common/types.h"
#include "gfx/dibx.h"
#include "media/kestmovie.h"
#include "media/sound.h"
#include "vfs/paths.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {

// A title's file as a stream: a native path when the name begins with "/", else through the
// title's files. nullptr when it is not there.
std::unique_ptr<TStream> OpenMediaFile(TMediaEnv& env, const std::string& name) {
  // Any EKest raised while opening, such as a file that is not there, is turned into nullptr here,
  // so a missing file opens nothing instead of raising into the caller.
  try {
    if (!name.empty() && name[0] == '/') return std::make_unique<TFileStream>(name, TFileAccess::Read);
    if (!env.files) return nullptr;
    return env.files->OpenRange(name);
  } catch (const EKest&) {
    return nullptr;
  }
}

}  // namespace

// ---- movies ----

TDsVideoItem::TDsVideoItem(TDMediaManager& manager, TKestMovieLib& lib, TKestStreamHandle stream, int32_t handle)
    : TVideoItem(manager), lib_(lib), stream_(stream), handle_(handle) {}

// The library's movie was registered on this stream, so the movie is deleted first and the stream
// closed only after it.
TDsVideoItem::~TDsVideoItem() {
  lib_.kestVidmanDel(handle_);
  TKestStreams::Close(stream_);
}

bool TDsVideoItem::GetRepeat() { return lib_.kestVideoGetAutoRepeat(handle_); }
void TDsVideoItem::SetRepeat(bool on) { lib_.kestVideoSetAutoRepeat(handle_, on); }
int32_t TDsVideoItem::GetPan() { return lib_.kestVideoGetPan(handle_); }
int32_t TDsVideoItem::GetVolume() { return lib_.kestVideoGetVol(handle_); }
void TDsVideoItem::SetPan(int32_t pan) { lib_.kestVideoSetPan(handle_, pan); }
void TDsVideoItem::SetVolume(int32_t volume) { lib_.kestVideoSetVol(handle_, volume); }
int32_t TDsVideoItem::GetPosition() { return lib_.kestVideoGetPosition(handle_); }
void TDsVideoItem::SetPosition(int32_t ms) { lib_.kestVideoSetPosition(handle_, ms); }
int32_t TDsVideoItem::GetLength() { return lib_.kestVideoGetLen(handle_); }
bool TDsVideoItem::IsEnd() { return lib_.kestVideoIsEnd(handle_); }
bool TDsVideoItem::IsPlaying() { return lib_.kestVideoIsPlaying(handle_); }
bool TDsVideoItem::IsPaused() { return lib_.kestVideoIsPaused(handle_); }
int32_t TDsVideoItem::GetSourceWidth() { return lib_.kestVideoGetSourceWidth(handle_); }
int32_t TDsVideoItem::GetSourceHeight() { return lib_.kestVideoGetSourceHeight(handle_); }
bool TDsVideoItem::GetVisible() { return lib_.kestVideoGetVisible(handle_); }
void TDsVideoItem::SetVisible(bool on) { lib_.kestVideoSetVisible(handle_, on); }
bool TDsVideoItem::NeedPaint() { return lib_.kestVideoNeedPaint(handle_); }
void TDsVideoItem::SetRect(const TRect& src, const TRect& dst) { lib_.kestVideoSetRect(handle_, src, dst); }
void TDsVideoItem::Update() { lib_.kestVideoUpdate(handle_); }
void TDsVideoItem::StartPlaying() { lib_.kestVideoPlay(handle_); }
void TDsVideoItem::PausePlaying() { lib_.kestVideoPause(handle_); }

// A null frame copies nothing and answers false.
bool TDsVideoItem::CopyFrame(TCustomDIBX& into) {
  const TMovieFrame* f = lib_.kestVideoGetFrame(handle_);
  return f && CopyMovieFrame(*f, into);
}

bool CopyMovieFrame(const TMovieFrame& frame, TCustomDIBX& into) {
  TPixelView v;
  if (!into.View(v) || v.IsEmpty() || frame.width <= 0 || frame.height <= 0) return false;
  // Only the overlap is copied. A 640x480 picture into a 320x240 surface gives its top-left
  // 320x240, and a smaller picture leaves the rest of the surface as it was.
  const int32_t w = std::min(v.Width, frame.width), h = std::min(v.Height, frame.height);
  for (int32_t y = 0; y < h; ++y) {
    // Source rows are packed at the picture's full width, not at the copied width w.
    const uint32_t* src = frame.pixels.data() + size_t(y) * size_t(frame.width);
    uint8_t* row = v.Row(y);
    switch (v.BitCount) {
      // The picture's memory order (blue, green, red, alpha) is already the 32-bit surface layout,
      // so rows copy byte for byte.
      case 32: std::memcpy(row, src, size_t(w) * 4); break;
      case 24:
        // The low three bytes of each pixel are blue, green and red; alpha is dropped.
        for (int32_t x = 0; x < w; ++x) {
          row[3 * x] = uint8_t(src[x]);
          row[3 * x + 1] = uint8_t(src[x] >> 8);
          row[3 * x + 2] = uint8_t(src[x] >> 16);
        }
        break;
      case 16:
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t p = src[x];
          // 5-6-5: the top 5 bits of red, the top 6 of green, the top 5 of blue. For p =
          // 0x00FF8040 this gives 0xF800 | 0x0400 | 0x0008 = 0xFC08. memcpy stores it without
          // needing an aligned row.
          const uint16_t q = uint16_t(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
          std::memcpy(row + 2 * x, &q, 2);
        }
        break;
      case 15:
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t p = src[x];
          // 5-5-5 with the top bit zero: each shift is one more than in the 16-bit case, so every
          // channel keeps its top 5 bits.
          const uint16_t q = uint16_t(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F));
          std::memcpy(row + 2 * x, &q, 2);
        }
        break;
      // This is reached on the first row, before anything is written, so the surface is left
      // untouched and Changed is not called.
      default: return false;
    }
  }
  into.Changed();
  return true;
}

TDsVideoManager::~TDsVideoManager() { RemoveAll(); }

void TDsVideoManager::SuspendVideo() { lib_->kestVidmanSuspend(); }
void TDsVideoManager::ResumeVideo() { lib_->kestVidmanResume(); }

std::unique_ptr<TVideoItem> TDsVideoManager::OpenVideo(const std::string& name, bool grab) {
  std::unique_ptr<TStream> data = OpenMediaFile(env_, name);
  if (!data) return nullptr;
  // From here the stream belongs to the library's stream table and must be closed on every path.
  const TKestStreamHandle stream = TKestStreams::Open(std::move(data));
  if (!stream) return nullptr;
  const int32_t h = lib_->kestVidmanAdd(name, stream, grab);
  // On a refused movie the stream is closed here because no item takes it over. A TFailedVideoItem
  // is returned instead of nullptr so the object still gets its end event. The name is converted
  // from code page 932 for the note.
  if (!h) {
    TKestStreams::Close(stream);
    if (env_.note) env_.note("the movie " + Cp932ToUtf8(name) + " cannot be played: it ends at once and the title goes on");
    return std::make_unique<TFailedVideoItem>(*this);
  }
  return std::make_unique<TDsVideoItem>(*this, *lib_, stream, h);
}

// ---- Windows Media sound ----

TWmpItem::~TWmpItem() { lib_.kestWmpmanDel(handle_); }

bool TWmpItem::GetRepeat() { return lib_.kestWmpGetAutoRepeat(handle_); }
void TWmpItem::SetRepeat(bool on) { lib_.kestWmpSetAutoRepeat(handle_, on); }
int32_t TWmpItem::GetPan() { return lib_.kestWmpGetPan(handle_); }
int32_t TWmpItem::GetVolume() { return lib_.kestWmpGetVol(handle_); }
void TWmpItem::SetPan(int32_t pan) { lib_.kestWmpSetPan(handle_, pan); }
void TWmpItem::SetVolume(int32_t volume) { lib_.kestWmpSetVol(handle_, volume); }
int32_t TWmpItem::GetPosition() { return lib_.kestWmpGetPosition(handle_); }
void TWmpItem::SetPosition(int32_t ms) { lib_.kestWmpSetPosition(handle_, ms); }
int32_t TWmpItem::GetLength() { return lib_.kestWmpGetLen(handle_); }
bool TWmpItem::IsEnd() { return lib_.kestWmpIsEnd(handle_); }
bool TWmpItem::IsPlaying() { return lib_.kestWmpIsPlaying(handle_); }
bool TWmpItem::IsPaused() { return lib_.kestWmpIsPaused(handle_); }
void TWmpItem::StartPlaying() {
  started_ = true;
  lib_.kestWmpPlay(handle_);
}
void TWmpItem::PausePlaying() { lib_.kestWmpPause(handle_); }

TWmpManager::~TWmpManager() { RemoveAll(); }

void TWmpManager::Restore() { lib_->kestWmpmanRestore(); }

std::unique_ptr<TDMediaItem> TWmpManager::Open(const std::string& name) {
  std::unique_ptr<TStream> data = OpenMediaFile(env_, name);
  if (!data) return nullptr;
  // The whole file into memory, as the library takes it.
  std::vector<uint8_t> bytes;
  try {
    // A size of zero or less, or more than 512 MiB, is refused before any memory is taken.
    const int64_t size = data->Size();
    if (size <= 0 || size > (int64_t(512) << 20)) return nullptr;
    bytes.resize(size_t(size));
    data->SetPosition(0);
    int64_t got = 0;
    // Reads may come short, so they repeat until the size is reached. A read of zero or less ends
    // early, and the buffer is cut to what arrived.
    while (got < size) {
      const int64_t k = data->Read(bytes.data() + got, size - got);
      if (k <= 0) break;
      got += k;
    }
    bytes.resize(size_t(got));
  } catch (const EKest&) {
    return nullptr;
  }
  const int32_t h = lib_->kestWmpmanAdd(bytes.data(), int64_t(bytes.size()));
  if (!h) return nullptr;
  return std::make_unique<TWmpItem>(*this, *lib_, h);
}

void InstallMovieManagers(TMediaManagers& media, TOverlayLayer* overlays) {
  TMediaEnv& env = media.Env();
  // Without a sound system neither manager is installed.
  if (!env.sound) return;
  TSoundSystem& sound = *env.sound;
  // Both managers hold this one shared library, which lives until the last of them goes. The
  // fourth argument is true only when the device is not pulled by the caller.
  auto lib = std::make_shared<TKestMovieLib>(sound.Bus(), sound.Clock(), sound.DecodeThread(),
                                             !sound.Device().PulledByCaller(), TKestStreams::Callbacks());
  lib->SetOverlays(overlays);
  media.SetVideo(std::make_unique<TDsVideoManager>(env, lib));
  media.SetWmp(std::make_unique<TWmpManager>(env, lib));
}

}  // namespace kest

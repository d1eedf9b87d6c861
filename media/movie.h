// Movies and compressed sound through the FFmpeg libraries: the demuxer reads our own
// streams (range streams of the title's files, memory) through a custom I/O context, the
// decoders turn packets into 32-bit pictures (blue, green, red, alpha in memory, the
// surface layout) and 44,100 Hz 16-bit stereo sound.
//
//   TMovieDecoder   one file: demuxing, decoding, conversion, seeking, looping
//   TMoviePlayer    a playing movie: its clock, the frame on show, its sound on the bus,
//                   and (real-time runs) the thread that decodes ahead
//   TFfAudioSource  the sound of a file as a PcmSource of the mixer (WMA, ASF, WAV with
//                   ADPCM or MP3 data)
//
// Every byte of a file is untrusted: sizes are capped, queues are bounded by count and
// bytes, and a file that fails to decode ends its movie instead of stopping anything.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "media/bus.h"
#include "media/pcm.h"
#include "platform/clock.h"
#include "vfs/streams.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;

namespace kest {

// Allocates like std::allocator but leaves new elements of a resize unset: the conversion
// writes every pixel of a picture, and zero-filling a large one first cost a quarter of
// decoding a stream of them.
template <class T>
struct TUnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUnsetAllocator<U>;
  };
  TUnsetAllocator() = default;
  template <class U>
  TUnsetAllocator(const TUnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using TMoviePixels = std::vector<uint32_t, TUnsetAllocator<uint32_t>>;

// One decoded picture: width x height pixels 0xAARRGGBB (memory order B, G, R, A), rows
// packed; `pts` in milliseconds of the movie's timeline (loops add the length).
struct TMovieFrame {
  int64_t pts = 0;
  int32_t width = 0, height = 0;
  TMoviePixels pixels;
};

class TMovieDecoder {
 public:
  static constexpr int32_t kMaxSide = 4096;           // larger pictures are not shown
  static constexpr int64_t kMaxLengthMs = 24LL * 3600 * 1000;
  static constexpr int64_t kMaxPacketBytes = 32 << 20;  // compressed data waiting
  static constexpr int64_t kMaxFrameBytes = 48 << 20;   // decoded pictures waiting
  // In a movie that gives no length, a picture this far past the one before it is taken
  // to follow it (the gap is damage, and nothing else would end the movie).
  static constexpr int64_t kMaxPictureGapMs = 2000;

  // Opens the file with its best video stream (unless `withVideo` is false) and its best
  // sound stream. Raises EKestBadData when it has neither that decodes. `exact`: the
  // decoders and the picture conversion give the same pixels on every machine (headless
  // runs, whose frames are compared with goldens); else the machine's fastest paths.
  TMovieDecoder(std::unique_ptr<TStream> stream, bool withVideo, bool exact = true);
  ~TMovieDecoder();
  TMovieDecoder(const TMovieDecoder&) = delete;
  TMovieDecoder& operator=(const TMovieDecoder&) = delete;

  bool HasVideo() const { return video_ != nullptr; }
  bool HasAudio() const { return audio_ != nullptr; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The length the file declares (ms), else the end found by decoding (0 until then).
  int64_t LengthMs() const { return lengthMs_; }
  // Milliseconds one picture lasts (from the stream's frame rate; 40 when it says none).
  int64_t FrameMs() const { return frameMs_; }
  void SetLoop(bool on) { loop_ = on; }
  // Forgets the sound stream (a movie played without sound); before the first Step.
  void DropSound();

  // Decodes a little: one packet, or one read. `needVideo` / `needAudio` say which output
  // is wanted (the other stream's packets are kept for later, within the caps). Answers
  // false when nothing more can come (the end, without looping).
  bool Step(bool needVideo, bool needAudio);
  bool Drained() const { return drained_; }
  // Goes to `ms` (held within 0 ... the length): the next picture is the one on show at
  // that time and the sound starts at that very sample.
  void Seek(int64_t ms);

  // Decoded pictures, oldest first (the caller takes them).
  std::deque<TMovieFrame>& Frames() { return frames_; }
  int64_t FrameBytes() const { return int64_t(width_) * height_ * 4; }
  // Decoded sound, 44,100 Hz stereo, continuing the timeline without gaps (the caller
  // takes it from the front). AudioEnd: the timeline frame just past what it holds.
  std::vector<TStereoFrame>& Audio() { return pcm_; }
  int64_t AudioEnd() const { return audioNext_; }
  // A spent picture's pixels to reuse.
  void Recycle(TMovieFrame&& f);

 private:
  bool ReadPacket();
  bool DecodeVideo(AVPacket* pkt);
  bool DecodeAudio(AVPacket* pkt);
  void EmitPicture(AVFrame* fr);
  void EmitSound(AVFrame* fr);
  // Sets the converter up for the frame's form when it differs from the one it has; false
  // when no converter takes that form.
  bool FitConverter(const AVFrame* fr);
  void ClearQueues();
  void Free();
  void Restart();  // the loop: back to the start, the timeline going on
  void SeekInput(int64_t ms);  // the demuxer and decoders to `ms` (outputs kept)
  int64_t PtsMs(int64_t pts, int stream) const;

  std::unique_ptr<TStream> stream_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  int swrChannels_ = 0, swrFormat_ = -1, swrRate_ = 0;  // the form the converter takes
  AVFrame* frame_ = nullptr;
  int vIndex_ = -1, aIndex_ = -1;
  int32_t width_ = 0, height_ = 0;
  int64_t lengthMs_ = 0, frameMs_ = 40, startMs_ = 0;
  bool loop_ = false;
  bool exact_ = true;

  std::deque<AVPacket*> vPackets_, aPackets_;
  int64_t packetBytes_ = 0;
  bool demuxEnd_ = false, vDrained_ = false, aDrained_ = false, drained_ = false;
  int64_t loopBase_ = 0;      // ms added to every time of the current pass
  int64_t lastEnd_ = 0;       // the latest end of a picture or sound of this pass (ms)
  int64_t seekTarget_ = -1;   // pictures before it are dropped (all but the last)
  bool trimExact_ = false;    // the first sound after a seek starts at audioNext_ exactly

  std::deque<TMovieFrame> frames_;
  std::vector<TMoviePixels> spare_;
  std::vector<TStereoFrame> pcm_;
  int64_t audioNext_ = 0;  // timeline frame (44,100 a second) of the next sound frame
  std::vector<TStereoFrame> conv_;
};

// The sound of a file (the first sound stream) as a source of the mixer: always 44,100 Hz,
// 16 bits, stereo. Its length is the one the file declares; the sound is cut to it or ends
// in silence, so that positions and the length always agree.
class TFfAudioSource : public TPcmSource {
 public:
  // Raises EKestBadData when the data holds no sound that decodes.
  explicit TFfAudioSource(std::unique_ptr<TStream> stream);
  ~TFfAudioSource() override;
  const TWaveFormat& Format() const override { return format_; }
  int64_t Frames() const override { return frames_; }
  int64_t Position() const override { return pos_; }
  bool Seek(int64_t frame) override;
  int64_t Read(void* out, int64_t frames) override;

 private:
  std::unique_ptr<TMovieDecoder> dec_;
  TWaveFormat format_;
  int64_t frames_ = 0, pos_ = 0;
  size_t taken_ = 0;  // frames of dec_->Audio() already read
};

// A playing movie. Its clock runs from Play to Pause on the player's clock (the virtual one
// in headless runs); the picture on show is the newest one whose time has come. With a
// real sound device a thread decodes ahead, and a movie with sound keeps its clock on the
// sound the device is playing: when the two part by more than kFollowMs (the device's
// buffer, a device that falls behind or stalls), the clock moves to the sound. With a
// device pulled by the caller everything is decoded on the calling thread when it is
// needed, so a run repeats to the pixel and the sample. Its sound is an input of the bus.
class TMoviePlayer : public TBusInput {
 public:
  static constexpr size_t kAheadFrames = 4;
  static constexpr size_t kRingFrames = size_t(1) << 17;  // 3 s of sound
  static constexpr int64_t kAheadSound = 22050;           // 0.5 s decoded ahead
  static constexpr int64_t kFollowMs = 20;   // the picture clock may lead or lag the sound this much
  static constexpr int64_t kStaleMs = 200;   // a device that took nothing for this long has stopped

  // Raises EKestBadData when the file is no movie. `bus` may be null (no sound). A
  // threaded player reads `clock` on the device's thread too.
  TMoviePlayer(std::unique_ptr<TStream> stream, TClock& clock, TAudioBus* bus, bool threaded, bool withVideo = true);
  ~TMoviePlayer() override;
  TMoviePlayer(const TMoviePlayer&) = delete;
  TMoviePlayer& operator=(const TMoviePlayer&) = delete;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool HasVideo() const { return hasVideo_; }
  int64_t Length() const;
  int64_t Position() const;
  void SetPosition(int64_t ms);
  void Play();
  void Pause();
  bool IsPlaying() const { return playing_ && !paused_ && !ended_; }
  bool IsPaused() const { return paused_; }
  bool IsEnd() const { return ended_; }
  bool Repeat() const { return repeat_; }
  void SetRepeat(bool on);
  int32_t Volume() const { return volume_; }
  void SetVolume(int32_t hundredthsDb);
  int32_t Pan() const { return pan_; }
  void SetPan(int32_t hundredthsDb);
  // Stops the clock and the sound without changing the play state (display switches).
  void Suspend(bool on);

  // Once per frame on the main thread: moves the clock on, finds the end or loops, and
  // puts the newest due picture on show. Answers whether that picture changed.
  bool Tick();
  // The picture on show (nullptr before the first one), and whether it changed since it
  // was last taken.
  const TMovieFrame* Current() const { return current_.width > 0 ? &current_ : nullptr; }
  // Frames of sound decoded and waiting for the device.
  int64_t SoundQueued() const {
    return int64_t(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }
  bool NewFrame() const { return newFrame_; }
  void FrameTaken() { newFrame_ = false; }

  bool MixInto(int32_t* acc, int frames) override;
  void Prepare(int frames) override;

 private:
  int64_t ClockNow() const;  // the timeline position now
  void PumpUntil(int64_t timeline, int64_t soundFrames);
  void MoveSound();  // decoder sound into the ring (decode lock held)
  void Worker();
  void Restart(int64_t ms);
  // Threaded, with sound: the clock onto the sound the device plays now, when they part.
  void FollowSound();

  TClock& clock_;
  TAudioBus* bus_;
  std::unique_ptr<TMovieDecoder> dec_;
  int32_t width_ = 0, height_ = 0;
  bool hasVideo_ = false, hasAudio_ = false;
  int64_t length_ = 0;

  // Main thread.
  bool playing_ = false, paused_ = false, ended_ = false, suspended_ = false;
  bool repeat_ = false;
  int64_t base_ = 0;        // timeline position when the clock last started or moved
  uint32_t startedAt_ = 0;  // the player's clock then
  int64_t loopOrigin_ = 0;  // timeline ms where the current pass began (positions count from it)
  int32_t volume_ = 0, pan_ = 0;
  TMovieFrame current_;
  bool newFrame_ = false;

  // The decoder and its outputs (the worker and the main thread).
  std::mutex decode_;
  std::mutex queue_;  // frames_ and the sound staging
  std::deque<TMovieFrame> frames_;
  std::atomic<bool> drained_{false};
  std::atomic<int64_t> soundEnd_{0};  // timeline frame past the last sound in the ring

  // The sound ring: the producer writes (decode lock held), the consumer reads.
  std::vector<TStereoFrame> ring_;
  std::atomic<uint64_t> write_{0}, read_{0};
  std::atomic<uint32_t> flushWanted_{0};
  std::atomic<uint32_t> flushDone_{0};  // the consumer's answer
  std::atomic<bool> sounding_{false};
  std::atomic<int32_t> gainL_{65536}, gainR_{65536};
  std::atomic<int64_t> soundFrom_{0};  // timeline frame of the ring's first frame after a flush

  // What the device took last (its thread writes, the main thread reads; an odd count means
  // a write is under way): the timeline frame just past it, how many frames the device
  // asked for, and the clock then.
  int64_t readTimeline_ = 0;  // the device's thread: timeline frame at the ring's read position
  std::atomic<uint32_t> heardCount_{0};
  std::atomic<int64_t> heardEnd_{0};
  std::atomic<int32_t> heardAsked_{0};
  std::atomic<uint32_t> heardAt_{0};
  std::atomic<bool> heard_{false};  // since the last flush

  // The worker.
  bool threaded_;
  std::thread thread_;
  std::condition_variable wake_;
  std::mutex wakeLock_;
  bool stop_ = false;
};

}  // namespace kest

#include "media/movie.h"

#include <algorithm>
#include <cstring>

#include "common/types.h"
#include "media/voice.h"
#include "media/yuvrgb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kest {

namespace {

constexpr int kIoBuffer = 64 * 1024;
constexpr size_t kConvertSlack = 32;  // pixels
constexpr AVRational kMs{1, 1000};
constexpr AVRational kSample{1, kAudioRate};

// Our stream behind the I/O context. A stream that raises reads as the end.
int ReadIo(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<TStream*>(opaque);
  try {
    const int64_t got = s->Read(buf, size);
    return got > 0 ? int(got) : AVERROR_EOF;
  } catch (const std::exception&) {
    return AVERROR_EOF;
  }
}

int64_t SeekIo(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<TStream*>(opaque);
  try {
    const int64_t size = s->Size();
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    int64_t to = offset;
    if (whence == SEEK_CUR) to = s->Position() + offset;
    else if (whence == SEEK_END) to = size + offset;
    else if (whence != SEEK_SET) return -1;
    if (to < 0 || to > size) return -1;
    s->SetPosition(to);
    return s->Position();
  } catch (const std::exception&) {
    return -1;
  }
}

void QuietLogs() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

AVCodecContext* OpenCodec(AVStream* st, bool exact) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->thread_count = 1;  // the machine is shared, and one thread decodes the same everywhere
  if (exact) c->flags |= AV_CODEC_FLAG_BITEXACT;
  c->pkt_timebase = st->time_base;
  if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

}  // namespace

// ---- the decoder ----

TMovieDecoder::TMovieDecoder(std::unique_ptr<TStream> stream, bool withVideo, bool exact)
    : stream_(std::move(stream)), exact_(exact) {
  QuietLogs();
  if (!stream_) throw EKestBadData("no movie data");
  auto fail = [this](const char* why) {
    Free();
    throw EKestBadData(why);
  };
  stream_->SetPosition(0);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 0, stream_.get(), ReadIo, nullptr, SeekIo) : nullptr;
  if (!io_) {
    av_free(buffer);
    fail("out of memory");
  }
  fmt_ = avformat_alloc_context();
  if (!fmt_) fail("out of memory");
  fmt_->pb = io_;
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&fmt_, nullptr, nullptr, nullptr) < 0) {
    fmt_ = nullptr;  // freed by the failure
    fail("no movie that can be read");
  }
  if (avformat_find_stream_info(fmt_, nullptr) < 0) fail("no movie that can be read");
  if (withVideo) {
    const int v = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
      AVStream* st = fmt_->streams[v];
      const int w = st->codecpar->width, h = st->codecpar->height;
      if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && (video_ = OpenCodec(st, exact_))) {
        vIndex_ = v;
        width_ = w;
        height_ = h;
        const AVRational fr = av_guess_frame_rate(fmt_, st, nullptr);
        if (fr.num > 0 && fr.den > 0) frameMs_ = std::clamp<int64_t>(int64_t(1000) * fr.den / fr.num, 1, 1000);
      }
    }
  }
  const int a = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, vIndex_ >= 0 ? vIndex_ : -1, nullptr, 0);
  if (a >= 0 && (audio_ = OpenCodec(fmt_->streams[a], exact_))) {
    aIndex_ = a;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (audio_->ch_layout.nb_channels <= 0 || audio_->ch_layout.nb_channels > kMaxSoundChannels ||
        audio_->sample_rate < kMinSoundRate || audio_->sample_rate > kMaxSoundRate ||
        swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, kAudioRate, &audio_->ch_layout, audio_->sample_fmt,
                            audio_->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      swr_free(&swr_);
      avcodec_free_context(&audio_);
      aIndex_ = -1;
    } else {
      swrChannels_ = audio_->ch_layout.nb_channels;
      swrFormat_ = audio_->sample_fmt;
      swrRate_ = audio_->sample_rate;
    }
  }
  if (!video_ && !audio_) fail("no picture or sound that can be decoded");
  frame_ = av_frame_alloc();
  if (!frame_) fail("out of memory");
  // The movie's time starts with its first picture (sound before it, such as an encoder's
  // padding, is dropped); a movie without pictures starts with its sound.
  const int64_t fileStart = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time / 1000 : 0;
  startMs_ = fileStart;
  const int origin = vIndex_ >= 0 ? vIndex_ : aIndex_;
  if (const AVStream* st = fmt_->streams[origin]; st->start_time != AV_NOPTS_VALUE)
    startMs_ = av_rescale_q(st->start_time, st->time_base, kMs);
  if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
    lengthMs_ = std::clamp<int64_t>(fmt_->duration / 1000 - (startMs_ - fileStart), 1, kMaxLengthMs);
}

TMovieDecoder::~TMovieDecoder() { Free(); }

void TMovieDecoder::Free() {
  ClearQueues();
  av_frame_free(&frame_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  swr_free(&swr_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  if (fmt_) avformat_close_input(&fmt_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void TMovieDecoder::ClearQueues() {
  for (AVPacket* p : vPackets_) av_packet_free(&p);
  for (AVPacket* p : aPackets_) av_packet_free(&p);
  vPackets_.clear();
  aPackets_.clear();
  packetBytes_ = 0;
}

int64_t TMovieDecoder::PtsMs(int64_t pts, int stream) const {
  return av_rescale_q(pts, fmt_->streams[stream]->time_base, kMs) - startMs_ + loopBase_;
}

void TMovieDecoder::Recycle(TMovieFrame&& f) {
  if (spare_.size() < 4 && f.pixels.size() == size_t(width_) * size_t(height_)) spare_.push_back(std::move(f.pixels));
}

bool TMovieDecoder::ReadPacket() {
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) {
    demuxEnd_ = true;
    return false;
  }
  const int r = av_read_frame(fmt_, pkt);
  if (r < 0) {
    av_packet_free(&pkt);
    if (r != AVERROR(EAGAIN)) demuxEnd_ = true;
    return false;
  }
  std::deque<AVPacket*>* q = pkt->stream_index == vIndex_ ? &vPackets_ : pkt->stream_index == aIndex_ ? &aPackets_ : nullptr;
  if (!q) {
    av_packet_free(&pkt);
    return true;
  }
  q->push_back(pkt);
  packetBytes_ += pkt->size;
  // Too much waiting (a stream far ahead of the other, or a damaged file): the oldest
  // packets of the longer queue go.
  while (packetBytes_ > kMaxPacketBytes) {
    std::deque<AVPacket*>& longer = vPackets_.size() >= aPackets_.size() ? vPackets_ : aPackets_;
    if (longer.empty()) break;
    AVPacket* old = longer.front();
    longer.pop_front();
    packetBytes_ -= old->size;
    av_packet_free(&old);
  }
  return true;
}

void TMovieDecoder::EmitPicture(AVFrame* fr) {
  if (fr->width <= 0 || fr->height <= 0 || fr->width > kMaxSide || fr->height > kMaxSide || fr->format < 0) return;
  int64_t pts = fr->best_effort_timestamp;
  int64_t ms = pts != AV_NOPTS_VALUE ? PtsMs(pts, vIndex_) : lastEnd_;
  if (ms < loopBase_) ms = loopBase_;
  if (lengthMs_ <= 0 && ms > lastEnd_ + kMaxPictureGapMs) ms = lastEnd_;
  lastEnd_ = std::max(lastEnd_, ms + frameMs_);
  // After a seek only the picture on show at the target and those after it are wanted.
  if (seekTarget_ >= 0) {
    if (ms + frameMs_ <= seekTarget_) return;
    seekTarget_ = -1;
  }
  if (int64_t(frames_.size() + 1) * FrameBytes() > kMaxFrameBytes && !frames_.empty()) frames_.pop_front();
  // Real-time runs convert 4:2:0 pictures of the movie's own size and an even height (what
  // MPEG-1, MPEG-4 and WMV decode to) with our own loop: the pixels libswscale's fast path
  // gives, faster (with AVX2 or AVX-512), every column written and nothing past the
  // picture. Everything else goes through libswscale.
  const bool ownLoop = !exact_ && fr->format == AV_PIX_FMT_YUV420P && fr->width == width_ && fr->height == height_ &&
                       height_ % 2 == 0;
  if (!ownLoop) {
    sws_ = sws_getCachedContext(sws_, fr->width, fr->height, AVPixelFormat(fr->format), width_, height_,
                                AV_PIX_FMT_BGRA, exact_ ? SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT : SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!sws_) return;
  }
  TMovieFrame out;
  out.pts = ms;
  out.width = width_;
  out.height = height_;
  if (!spare_.empty()) {
    out.pixels = std::move(spare_.back());
    spare_.pop_back();
  }
  const size_t count = size_t(width_) * size_t(height_);
  if (ownLoop) {
    TYuvPicture pic;
    pic.y = fr->data[0];
    pic.u = fr->data[1];
    pic.v = fr->data[2];
    pic.yPitch = fr->linesize[0];
    pic.uPitch = fr->linesize[1];
    pic.vPitch = fr->linesize[2];
    pic.width = width_;
    pic.height = height_;
    out.pixels.resize(count);
    YuvToBgra(pic, out.pixels.data(), width_);
  } else {
    // libswscale's fast converters work in whole steps and may write up to 16 pixels past
    // the last row: they get room for it.
    out.pixels.resize(count + kConvertSlack);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.pixels.data()), nullptr, nullptr, nullptr};
    int pitch[4] = {width_ * 4, 0, 0, 0};
    const int rows = sws_scale(sws_, fr->data, fr->linesize, 0, fr->height, dst, pitch);
    out.pixels.resize(count);
    if (rows != height_) return;
  }
  frames_.push_back(std::move(out));
}

bool TMovieDecoder::FitConverter(const AVFrame* fr) {
  const int channels = fr->ch_layout.nb_channels;
  if (channels == swrChannels_ && fr->format == swrFormat_ && fr->sample_rate == swrRate_) return true;
  // The sound changed its form within the stream (or a damaged one claims another): the
  // converter, set up for the old form, would read planes the frame does not have.
  if (channels <= 0 || channels > kMaxSoundChannels || fr->sample_rate < kMinSoundRate ||
      fr->sample_rate > kMaxSoundRate || fr->format < 0 || fr->format >= AV_SAMPLE_FMT_NB)
    return false;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_close(swr_);
  AVChannelLayout in = fr->ch_layout;  // the library takes it as changeable
  if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, kAudioRate, &in, AVSampleFormat(fr->format),
                          fr->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr_) < 0) {
    swrChannels_ = 0;  // set up again for the next frame
    return false;
  }
  swrChannels_ = channels;
  swrFormat_ = fr->format;
  swrRate_ = fr->sample_rate;
  return true;
}

void TMovieDecoder::EmitSound(AVFrame* fr) {
  if (fr->nb_samples <= 0 || !swr_ || !FitConverter(fr)) return;
  const int cap = swr_get_out_samples(swr_, fr->nb_samples);
  if (cap <= 0 || cap > (1 << 22)) return;
  conv_.resize(size_t(cap));
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(conv_.data())};
  const int n = swr_convert(swr_, out, cap, const_cast<const uint8_t**>(fr->extended_data), fr->nb_samples);
  if (n <= 0) return;
  const TStereoFrame* src = conv_.data();
  int64_t count = n;
  const int64_t pts = fr->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE) {
    const AVRational tb = fmt_->streams[aIndex_]->time_base;
    const int64_t at = av_rescale_q(pts, tb, kSample) - av_rescale_q(startMs_ - loopBase_, kMs, kSample);
    const int64_t drift = at - audioNext_;
    // Right after a seek (or a loop) the sound starts at the exact frame; later only a
    // clear jump in the file's times (a gap, or overlapping data) is followed.
    if (trimExact_ || drift > kAudioRate / 10 || drift < -kAudioRate / 10) {
      if (drift < 0) {
        const int64_t skip = std::min(-drift, count);
        src += skip;
        count -= skip;
      } else if (drift > 0) {
        pcm_.insert(pcm_.end(), size_t(std::min<int64_t>(drift, kAudioRate * 2)), TStereoFrame{});
        audioNext_ += std::min<int64_t>(drift, kAudioRate * 2);
      }
      if (count > 0) trimExact_ = false;
    }
  }
  if (count <= 0) return;
  pcm_.insert(pcm_.end(), src, src + count);
  audioNext_ += count;
  lastEnd_ = std::max(lastEnd_, audioNext_ * 1000 / kAudioRate);
}

bool TMovieDecoder::DecodeVideo(AVPacket* pkt) {
  if (avcodec_send_packet(video_, pkt) < 0 && pkt) return false;  // damaged data is skipped
  for (;;) {
    const int r = avcodec_receive_frame(video_, frame_);
    if (r < 0) break;
    EmitPicture(frame_);
    av_frame_unref(frame_);
  }
  return true;
}

bool TMovieDecoder::DecodeAudio(AVPacket* pkt) {
  if (avcodec_send_packet(audio_, pkt) < 0 && pkt) return false;
  for (;;) {
    const int r = avcodec_receive_frame(audio_, frame_);
    if (r < 0) break;
    EmitSound(frame_);
    av_frame_unref(frame_);
  }
  return true;
}

bool TMovieDecoder::Step(bool needVideo, bool needAudio) {
  if (drained_) return false;
  auto pop = [this](std::deque<AVPacket*>& q) {
    AVPacket* p = q.front();
    q.pop_front();
    packetBytes_ -= p->size;
    return p;
  };
  if (needVideo && video_ && !vDrained_ && !vPackets_.empty()) {
    AVPacket* p = pop(vPackets_);
    DecodeVideo(p);
    av_packet_free(&p);
    return true;
  }
  if (needAudio && audio_ && !aDrained_ && !aPackets_.empty()) {
    AVPacket* p = pop(aPackets_);
    DecodeAudio(p);
    av_packet_free(&p);
    return true;
  }
  const bool wantV = needVideo && video_ && !vDrained_, wantA = needAudio && audio_ && !aDrained_;
  if (!demuxEnd_ && (wantV || wantA)) {
    ReadPacket();
    return true;
  }
  if (!demuxEnd_) return false;
  // The file is read: a decoder whose packets are all used gives what it holds back.
  bool progress = false;
  if (video_ && !vDrained_ && vPackets_.empty() && (needVideo || !needAudio || aDrained_ || !audio_)) {
    DecodeVideo(nullptr);
    vDrained_ = true;
    progress = true;
  }
  if (audio_ && !aDrained_ && aPackets_.empty() && (needAudio || !needVideo || vDrained_ || !video_)) {
    DecodeAudio(nullptr);
    aDrained_ = true;
    progress = true;
  }
  const bool vDone = !video_ || (vDrained_ && vPackets_.empty());
  const bool aDone = !audio_ || (aDrained_ && aPackets_.empty());
  if (vDone && aDone) {
    if (lengthMs_ <= 0) lengthMs_ = std::min(lastEnd_ - loopBase_, kMaxLengthMs);
    if (loop_ && lastEnd_ > loopBase_) {
      Restart();
      return true;
    }
    drained_ = true;
    return progress;
  }
  return progress;
}

void TMovieDecoder::Restart() {
  // The next pass goes on the timeline right after this one; what this pass decoded last
  // stays in the outputs, and its sound is filled with silence up to the pass's end when
  // it stops short of it (a longer one is cut by the next pass's exact start).
  const int64_t pass = lengthMs_ > 0 ? lengthMs_ : lastEnd_ - loopBase_;
  const int64_t base = loopBase_ + std::max<int64_t>(pass, 1);
  const int64_t baseFrame = av_rescale_q(base, kMs, kSample);
  const int64_t soundAt = audioNext_;
  SeekInput(0);
  loopBase_ = base;
  lastEnd_ = base;
  seekTarget_ = -1;
  trimExact_ = true;
  audioNext_ = soundAt;
  if (audio_ && audioNext_ < baseFrame) {
    pcm_.insert(pcm_.end(), size_t(std::min<int64_t>(baseFrame - audioNext_, kAudioRate * 2)), TStereoFrame{});
    audioNext_ = baseFrame;
  }
}

void TMovieDecoder::SeekInput(int64_t ms) {
  ClearQueues();
  // A second early, so that the picture a seek lands on is a key picture before the
  // target (MPEG streams know no key pictures, and their seeks are approximate); the
  // pictures up to the target are decoded and dropped.
  const int64_t ts = (std::max<int64_t>(ms - 1000, 0) + startMs_) * 1000;
  if (avformat_seek_file(fmt_, -1, INT64_MIN, ts, ts, 0) < 0 &&
      av_seek_frame(fmt_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    // No index: from the start, dropping what comes before.
    avio_seek(fmt_->pb, 0, SEEK_SET);
    avformat_flush(fmt_);
  }
  if (video_) avcodec_flush_buffers(video_);
  if (audio_) avcodec_flush_buffers(audio_);
  if (swr_) {
    swr_close(swr_);
    swr_init(swr_);
  }
  demuxEnd_ = vDrained_ = aDrained_ = drained_ = false;
}

void TMovieDecoder::Seek(int64_t ms) {
  ms = std::clamp<int64_t>(ms, 0, lengthMs_ > 0 ? lengthMs_ : kMaxLengthMs);
  frames_.clear();
  pcm_.clear();
  SeekInput(ms);
  loopBase_ = 0;
  lastEnd_ = ms;
  seekTarget_ = ms;
  trimExact_ = true;
  audioNext_ = av_rescale_q(ms, kMs, kSample);
}

void TMovieDecoder::DropSound() {
  for (AVPacket* p : aPackets_) {
    packetBytes_ -= p->size;
    av_packet_free(&p);
  }
  aPackets_.clear();
  swr_free(&swr_);
  avcodec_free_context(&audio_);
  aIndex_ = -1;
  pcm_.clear();
}

// ---- the sound of a file ----

TFfAudioSource::TFfAudioSource(std::unique_ptr<TStream> stream)
    : dec_(std::make_unique<TMovieDecoder>(std::move(stream), false)), format_(PcmFormat(2, kAudioRate, 16)) {
  if (!dec_->HasAudio()) throw EKestBadData("no sound that can be decoded");
  if (dec_->LengthMs() <= 0) {
    // No length declared: decode it all once to learn it.
    while (dec_->Step(false, true)) dec_->Audio().clear();
    dec_->Seek(0);
  }
  frames_ = FramesFromMs(dec_->LengthMs(), kAudioRate);
}

TFfAudioSource::~TFfAudioSource() = default;

bool TFfAudioSource::Seek(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, frames_);
  dec_->Seek(frame * 1000 / kAudioRate);
  // The decoder starts at the millisecond; the sound then starts at the frame itself.
  std::vector<TStereoFrame>& a = dec_->Audio();
  const int64_t skip = frame - dec_->AudioEnd();
  taken_ = 0;
  pos_ = frame;
  int64_t left = skip;
  while (left > 0) {
    if (a.size() - taken_ == 0 && !dec_->Step(false, true)) break;
    const int64_t k = std::min<int64_t>(left, int64_t(a.size() - taken_));
    taken_ += size_t(k);
    left -= k;
  }
  return true;
}

int64_t TFfAudioSource::Read(void* out, int64_t frames) {
  if (frames <= 0 || pos_ >= frames_) return 0;
  frames = std::min(frames, frames_ - pos_);
  std::vector<TStereoFrame>& a = dec_->Audio();
  auto* dst = static_cast<TStereoFrame*>(out);
  int64_t done = 0;
  while (done < frames) {
    if (taken_ == a.size()) {
      a.clear();
      taken_ = 0;
      if (!dec_->Step(false, true)) {
        if (dec_->Drained()) break;
        continue;
      }
      continue;
    }
    const int64_t k = std::min<int64_t>(frames - done, int64_t(a.size() - taken_));
    std::memcpy(dst + done, a.data() + taken_, size_t(k) * sizeof(TStereoFrame));
    taken_ += size_t(k);
    done += k;
  }
  // The data ends before the declared length: silence up to it.
  if (done < frames) std::fill(dst + done, dst + frames, TStereoFrame{});
  pos_ += frames;
  return frames;
}

// ---- the player ----

TMoviePlayer::TMoviePlayer(std::unique_ptr<TStream> stream, TClock& clock, TAudioBus* bus, bool threaded,
                           bool withVideo)
    : clock_(clock), bus_(bus), threaded_(threaded) {
  // A run paced by the caller must repeat to the pixel on every machine; a real-time one
  // takes the fastest conversion.
  dec_ = std::make_unique<TMovieDecoder>(std::move(stream), withVideo, !threaded);
  width_ = dec_->Width();
  height_ = dec_->Height();
  hasVideo_ = dec_->HasVideo();
  hasAudio_ = dec_->HasAudio() && bus_;
  if (!bus_) dec_->DropSound();  // nowhere to go: its packets are not even kept
  length_ = dec_->LengthMs();
  if (length_ <= 0) {
    // No length declared: one pass over the file finds it.
    while (dec_->Step(true, true)) {
      dec_->Frames().clear();
      dec_->Audio().clear();
    }
    length_ = dec_->LengthMs();
    dec_->Seek(0);
  }
  ring_.resize(kRingFrames);
  startedAt_ = clock_.NowMs();
  // The first picture is there before the movie plays.
  PumpUntil(0, 0);
  Tick();
  if (hasAudio_) bus_->Attach(this);
  if (threaded_) thread_ = std::thread([this] { Worker(); });
}

TMoviePlayer::~TMoviePlayer() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> l(wakeLock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (hasAudio_) bus_->Detach(this);
}

int64_t TMoviePlayer::Length() const { return length_; }

int64_t TMoviePlayer::ClockNow() const {
  if (!playing_ || paused_ || ended_ || suspended_) return base_;
  return base_ + int64_t(uint32_t(clock_.NowMs() - startedAt_));
}

int64_t TMoviePlayer::Position() const {
  if (ended_) return length_;
  return std::clamp<int64_t>(ClockNow() - loopOrigin_, 0, length_);
}

void TMoviePlayer::Restart(int64_t ms) {
  ms = std::clamp<int64_t>(ms, 0, length_);
  {
    std::lock_guard<std::mutex> d(decode_);
    dec_->SetLoop(repeat_);
    dec_->Seek(ms);
    std::lock_guard<std::mutex> q(queue_);
    frames_.clear();
    drained_ = false;
    soundEnd_ = ms * kAudioRate / 1000;
    soundFrom_.store(ms * kAudioRate / 1000, std::memory_order_release);
    flushWanted_.fetch_add(1, std::memory_order_acq_rel);
  }
  base_ = ms;
  loopOrigin_ = 0;
  startedAt_ = clock_.NowMs();
  ended_ = false;
  current_.width = 0;
  if (!threaded_) PumpUntil(ms, 0);
  Tick();
  wake_.notify_all();
}

void TMoviePlayer::SetPosition(int64_t ms) { Restart(ms); }

void TMoviePlayer::Play() {
  if (ended_) {
    playing_ = true;
    paused_ = false;
    Restart(0);
  }
  if (!playing_ || paused_) {
    base_ = ClockNow();
    startedAt_ = clock_.NowMs();
  }
  playing_ = true;
  paused_ = false;
  sounding_ = !suspended_;
  wake_.notify_all();
}

void TMoviePlayer::Pause() {
  base_ = ClockNow();
  paused_ = true;
  sounding_ = false;
}

void TMoviePlayer::Suspend(bool on) {
  if (on == suspended_) return;
  base_ = ClockNow();
  suspended_ = on;
  startedAt_ = clock_.NowMs();
  sounding_ = playing_ && !paused_ && !ended_ && !suspended_;
}

void TMoviePlayer::SetRepeat(bool on) {
  repeat_ = on;
  std::lock_guard<std::mutex> d(decode_);
  dec_->SetLoop(on);
}

void TMoviePlayer::SetVolume(int32_t v) {
  volume_ = std::clamp(v, -10000, 0);
  int32_t l, r;
  PanGainsQ16(volume_, pan_, l, r);
  gainL_ = l;
  gainR_ = r;
}

void TMoviePlayer::SetPan(int32_t p) {
  pan_ = std::clamp(p, -10000, 10000);
  SetVolume(volume_);
}

void TMoviePlayer::MoveSound() {
  // Only once the consumer has dropped what came before the last seek.
  std::vector<TStereoFrame>& pcm = dec_->Audio();
  if (pcm.empty()) return;
  if (!hasAudio_) {
    pcm.clear();
    return;
  }
  if (flushWanted_.load(std::memory_order_acquire) != flushDone_.load(std::memory_order_acquire)) return;
  const uint64_t w = write_.load(std::memory_order_relaxed);
  const uint64_t room = kRingFrames - (w - read_.load(std::memory_order_acquire));
  const size_t n = size_t(std::min<uint64_t>(room, pcm.size()));
  for (size_t i = 0; i < n; ++i) ring_[size_t((w + i) & (kRingFrames - 1))] = pcm[i];
  write_.store(w + n, std::memory_order_release);
  pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(n));
  soundEnd_.store(dec_->AudioEnd() - int64_t(pcm.size()), std::memory_order_release);
}

void TMoviePlayer::PumpUntil(int64_t timeline, int64_t soundFrames) {
  std::lock_guard<std::mutex> d(decode_);
  for (int guard = 0; guard < 100000; ++guard) {
    // Pictures: until one later than `timeline` waits (the due ones pile up no further).
    bool needVideo = false;
    {
      std::lock_guard<std::mutex> q(queue_);
      for (TMovieFrame& f : dec_->Frames()) frames_.push_back(std::move(f));
      dec_->Frames().clear();
      while (frames_.size() >= 2 && frames_[1].pts <= timeline) {
        dec_->Recycle(std::move(frames_.front()));
        frames_.pop_front();
      }
      needVideo = hasVideo_ && timeline >= 0 && (frames_.empty() || frames_.back().pts <= timeline);
    }
    MoveSound();
    const uint64_t ready = write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    const bool needAudio = hasAudio_ && soundFrames > 0 && int64_t(ready) < soundFrames && dec_->Audio().empty();
    if (!needVideo && !needAudio) break;
    if (!dec_->Step(needVideo, needAudio)) {
      if (dec_->Drained()) drained_ = true;
      MoveSound();
      std::lock_guard<std::mutex> q(queue_);
      for (TMovieFrame& f : dec_->Frames()) frames_.push_back(std::move(f));
      dec_->Frames().clear();
      break;
    }
  }
}

void TMoviePlayer::Prepare(int frames) {
  if (flushWanted_.load(std::memory_order_acquire) != flushDone_.load(std::memory_order_acquire)) {
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
    readTimeline_ = soundFrom_.load(std::memory_order_acquire);
    heard_.store(false, std::memory_order_release);
    flushDone_.store(flushWanted_.load(std::memory_order_acquire), std::memory_order_release);
  }
  if (sounding_) PumpUntil(-1, frames);
}

bool TMoviePlayer::MixInto(int32_t* acc, int frames) {
  const uint32_t want = flushWanted_.load(std::memory_order_acquire);
  if (want != flushDone_.load(std::memory_order_relaxed)) {
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
    readTimeline_ = soundFrom_.load(std::memory_order_acquire);
    heard_.store(false, std::memory_order_release);
    flushDone_.store(want, std::memory_order_release);
  }
  if (!sounding_.load(std::memory_order_acquire)) return false;
  const uint64_t r = read_.load(std::memory_order_relaxed);
  const uint64_t have = write_.load(std::memory_order_acquire) - r;
  const int n = int(std::min<uint64_t>(have, uint64_t(frames)));
  const int32_t gl = gainL_.load(std::memory_order_relaxed), gr = gainR_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    const TStereoFrame& f = ring_[size_t((r + uint64_t(i)) & (kRingFrames - 1))];
    acc[2 * i] += int32_t((int64_t(f.l) * gl) >> 16);
    acc[2 * i + 1] += int32_t((int64_t(f.r) * gr) >> 16);
  }
  read_.store(r + uint64_t(n), std::memory_order_release);
  if (n > 0 && threaded_) {
    readTimeline_ += n;
    heardCount_.fetch_add(1, std::memory_order_acq_rel);
    heardEnd_.store(readTimeline_, std::memory_order_relaxed);
    heardAsked_.store(frames, std::memory_order_relaxed);
    heardAt_.store(clock_.NowMs(), std::memory_order_relaxed);
    heardCount_.fetch_add(1, std::memory_order_release);
    heard_.store(true, std::memory_order_release);
  }
  return n > 0;
}

void TMoviePlayer::FollowSound() {
  if (!threaded_ || !hasAudio_ || !playing_ || paused_ || ended_ || suspended_) return;
  // Until the device has let go of the sound before a seek, what it took tells nothing.
  if (flushWanted_.load(std::memory_order_acquire) != flushDone_.load(std::memory_order_acquire)) return;
  if (!heard_.load(std::memory_order_acquire)) return;
  int64_t end = 0;
  int32_t asked = 0;
  uint32_t at = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 8) return;  // the device is writing: next frame
    const uint32_t c = heardCount_.load(std::memory_order_acquire);
    if (c & 1) continue;
    end = heardEnd_.load(std::memory_order_relaxed);
    asked = heardAsked_.load(std::memory_order_relaxed);
    at = heardAt_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (heardCount_.load(std::memory_order_relaxed) == c) break;
  }
  const int64_t since = int64_t(uint32_t(clock_.NowMs() - at));
  if (since > kStaleMs) return;  // no sound is being played: the clock goes on alone
  // What the device took last is played after what it still holds, about as much again.
  const int64_t playing = std::min(end - asked, end - 2 * int64_t(asked) + since * kAudioRate / 1000);
  const int64_t drift = playing * 1000 / kAudioRate - ClockNow();
  if (drift > kFollowMs || drift < -kFollowMs) base_ += drift;
}

bool TMoviePlayer::Tick() {
  FollowSound();
  int64_t now = ClockNow();
  if (!ended_ && playing_ && length_ > 0 && now - loopOrigin_ >= length_) {
    if (repeat_) {
      if (drained_) {
        Restart(0);
        return newFrame_;
      }
      while (now - loopOrigin_ >= length_) loopOrigin_ += length_;
    } else {
      ended_ = true;
      base_ = loopOrigin_ + length_;
      sounding_ = false;
      now = base_;
    }
  }
  if (!threaded_) PumpUntil(now, 0);
  else wake_.notify_all();
  std::lock_guard<std::mutex> q(queue_);
  while (frames_.size() >= 2 && frames_[1].pts <= now) frames_.pop_front();
  if (!frames_.empty() && (frames_.front().pts <= now || current_.width == 0)) {
    std::swap(current_, frames_.front());
    frames_.pop_front();
    newFrame_ = true;
  }
  // A file that ends before its declared length ends there.
  if (!ended_ && playing_ && !repeat_ && drained_ && frames_.empty() &&
      write_.load(std::memory_order_acquire) == read_.load(std::memory_order_acquire) &&
      now >= current_.pts + dec_->FrameMs() && now * kAudioRate / 1000 >= soundEnd_) {
    ended_ = true;
    base_ = now;
    length_ = std::max<int64_t>(now - loopOrigin_, 0);
    sounding_ = false;
  }
  return newFrame_;
}

void TMoviePlayer::Worker() {
  for (;;) {
    {
      std::unique_lock<std::mutex> l(wakeLock_);
      if (stop_) return;
    }
    bool worked = false;
    {
      std::lock_guard<std::mutex> d(decode_);
      size_t queued;
      {
        std::lock_guard<std::mutex> q(queue_);
        for (TMovieFrame& f : dec_->Frames()) frames_.push_back(std::move(f));
        dec_->Frames().clear();
        queued = frames_.size();
      }
      MoveSound();
      const uint64_t ready = write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
      const bool needVideo = hasVideo_ && queued < kAheadFrames;
      const bool needAudio = hasAudio_ && int64_t(ready) < kAheadSound && dec_->Audio().empty();
      if ((needVideo || needAudio) && !dec_->Drained()) {
        worked = dec_->Step(needVideo, needAudio);
        if (dec_->Drained()) drained_ = true;
      }
    }
    if (!worked) {
      std::unique_lock<std::mutex> l(wakeLock_);
      if (stop_) return;
      wake_.wait_for(l, std::chrono::milliseconds(5));
    }
  }
}

}  // namespace kest

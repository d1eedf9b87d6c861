/*
 * Writes a short movie with FFmpeg: it opens the muxer named by the container, opens one encoder
 * for each non-empty codec name, then encodes pictures and tone samples in presentation-time
 * order, sending each encoder's packets to the muxer as they come. The header must be written
 * after every stream exists and before any packet. The trailer is written only after both encoders
 * are flushed. MakeMovie runs the same writer on a temporary file and returns the file's bytes.
 */
#include "media/moviewriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "common/types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kest {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw EKest("movie writer: " + what); }

struct TEncoder {
  AVCodecContext* ctx = nullptr;
  AVStream* stream = nullptr;
  ~TEncoder() { avcodec_free_context(&ctx); }
};

// Sends one frame, or nullptr for end of input, then writes every packet that is ready. The loop
// stops when the encoder wants more input or has nothing left, so after a nullptr send it empties
// the encoder.
void Drain(AVFormatContext* fmt, TEncoder& e, AVFrame* frame) {
  if (avcodec_send_frame(e.ctx, frame) < 0) Fail("an encoder refused its input");
  AVPacket* pkt = av_packet_alloc();
  while (avcodec_receive_packet(e.ctx, pkt) == 0) {
    // Packet times are in the encoder's time base (1/fps or 1/44100). Writing the header may
    // change the stream's time base, so they are rescaled to it.
    av_packet_rescale_ts(pkt, e.ctx->time_base, e.stream->time_base);
    pkt->stream_index = e.stream->index;
    if (av_interleaved_write_frame(fmt, pkt) < 0) {
      av_packet_free(&pkt);
      Fail("the muxer refused a packet");
    }
  }
  av_packet_free(&pkt);
}

}  // namespace

void WriteMovieFile(const TMovieSpec& spec, const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, spec.container.c_str(), path.c_str()) < 0 || !fmt)
    Fail("no muxer " + spec.container);
  // Declared before the encoders, so it is destroyed after them: the codec contexts go first, then
  // the file and the context with its streams, on return and on a throw alike.
  struct TFree {
    AVFormatContext* f;
    ~TFree() {
      if (f->pb) avio_closep(&f->pb);
      avformat_free_context(f);
    }
  } freeFmt{fmt};
  TEncoder video, audio;
  auto open = [&](TEncoder& e, const std::string& name, bool isVideo) {
    const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
    if (!c) Fail("no encoder " + name);
    e.stream = avformat_new_stream(fmt, nullptr);
    e.ctx = avcodec_alloc_context3(c);
    if (!e.stream || !e.ctx) Fail("out of memory");
    e.ctx->thread_count = 1;
    e.ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    if (isVideo) {
      e.ctx->width = spec.width;
      e.ctx->height = spec.height;
      e.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
      e.ctx->time_base = AVRational{1, spec.fps};
      e.ctx->framerate = AVRational{spec.fps, 1};
      e.ctx->gop_size = 12;
      e.ctx->max_b_frames = 0;
      e.ctx->flags |= AV_CODEC_FLAG_QSCALE;
      e.ctx->global_quality = FF_QP2LAMBDA * 2;
      e.ctx->bit_rate = 4000000;
    } else {
      e.ctx->sample_rate = 44100;
      av_channel_layout_default(&e.ctx->ch_layout, 2);
      // The encoder's first listed sample format, or S16 when it lists none. The sample loop below
      // fills only S16, S16P, FLT and FLTP.
      e.ctx->sample_fmt = c->sample_fmts ? c->sample_fmts[0] : AV_SAMPLE_FMT_S16;
      e.ctx->bit_rate = 128000;
      e.ctx->time_base = AVRational{1, 44100};
    }
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e.ctx, c, nullptr) < 0) Fail("the encoder " + name + " did not open");
    if (avcodec_parameters_from_context(e.stream->codecpar, e.ctx) < 0) Fail("stream parameters");
    e.stream->time_base = e.ctx->time_base;
  };
  if (!spec.videoCodec.empty()) open(video, spec.videoCodec, true);
  if (!spec.audioCodec.empty()) open(audio, spec.audioCodec, false);
  if (!(fmt->oformat->flags & AVFMT_NOFILE) && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    Fail("cannot write " + path);
  fmt->flags |= AVFMT_FLAG_BITEXACT;
  if (avformat_write_header(fmt, nullptr) < 0) Fail("the header was refused");

  AVFrame* frame = av_frame_alloc();
  std::vector<uint32_t> pixels(size_t(spec.width) * size_t(spec.height));
  // Tone samples per channel, from audioMs or from the pictures' duration, multiplied in 64 bits:
  // the defaults give 10 × 44100 / 25 = 17640.
  const int totalAudio = spec.audioMs >= 0 ? int(int64_t(spec.audioMs) * 44100 / 1000)
                                           : int(int64_t(spec.frames) * 44100 / spec.fps);
  int nextPicture = 0, audioDone = 0;
  SwsContext* sws = nullptr;
  // Pictures and sound in time order, so that the muxer interleaves them closely.
  while ((video.ctx && nextPicture < spec.frames) || (audio.ctx && audioDone < totalAudio)) {
    // A finished or absent stream gets 1e30, so the other always goes first. On a tie the picture
    // wins: picture 1 at 25 fps (0.04 s) comes before sample 1764 (0.04 s).
    const double vt = video.ctx && nextPicture < spec.frames ? double(nextPicture) / spec.fps : 1e30;
    const double at = audio.ctx && audioDone < totalAudio ? double(audioDone) / 44100 : 1e30;
    if (vt <= at) {
      if (spec.draw) spec.draw(nextPicture, pixels.data(), spec.width, spec.height);
      else {
        const uint32_t g = uint32_t(GreyOfFrame(nextPicture));
        std::fill(pixels.begin(), pixels.end(), 0xFF000000u | g << 16 | g << 8 | g);
      }
      av_frame_unref(frame);
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = spec.width;
      frame->height = spec.height;
      if (av_frame_get_buffer(frame, 0) < 0) Fail("out of memory");
      // On a little-endian machine a 0xAARRGGBB word lies in memory as B, G, R, A, hence BGRA
      // input with a pitch of width × 4 bytes. The context is reused because the sizes never
      // change.
      sws = sws_getCachedContext(sws, spec.width, spec.height, AV_PIX_FMT_BGRA, spec.width, spec.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                                 nullptr, nullptr);
      const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
      const int pitch[4] = {spec.width * 4, 0, 0, 0};
      sws_scale(sws, src, pitch, 0, spec.height, frame->data, frame->linesize);
      frame->pts = nextPicture++;
      Drain(fmt, video, frame);
    } else {
      // A fixed-frame-size encoder must get full frames, even at the end. With a frame size of
      // 1152 and 17640 samples, the sixteenth frame holds 360 tone samples and 792 zeros. An
      // encoder that reports size 0 gets 1024.
      const int size = audio.ctx->frame_size > 0 ? audio.ctx->frame_size : 1024;
      const int n = std::min(size, totalAudio - audioDone);
      av_frame_unref(frame);
      frame->format = audio.ctx->sample_fmt;
      frame->nb_samples = audio.ctx->frame_size > 0 ? size : n;
      av_channel_layout_copy(&frame->ch_layout, &audio.ctx->ch_layout);
      frame->sample_rate = 44100;
      if (av_frame_get_buffer(frame, 0) < 0) Fail("out of memory");
      for (int i = 0; i < frame->nb_samples; ++i) {
        const int at2 = audioDone + i;
        const double v = at2 < totalAudio ? spec.amplitude * std::sin(2 * M_PI * spec.toneHz * at2 / 44100.0) : 0;
        switch (audio.ctx->sample_fmt) {
          case AV_SAMPLE_FMT_S16:
            reinterpret_cast<int16_t*>(frame->data[0])[2 * i] = int16_t(v);
            reinterpret_cast<int16_t*>(frame->data[0])[2 * i + 1] = int16_t(v);
            break;
          case AV_SAMPLE_FMT_S16P:
            reinterpret_cast<int16_t*>(frame->data[0])[i] = int16_t(v);
            reinterpret_cast<int16_t*>(frame->data[1])[i] = int16_t(v);
            break;
          case AV_SAMPLE_FMT_FLTP:
            // Float formats take the 16-bit value divided by 32768: 12000 becomes about 0.366.
            reinterpret_cast<float*>(frame->data[0])[i] = float(v / 32768);
            reinterpret_cast<float*>(frame->data[1])[i] = float(v / 32768);
            break;
          case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(frame->data[0])[2 * i] = float(v / 32768);
            reinterpret_cast<float*>(frame->data[0])[2 * i + 1] = float(v / 32768);
            break;
          default: Fail("a sample format the writer does not make");
        }
      }
      // The pts counts samples. audioDone advances only by real samples, so the loop ends at
      // totalAudio.
      frame->pts = audioDone;
      audioDone += n;
      Drain(fmt, audio, frame);
    }
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  // A nullptr frame ends each encoder's input, and Drain writes the packets it still held.
  if (video.ctx) Drain(fmt, video, nullptr);
  if (audio.ctx) Drain(fmt, audio, nullptr);
  if (av_write_trailer(fmt) < 0) Fail("the trailer was refused");
}

std::vector<uint8_t> MakeMovie(const TMovieSpec& spec) {
  // The process id and the spec's address keep the files of concurrent processes, and of spec
  // objects alive at the same time, apart.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kest-movie-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(reinterpret_cast<uintptr_t>(&spec)) + "." + spec.container);
  WriteMovieFile(spec, path.string());
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return bytes;
}

}  // namespace kest

// Movies: decoding and converting a 640 x 480 MPEG-1 movie to the surface layout through
// our streams and decoder, against plain libavformat + libavcodec decoding of the same
// bytes from memory (no conversion); the conversion of one 4:2:0 picture by our loop
// against libswscale's fast path (the same pixels); and the per-frame copy of a picture
// into a 32-bit surface against memcpy. Items are pictures (decode) and bytes (copy).
//
// Each decode benchmark runs five times and counts its fastest run: one run is a handful
// of 45 ms iterations, which other work on a shared machine easily disturbs by a third,
// and the memory-bound conversion more than the decoding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/dibx.h"
#include "media/movie.h"
#include "media/movieitems.h"
#include "media/moviewriter.h"
#include "media/yuvrgb.h"
#include "vfs/streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace kest;

constexpr int kW = 640, kH = 480, kPictures = 50;

// Five runs, shown as their aggregates, the fastest among them.
void FastestOfFive(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

// Two seconds of a moving picture with detail everywhere (a plain field would be too easy
// to decode to tell anything).
const std::vector<uint8_t>& Movie() {
  static const std::vector<uint8_t> bytes = [] {
    TMovieSpec s;
    s.width = kW;
    s.height = kH;
    s.frames = kPictures;
    s.audioCodec = "";
    s.draw = [](int k, uint32_t* px, int w, int h) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int r = (x * 3 + k * 7) & 0xFF, g = (y * 2 + ((x ^ y) & 31)) & 0xFF;
          const int b = int(128 + 100 * std::sin((x + y + k * 9) * 0.05));
          px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    };
    return MakeMovie(s);
  }();
  return bytes;
}

struct TMem {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};
int ReadMem(void* o, uint8_t* buf, int size) {
  auto* m = static_cast<TMem*>(o);
  const size_t n = std::min(size_t(size), m->data->size() - m->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return int(n);
}
int64_t SeekMem(void* o, int64_t off, int whence) {
  auto* m = static_cast<TMem*>(o);
  if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return int64_t(m->data->size());
  if (whence == SEEK_CUR) off += int64_t(m->pos);
  else if (whence == SEEK_END) off += int64_t(m->data->size());
  if (off < 0 || off > int64_t(m->data->size())) return -1;
  m->pos = size_t(off);
  return off;
}

// The peer: libavformat and libavcodec as their own examples use them, from memory.
void BaselineRawDecode(benchmark::State& st) {
  const std::vector<uint8_t>& bytes = Movie();
  int64_t pictures = 0;
  for (auto _ : st) {
    TMem mem{&bytes};
    auto* buf = static_cast<uint8_t*>(av_malloc(65536));
    AVIOContext* io = avio_alloc_context(buf, 65536, 0, &mem, ReadMem, nullptr, SeekMem);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    avformat_open_input(&fmt, nullptr, nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[v]->codecpar);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    auto drain = [&] {
      while (avcodec_receive_frame(c, fr) == 0) {
        ++pictures;
        av_frame_unref(fr);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == v && avcodec_send_packet(c, pkt) >= 0) drain();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  st.SetItemsProcessed(pictures);
}
BENCHMARK(BaselineRawDecode)->Name("MovieDecode640x480/baseline_raw_libavcodec")->Apply(FastestOfFive);

// Ours: through a stream, decoded and converted to 32-bit pictures of the surface layout,
// with the machine's fastest paths (real-time runs) or the exact ones (headless runs).
void DecodeAndConvert(benchmark::State& st, bool exact) {
  const std::vector<uint8_t>& bytes = Movie();
  int64_t pictures = 0;
  for (auto _ : st) {
    TMovieDecoder dec(std::make_unique<TBlobStream>(bytes.data(), int64_t(bytes.size())), true, exact);
    while (dec.Step(true, false)) {
      for (TMovieFrame& f : dec.Frames()) {
        benchmark::DoNotOptimize(f.pixels.data());
        ++pictures;
        dec.Recycle(std::move(f));
      }
      dec.Frames().clear();
    }
  }
  st.SetItemsProcessed(pictures);
}
BENCHMARK_CAPTURE(DecodeAndConvert, fast, false)->Name("MovieDecode640x480/decode_and_convert")->Apply(FastestOfFive);
BENCHMARK_CAPTURE(DecodeAndConvert, exact, true)
    ->Name("MovieDecode640x480/decode_and_convert_exact")
    ->Apply(FastestOfFive);

// One 640 x 480 picture of 4:2:0 samples to 32-bit pixels.
struct TYuvFixture {
  std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kW) * kH), u = std::vector<uint8_t>(size_t(kW) * kH / 4), v = u;
  std::vector<uint32_t> out = std::vector<uint32_t>(size_t(kW) * kH + 64);
  TYuvFixture() {
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + i / kW);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = uint8_t(i * 3);
      v[i] = uint8_t(i * 5 + 17);
    }
  }
};

void BaselineSwscale(benchmark::State& st) {
  TYuvFixture f;
  SwsContext* c =
      sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {f.y.data(), f.u.data(), f.v.data(), nullptr};
  const int srcPitch[4] = {kW, kW / 2, kW / 2, 0};
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(f.out.data()), nullptr, nullptr, nullptr};
  const int dstPitch[4] = {kW * 4, 0, 0, 0};
  for (auto _ : st) {
    sws_scale(c, src, srcPitch, 0, kH, dst, dstPitch);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BaselineSwscale)->Name("MovieConvert640x480/baseline_swscale_fast");

void OwnConversion(benchmark::State& st) {
  TYuvFixture f;
  TYuvPicture p;
  p.y = f.y.data();
  p.u = f.u.data();
  p.v = f.v.data();
  p.yPitch = kW;
  p.uPitch = p.vPitch = kW / 2;
  p.width = kW;
  p.height = kH;
  for (auto _ : st) {
    YuvToBgra(p, f.out.data(), kW);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(OwnConversion)->Name("MovieConvert640x480/own_loop");

// The copy of one picture into the grabbing object's 32-bit surface, per frame.
void BaselineMemcpy(benchmark::State& st) {
  std::vector<uint32_t> a(size_t(kW) * kH, 0x11223344u), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * 4);
}
BENCHMARK(BaselineMemcpy)->Name("MovieFrameCopy640x480/baseline_memcpy");

void CopyIntoSurface(benchmark::State& st) {
  TMovieFrame f;
  f.width = kW;
  f.height = kH;
  f.pixels.assign(size_t(kW) * kH, 0x11223344u);
  TDIBX surface(kW, kH, 32);
  for (auto _ : st) {
    CopyMovieFrame(f, surface);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * 4);
}
BENCHMARK(CopyIntoSurface)->Name("MovieFrameCopy640x480/into_surface");

}  // namespace

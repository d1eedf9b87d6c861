// The YUV to 32-bit conversion of real-time movie playing: the wide loops against the plain
// reference, both against libswscale's fast unscaled conversion (the one used before, and
// still used for every other case), and the decoder's real-time pictures against a plain
// libavcodec + libswscale decode of the same movie.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <unistd.h>

#include "media/movie.h"
#include "media/moviewriter.h"
#include "media/yuvrgb.h"
#include "vfs/streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace kest {
namespace {

// A picture of random samples (extremes included), rows `pad` bytes longer than needed.
struct TPlanes {
  std::vector<uint8_t> y, u, v;
  TYuvPicture pic;
  TPlanes(int w, int h, int pad, std::mt19937& rng) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    pic.width = w;
    pic.height = h;
    pic.yPitch = w + pad;
    pic.uPitch = pic.vPitch = cw + pad;
    y.resize(size_t(pic.yPitch) * size_t(h));
    u.resize(size_t(pic.uPitch) * size_t(ch));
    v.resize(u.size());
    std::uniform_int_distribution<int> any(0, 255), edge(0, 3);
    auto sample = [&] {
      switch (edge(rng)) {
        case 0: return uint8_t(edge(rng) < 2 ? 0 : 255);
        default: return uint8_t(any(rng));
      }
    };
    for (auto& b : y) b = sample();
    for (auto& b : u) b = sample();
    for (auto& b : v) b = sample();
    pic.y = y.data();
    pic.u = u.data();
    pic.v = v.data();
  }
};

using yuvrgb::TLoop;

std::vector<uint32_t> Convert(const TYuvPicture& pic, TLoop loop) {
  std::vector<uint32_t> out(size_t(pic.width) * size_t(pic.height) + 1, 0x12345678u);  // one past: untouched
  YuvToBgra(pic, out.data(), pic.width, loop);
  return out;
}

// The same into rows `pad` pixels longer than the picture: the picture's pixels (packed) and
// whether the padding stayed untouched.
std::vector<uint32_t> ConvertPadded(const TYuvPicture& pic, int pad, TLoop loop, bool& padUntouched) {
  const size_t pitch = size_t(pic.width + pad);
  std::vector<uint32_t> wide(pitch * size_t(pic.height), 0x12345678u), out;
  YuvToBgra(pic, wide.data(), ptrdiff_t(pitch), loop);
  padUntouched = true;
  for (size_t row = 0; row < size_t(pic.height); ++row) {
    out.insert(out.end(), wide.begin() + ptrdiff_t(row * pitch), wide.begin() + ptrdiff_t(row * pitch) + pic.width);
    for (size_t x = size_t(pic.width); x < pitch; ++x) padUntouched &= wide[row * pitch + x] == 0x12345678u;
  }
  out.push_back(0x12345678u);
  return out;
}

// The wide loops this processor has.
std::vector<TLoop> WideLoops() {
  std::vector<TLoop> out;
  for (TLoop l : {TLoop::Avx2, TLoop::Avx512})
    if (l <= yuvrgb::Best()) out.push_back(l);
  return out;
}

// libswscale's conversion as the real-time path used it before (SWS_BILINEAR alone).
std::vector<uint32_t> Swscale(const TYuvPicture& pic) {
  SwsContext* c = sws_getContext(pic.width, pic.height, AV_PIX_FMT_YUV420P, pic.width, pic.height, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  // Room past the picture: its converters work in whole steps and may write beyond it.
  const size_t count = size_t(pic.width) * size_t(pic.height);
  std::vector<uint32_t> out(count + 64, 0x12345678u);
  if (!c) return out;
  const uint8_t* src[4] = {pic.y, pic.u, pic.v, nullptr};
  const int srcPitch[4] = {int(pic.yPitch), int(pic.uPitch), int(pic.vPitch), 0};
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
  const int dstPitch[4] = {pic.width * 4, 0, 0, 0};
  EXPECT_EQ(sws_scale(c, src, srcPitch, 0, pic.height, dst, dstPitch), pic.height);
  sws_freeContext(c);
  out.resize(count);
  return out;
}

// libswscale takes its SSSE3 converter for these pictures on x86; elsewhere (or on a
// processor without it) its rounding differs and only the wide loops are held to the
// reference.
bool SwscaleHasTheSameArithmetic() {
#if defined(__x86_64__)
  return (av_get_cpu_flags() & AV_CPU_FLAG_SSSE3) != 0;
#else
  return false;
#endif
}

TEST(YuvToBgra, WideLoopAndSwscaleGiveTheReferenceBytes) {
  std::mt19937 rng(34);
  struct TCase {
    int w, h, pad, outPad;
  };
  // Whole wide steps, tails of 8 to 56 pixels, narrow and odd sizes, padded rows in and
  // out, large pictures (whose output is fetched ahead) with an even and an odd height.
  // libswscale's fast path is compared where it writes every pixel (whole steps of 8 and
  // an even height): at 162 it leaves the last two columns of every row unwritten.
  const TCase cases[] = {{640, 480, 64, 0}, {200, 120, 0, 0}, {48, 6, 16, 0}, {8, 2, 0, 0},  {72, 10, 32, 0},
                         {88, 4, 16, 0},    {162, 4, 0, 0},   {170, 6, 8, 0}, {161, 3, 0, 0}, {1, 1, 0, 0},
                         {120, 2, 0, 0},    {352, 289, 8, 24}, {330, 242, 0, 6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TPlanes p(c.w, c.h, c.pad, rng);
    const std::vector<uint32_t> ref = Convert(p.pic, TLoop::Plain);
    EXPECT_EQ(ref.back(), 0x12345678u);  // nothing past the picture
    for (size_t i = 0; i + 1 < ref.size(); ++i) ASSERT_EQ(ref[i] >> 24, 0xFFu) << "pixel " << i << " unwritten";
    for (TLoop l : WideLoops()) EXPECT_EQ(Convert(p.pic, l), ref) << "loop " << int(l);
    if (c.outPad > 0) {
      for (TLoop l : {TLoop::Plain, TLoop::Avx2, TLoop::Avx512}) {
        bool padUntouched = false;
        EXPECT_EQ(ConvertPadded(p.pic, c.outPad, l, padUntouched), ref) << "loop " << int(l);
        EXPECT_TRUE(padUntouched) << "loop " << int(l);
      }
    }
    if (SwscaleHasTheSameArithmetic() && c.w % 8 == 0 && c.h % 2 == 0) {
      EXPECT_EQ(Swscale(p.pic), std::vector<uint32_t>(ref.begin(), ref.end() - 1));
    }
  }
  if (WideLoops().empty()) GTEST_SKIP() << "no AVX2: no wide loop was run";
}

TEST(YuvToBgra, EveryByteValueMapsAsSwscaleMapsIt) {
  // Every chroma pair (u the column, v the row of the chroma plane), each under four
  // luma samples that run through every value.
  TYuvPicture pic;
  pic.width = 512;
  pic.height = 512;
  std::vector<uint8_t> y(512 * 512), u(256 * 256), v(256 * 256);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 131 + i / 512);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = uint8_t(i % 256);
    v[i] = uint8_t(i / 256);
  }
  pic.y = y.data();
  pic.u = u.data();
  pic.v = v.data();
  pic.yPitch = 512;
  pic.uPitch = pic.vPitch = 256;
  const std::vector<uint32_t> ref = Convert(pic, TLoop::Plain);
  for (TLoop l : WideLoops()) EXPECT_EQ(Convert(pic, l), ref) << "loop " << int(l);
  if (SwscaleHasTheSameArithmetic()) {
    EXPECT_EQ(Swscale(pic), std::vector<uint32_t>(ref.begin(), ref.end() - 1));
  }
  // Limited range: black and white of the range, and saturation beyond it.
  auto one = [](uint8_t yy, uint8_t uu, uint8_t vv) {
    uint32_t px = 0;
    yuvrgb::RowScalar(&yy, &uu, &vv, &px, 1);
    return px;
  };
  EXPECT_EQ(one(16, 128, 128), 0xFF000000u);
  EXPECT_EQ(one(235, 128, 128), 0xFFFFFFFFu);
  EXPECT_EQ(one(0, 128, 128), 0xFF000000u);
  EXPECT_EQ(one(255, 255, 255) & 0x00FF00FFu, 0x00FF00FFu);  // red and blue saturate
}

// A movie decoded by TMovieDecoder for real-time playing against libavcodec + libswscale
// decoding the same file: the same pictures, byte for byte.
TEST(YuvToBgra, RealTimeDecoderPicturesMatchSwscale) {
  if (!SwscaleHasTheSameArithmetic()) GTEST_SKIP() << "libswscale rounds differently on this processor";
  TMovieSpec s;
  s.width = 200;  // a plain tail after the wide steps
  s.height = 120;
  s.frames = 6;
  s.audioCodec = "";
  s.draw = [](int k, uint32_t* px, int w, int h) {
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < w; ++x)
        px[size_t(yy) * size_t(w) + size_t(x)] =
            0xFF000000u | uint32_t((x * 5 + k * 40) & 0xFF) << 16 | uint32_t((yy * 3) & 0xFF) << 8 | uint32_t((x ^ yy) & 0xFF);
  };
  char path[] = "/tmp/kest_yuvrgb_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = std::string(path) + ".mpg";
  std::rename(path, file.c_str());
  WriteMovieFile(s, file);

  std::vector<std::vector<uint32_t>> expected;
  AVFormatContext* fmt = nullptr;
  ASSERT_GE(avformat_open_input(&fmt, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(vi, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, fmt->streams[vi]->codecpar);
  c->thread_count = 1;
  ASSERT_GE(avcodec_open2(c, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(c, fr) == 0) {
      TYuvPicture pic;
      pic.y = fr->data[0];
      pic.u = fr->data[1];
      pic.v = fr->data[2];
      pic.yPitch = fr->linesize[0];
      pic.uPitch = fr->linesize[1];
      pic.vPitch = fr->linesize[2];
      pic.width = fr->width;
      pic.height = fr->height;
      expected.push_back(Swscale(pic));
      av_frame_unref(fr);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vi && avcodec_send_packet(c, pkt) >= 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(c, nullptr);
  drain();
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  avformat_close_input(&fmt);
  ASSERT_EQ(expected.size(), 6u);

  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes;
  for (int ch; (ch = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(ch));
  std::fclose(f);
  std::remove(file.c_str());
  TMovieDecoder dec(std::make_unique<TBlobStream>(bytes.data(), int64_t(bytes.size())), true, false);
  size_t k = 0;
  while (dec.Step(true, false)) {
    for (TMovieFrame& m : dec.Frames()) {
      ASSERT_LT(k, expected.size());
      EXPECT_EQ(std::vector<uint32_t>(m.pixels.begin(), m.pixels.end()), expected[k]) << "picture " << k;
      ++k;
    }
    dec.Frames().clear();
  }
  EXPECT_EQ(k, expected.size());
}

}  // namespace
}  // namespace kest

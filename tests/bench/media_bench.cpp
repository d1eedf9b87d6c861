// Sound: the device's callback with 16 voices, the whole work of one period with
// resampling, and Ogg Vorbis decoding through our range streams against a raw ov_read
// loop on a memory buffer.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/kest_streams.h"
#include "media/sound.h"
#include "media/vorbis.h"
#include "media/wavefile.h"
#include "tests/support/ogg_writer.h"
#include "vfs/bigstreams.h"

namespace {

using namespace kest;
using namespace kest::testing_support;

constexpr int kPeriod = 1024;  // frames of one callback of the SDL device: 23.2 ms
constexpr int kVoices = 16;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs one period per iteration and reports the processor time of its work as a share of
// the period's 23.2 ms (processor time: the machine is shared).
template <class Fn>
void AgainstPeriod(benchmark::State& st, Fn round) {
  double busy = 0;
  for (auto _ : st) {
    const double t0 = ThreadCpuMs();
    round();
    busy += ThreadCpuMs() - t0;
  }
  if (st.iterations() > 0) st.counters["pct_of_period"] = 100.0 * busy / double(st.iterations()) / (1000.0 * kPeriod / 44100);
}

// 16 long repeating voices on the bus of a device pulled by the caller; half of them at
// 22,050 Hz and half Ogg Vorbis at 48,000 Hz, so every one is resampled.
struct TMix {
  TVirtualClock clock;
  TPulledAudioDevice device{clock};
  std::unique_ptr<TSoundSystem> sound;
  std::vector<TKestStreamHandle> streams;
  std::vector<TStereoFrame> out = std::vector<TStereoFrame>(kPeriod);
  TMix() {
    sound = std::make_unique<TSoundSystem>(device, clock, TSoundSettings{}, TKestStreams::Callbacks());
    const std::vector<int16_t> wav = Sine(22050 * 10, 2, 22050, 440, 3000);
    const std::vector<int16_t> ogg = Sine(48000 * 10, 2, 48000, 660, 3000);
    const std::vector<uint8_t> oggFile = EncodeOggVorbis(ogg.data(), 48000 * 10, 2, 48000, 0.3f);
    for (int i = 0; i < kVoices; ++i) {
      std::vector<uint8_t> bytes =
          i % 2 ? oggFile : MakeWaveFile(PcmFormat(2, 22050, 16), wav.data(), wav.size() * 2);
      streams.push_back(TKestStreams::Open(std::make_unique<TMemoryStream>(std::move(bytes))));
      const int32_t h = sound->Library().kestOggmanAdd(streams.back(), i % 2 == 1);
      sound->Library().kestOggSetAutoRepeat(h, true);
      sound->Library().kestOggSetVol(h, -100 * i);
      sound->Library().kestOggSetPan(h, 500 * (i - 8));
      sound->Library().kestOggPlay(h);
    }
  }
  ~TMix() {
    sound.reset();
    for (auto h : streams) TKestStreams::Close(h);
  }
};

// The real-time part: what the device's thread does in one callback (the rings filled).
void Mixer_callback_16_voices(benchmark::State& st) {
  TMix m;
  // Prepare is left out of the share: it is the decoder's work, on its own thread.
  double busy = 0;
  for (auto _ : st) {
    const double t0 = ThreadCpuMs();
    m.sound->Bus().Render(m.out.data(), kPeriod);
    busy += ThreadCpuMs() - t0;
    st.PauseTiming();
    m.sound->Bus().Prepare(kPeriod);
    st.ResumeTiming();
  }
  st.counters["pct_of_period"] = 100.0 * busy / double(st.iterations()) / (1000.0 * kPeriod / 44100);
}
BENCHMARK(Mixer_callback_16_voices)->Name("Mixer/callback_16_voices");

// All the work of one period: decoding, resampling and mixing 16 voices.
void Mixer_period_16_voices_resampled(benchmark::State& st) {
  TMix m;
  AgainstPeriod(st, [&] {
    m.sound->Bus().Prepare(kPeriod);
    m.sound->Bus().Render(m.out.data(), kPeriod);
  });
}
BENCHMARK(Mixer_period_16_voices_resampled)->Name("Mixer/period_16_voices_resampled");

// The floor: copying the 16 voices' frames of one period.
void Mixer_baseline_copy(benchmark::State& st) {
  std::vector<TStereoFrame> src(size_t(kVoices) * kPeriod, TStereoFrame{3, 4}), dst(src.size());
  AgainstPeriod(st, [&] {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(TStereoFrame));
    benchmark::DoNotOptimize(dst.data());
  });
}
BENCHMARK(Mixer_baseline_copy)->Name("Mixer/baseline_copy_16_voices");

// ---- Ogg Vorbis decoding ----

struct TOggFile {
  std::vector<uint8_t> bytes;
  std::string path;
  TOggFile() {
    const std::vector<int16_t> s = Sine(44100 * 20, 2, 44100, 523, 12000);
    bytes = EncodeOggVorbis(s.data(), 44100 * 20, 2, 44100, 0.4f);
    path = (std::filesystem::temp_directory_path() / ("kestbench_" + std::to_string(getpid()) + ".ogg")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TOggFile() { std::filesystem::remove(path); }
};
TOggFile& Ogg() {
  static TOggFile f;
  return f;
}

struct TMem {
  const uint8_t* p;
  size_t n, at;
};
size_t MemRead(void* dst, size_t size, size_t nmemb, void* src) {
  auto* m = static_cast<TMem*>(src);
  size_t k = std::min(size * nmemb, m->n - m->at);
  std::memcpy(dst, m->p + m->at, k);
  m->at += k;
  return k / size;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<TMem*>(src);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->at) : int64_t(m->n);
  if (base + off < 0 || base + off > int64_t(m->n)) return -1;
  m->at = size_t(base + off);
  return 0;
}
long MemTell(void* src) { return long(static_cast<TMem*>(src)->at); }

// The peer: libvorbisfile's own loop over a buffer in memory.
void OggDecode_baseline(benchmark::State& st) {
  std::vector<char> pcm(4096 * 4);
  int64_t frames = 0;
  for (auto _ : st) {
    TMem m{Ogg().bytes.data(), Ogg().bytes.size(), 0};
    OggVorbis_File vf;
    ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{MemRead, MemSeek, nullptr, MemTell});
    int link;
    for (long k; (k = ov_read(&vf, pcm.data(), int(pcm.size()), 0, 2, 1, &link)) > 0;) frames += k / 4;
    ov_clear(&vf);
  }
  st.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(OggDecode_baseline)->Name("OggDecode/baseline_ov_read_memory")->Unit(benchmark::kMillisecond);

// Ours: the source reads the title's file through the library's stream call-backs (and
// their lock) and a range stream, as a title's music is read.
void OggDecode_through_range_streams(benchmark::State& st) {
  std::vector<int16_t> pcm(4096 * 2);
  int64_t frames = 0;
  for (auto _ : st) {
    const TKestStreamHandle h = TKestStreams::Open(std::make_unique<TFileRangeStream>(Ogg().path, -1, 0));
    {
      TVorbisSource v(std::make_unique<TCallbackStream>(TKestStreams::Callbacks(), h));
      for (int64_t k; (k = v.Read(pcm.data(), 4096)) > 0;) frames += k;
    }
    TKestStreams::Close(h);
  }
  st.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(OggDecode_through_range_streams)->Name("OggDecode/through_range_streams")->Unit(benchmark::kMillisecond);

}  // namespace

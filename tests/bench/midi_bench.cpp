// MIDI music: the built-in synthesiser rendering one device period (1,024 frames) of a dense
// 16-channel song inside the bus's pull, with the sequencer ticking, as a share of the
// period and against copying the period's sound of 16 voices; the sequencer's tick against
// reading the bytes it sends; reading a large file against a plain pass over its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "media/midiplayv.h"
#include "media/midisynth.h"
#include "media/midiv.h"
#include "platform/clock.h"

namespace {

using namespace kest;

constexpr int kPeriod = 1024;  // one callback of the SDL device: 23.2 ms

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// 16 channels, each its own instrument, two notes on every channel renewed every 250 ms,
// controllers moving, for `seconds`: with the releases ringing, 60 to 90 voices at once.
std::vector<uint8_t> DenseSong(int seconds) {
  TMidiFileWriter w(0, 96);  // 120 a minute: 96 ticks are 500 ms
  for (int c = 0; c < 16; ++c) {
    w.Program(0, c, c == 9 ? 0 : c * 8);
    w.Control(0, c, 7, 100);
  }
  for (int beat = 0; beat < seconds * 4; ++beat) {
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 2; ++k) w.NoteOn(0, c, 48 + c + 4 * k + beat % 5, 90);
    for (int c = 0; c < 16; ++c) w.Control(0, c, 11, 80 + beat % 40);
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 2; ++k) w.NoteOff(c == 0 && k == 0 ? 48 : 0, c, 48 + c + 4 * k + beat % 5);
  }
  w.EndOfTrack(0);
  return w.Finish();
}

struct TSynthRig {
  std::unique_ptr<TSynthMidiOut> synth;
  std::unique_ptr<TMidiInput> input;
  std::unique_ptr<TSingleMidiDevice> devices;
  std::unique_ptr<TMidiPlayV> seq;
  std::vector<int32_t> acc = std::vector<int32_t>(size_t(kPeriod) * 2);
  bool ok = false;
  TSynthRig() {
    synth = std::make_unique<TSynthMidiOut>(SoundFontCandidates(), nullptr);
    input = std::make_unique<TMidiInput>(synth.get());
    devices = std::make_unique<TSingleMidiDevice>("synth", synth.get());
    seq = std::make_unique<TMidiPlayV>(input->Clock(), devices.get(), TMidiPlayV::TDrive::Caller);
    input->SetTicker(seq.get());
    const std::vector<uint8_t> song = DenseSong(20);
    seq->LoadSong(song.data(), song.size());
    seq->SetRepeat(true);
    seq->OpenOutput(-1);
    ok = seq->IsOpen();
    seq->SendSystemOn();
    seq->PlayFromTime(0);
    for (int i = 0; i < 40; ++i) Period();  // into the song: the voices sound
  }
  void Period() {
    std::memset(acc.data(), 0, acc.size() * sizeof(int32_t));
    input->MixInto(acc.data(), kPeriod);
  }
};

void MidiSynth_period_16_channels(benchmark::State& st) {
  TSynthRig r;
  if (!r.ok) {
    st.SkipWithError("no General MIDI soundfont installed");
    return;
  }
  double busy = 0, voices = 0;
  for (auto _ : st) {
    const double t0 = ThreadCpuMs();
    r.Period();
    busy += ThreadCpuMs() - t0;
    voices += r.synth->ActiveVoices();
    benchmark::DoNotOptimize(r.acc.data());
  }
  if (st.iterations() > 0) st.counters["voices"] = voices / double(st.iterations());
  // The goal: under 10 % of the period (processor time: the machine is shared).
  if (st.iterations() > 0) st.counters["pct_of_period"] = 100.0 * busy / double(st.iterations()) / (1000.0 * kPeriod / 44100);
}
BENCHMARK(MidiSynth_period_16_channels)->Name("MidiSynth/period_1024_frames_16_channels");

// What the bus does at least for 16 voices in a period: copy their frames.
void MidiSynth_baseline_copy(benchmark::State& st) {
  std::vector<int16_t> voices(size_t(kPeriod) * 2 * 16, 100);
  std::vector<int32_t> acc(size_t(kPeriod) * 2);
  for (auto _ : st) {
    for (int v = 0; v < 16; ++v) {
      const int16_t* s = voices.data() + size_t(v) * kPeriod * 2;
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += s[i];
    }
    benchmark::DoNotOptimize(acc.data());
  }
}
BENCHMARK(MidiSynth_baseline_copy)->Name("MidiSynth/baseline_mix_16_voices");

// A port that only counts what it is sent.
struct TCountingOut : TMidiOut {
  uint64_t bytes = 0;
  bool open = false;
  bool Open() override { return open = true; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  void Send(const uint8_t*, size_t n) override { bytes += n; }
  void Reset() override {}
};

// Ticks of 10 ms through the dense song (about 6 events a tick on average, 100 at once
// on the beats).
void MidiTick_tick(benchmark::State& st) {
  TVirtualClock clock;
  TCountingOut port;
  TSingleMidiDevice devices("count", &port);
  TMidiPlayV seq(clock, &devices, TMidiPlayV::TDrive::Caller);
  const std::vector<uint8_t> song = DenseSong(60);
  seq.LoadSong(song.data(), song.size());
  seq.SetRepeat(true);
  seq.OpenOutput(-1);
  seq.PlayFromTime(0);
  for (auto _ : st) {
    clock.Advance(10);
    seq.Tick();
  }
  benchmark::DoNotOptimize(port.bytes);
}
BENCHMARK(MidiTick_tick)->Name("MidiTick/tick_10ms_dense_song");

// The least a tick must do: step over the same events' times and bytes.
void MidiTick_baseline(benchmark::State& st) {
  TMidiV song;
  const std::vector<uint8_t> file = DenseSong(60);
  song.Load(file.data(), file.size());
  const auto& ev = song.Events();
  size_t i = 0;
  int32_t pos = 0;
  uint64_t sum = 0;
  for (auto _ : st) {
    pos += 10;
    while (i < ev.size() && ev[i].time < pos) {
      const uint8_t* b = song.Bytes(ev[i]);
      for (uint32_t k = 0; k < ev[i].size; ++k) sum += b[k];
      ++i;
    }
    if (i >= ev.size()) {
      i = 0;
      pos = 0;
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(MidiTick_baseline)->Name("MidiTick/baseline_step_over_events");

// Reading a file of about a megabyte (some 190,000 events).
void MidiLoad_parse(benchmark::State& st) {
  const std::vector<uint8_t> file = DenseSong(700);
  TMidiV song;
  for (auto _ : st) {
    song.Load(file.data(), file.size());
    benchmark::DoNotOptimize(song.Count());
  }
  st.counters["events"] = double(song.Count());
  st.counters["bytes"] = double(file.size());
}
BENCHMARK(MidiLoad_parse)->Name("MidiLoad/parse_1MB")->Unit(benchmark::kMillisecond);

void MidiLoad_baseline(benchmark::State& st) {
  const std::vector<uint8_t> file = DenseSong(700);
  for (auto _ : st) {
    // A pass that looks at every byte and keeps what it finds, as a reader must.
    std::vector<uint8_t> copy;
    copy.reserve(file.size());
    for (uint8_t b : file)
      if (b != 0xFE) copy.push_back(b);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(MidiLoad_baseline)->Name("MidiLoad/baseline_byte_pass")->Unit(benchmark::kMillisecond);

}  // namespace

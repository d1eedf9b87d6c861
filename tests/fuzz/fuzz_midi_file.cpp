// Any bytes read as a standard MIDI file give a song whose events lie in time order with
// their bytes inside the song; the sequencer plays it to a recording port, positioned,
// repeating and stopped, without reading outside it.
#include <cstdint>
#include <cstdlib>

#include "media/midiplayv.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  TVirtualClock clock;
  TRecordingMidiOut port(clock);
  TSingleMidiDevice devices("recorder", &port);
  TMidiPlayV seq(clock, &devices, TMidiPlayV::TDrive::Caller);
  seq.LoadSong(data, size);
  int32_t last = 0;
  size_t bytes = 0;
  for (const TMidiMsgEvent& e : seq.Events()) {
    if (e.time < last || e.size == 0) std::abort();
    last = e.time;
    bytes += e.size;
  }
  if (bytes > size * 2 + 16 || seq.SongLength() != last) std::abort();
  seq.OpenOutput(-1);
  seq.SetRepeat(size & 1);
  seq.PlayFromTime(seq.SongLength() / 2);
  for (int i = 0; i < 300; ++i) {
    clock.Advance(i % 7 == 0 ? 2000 : 10);
    seq.Tick();
    if (i == 150) seq.SetControllerScale(7, 40);
  }
  seq.StopPlaying();
  for (const auto& m : port.Take())
    if (!m.bytes.empty() && m.bytes[0] < 0x80) std::abort();
  return 0;
}

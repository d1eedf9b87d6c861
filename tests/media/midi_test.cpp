// MIDI music: the file reader (events, types, times, damaged files), the sequencer on a
// recording port ticked by hand on a virtual clock (times, positioning, repeat, pause,
// volume, silencing), and the manager and built-in synthesiser on the headless sound path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/midiitems.h"
#include "media/midiplayv.h"
#include "media/midisynth.h"
#include "media/midiv.h"
#include "tests/media/media_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace kest;
using Bytes = std::vector<uint8_t>;
using kest::testing_support::TMediaRig;

struct TLoaded : TMidiV {
  explicit TLoaded(const std::vector<uint8_t>& file) { Load(file.data(), file.size()); }
  std::vector<uint8_t> Data(int i) const {
    const TMidiMsgEvent& e = Events()[size_t(i)];
    return std::vector<uint8_t>(Bytes(e), Bytes(e) + e.size);
  }
  std::vector<int32_t> Times() const {
    std::vector<int32_t> t;
    for (const auto& e : Events()) t.push_back(e.time);
    return t;
  }
  std::vector<int> Types() const {
    std::vector<int> t;
    for (const auto& e : Events()) t.push_back(e.type);
    return t;
  }
};

// The parts of the file reading that matter to what is sent: running status (after channel
// and meta events, across tracks), the types, and the order of events of one tick.
TEST(MidiFile, ReadsEventsTheirTypesAndTheirOrder) {
  TMidiFileWriter w(1, 96);
  w.Track();
  w.NoteOn(0, 0, 60, 100);
  w.Event(0, {62, 90});     // running status after a channel event: 90 3E 5A
  w.Event(10, {62, 0});     // note on with velocity 0: a note off
  w.Meta(0, 0x03, {'a'});   // track name
  w.Event(5, {0x01, 0x00});  // running status after a meta event: FF 01 00 (a text of none)
  w.SysEx(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});  // the GS reset
  w.SysEx(0, {0x2F, 0xF7});  // typed as an end of track, but not one
  w.Event(0, {0xB0, 200, 300 & 0xFF});  // data bytes beyond 127 are held to 127
  w.EndOfTrack(0);
  w.Track();
  w.Event(0, {0x91, 70, 80});
  w.Event(10, {70, 0});  // the running status of this track
  w.EndOfTrack(0);
  const TLoaded s(w.Finish());
  ASSERT_EQ(s.Count(), 12);
  EXPECT_EQ(s.Format(), 1);
  EXPECT_EQ(s.TrackCount(), 2);
  EXPECT_EQ(s.Division(), 96);
  // Tick 0: the first track's events, then the second's; tick 10: the same.
  // (The system-exclusive event whose second byte is 2F is typed as an end of track but
  // does not end its track.)
  EXPECT_EQ(s.Types(), (std::vector<int>{ME_NOTEON, ME_NOTEON, ME_NOTEON, ME_NOTEOFF, ME_SEQNUMBER + 3, ME_NOTEOFF,
                                         ME_ENDOFTRACK, ME_SEQNUMBER + 1, ME_GSRESET, ME_ENDOFTRACK, ME_CONTROL,
                                         ME_ENDOFTRACK}));
  EXPECT_EQ(s.Data(2), (Bytes{0x91, 70, 80}));
  EXPECT_EQ(s.Data(5), (Bytes{0x91, 70, 0}));
  EXPECT_EQ(s.Data(7), (Bytes{0xFF, 0x01}));
  EXPECT_EQ(s.Events()[9].kind, MK_SYSEX);
  EXPECT_EQ(s.Data(10), (Bytes{0xB0, 127, 44}));
  EXPECT_EQ(s.Events()[10].track, 0);
  EXPECT_EQ(s.Events()[6].track, 1);
}

TEST(MidiFile, DamagedFilesReadWhatTheyHoldAndNoMore) {
  auto song = [](auto build) {
    TMidiFileWriter w(1, 96);
    build(w);
    return TLoaded(w.Finish()).Count();
  };
  struct Case {
    const char* what;
    Bytes file;
    int events;
  };
  TMidiFileWriter good(0, 96);
  good.NoteOn(0, 0, 60, 100);
  good.EndOfTrack(10);
  Bytes noHeader = good.Finish();
  noHeader[0] = 'X';
  // Four bytes that are no "MTrk" make a track of nothing; the next is read after them.
  Bytes badTag = good.Finish(2);
  badTag.insert(badTag.begin() + 14, {'J', 'U', 'N', 'K'});
  Bytes divisionZero = good.Finish();
  divisionZero[13] = 0;
  const std::vector<Case> cases = {
      {"no MThd: an empty song", noHeader, 0},
      {"an unmatched MTrk empties only its track", badTag, 2},
      {"division 0: an empty song", divisionZero, 0},
      {"a file that ends inside an event ends the track",
       [] {
         TMidiFileWriter w(0, 96);
         w.NoteOn(0, 0, 60, 100);
         w.Raw({0x00, 0x90, 0x3C});
         return w.Finish();
       }(),
       1},
      {"a meta length beyond the file ends the track", [] {
         TMidiFileWriter w(0, 96);
         w.NoteOn(0, 0, 60, 100);
         w.Raw({0x00, 0xFF, 0x01, 0x7F, 'a'});
         return w.Finish();
       }(), 1},
      {"a delta that never ends ends the track", [] {
         TMidiFileWriter w(0, 96);
         w.NoteOn(0, 0, 60, 100);
         w.Raw({0x80, 0x80});
         return w.Finish();
       }(), 1},
      {"a data byte before any status is dropped", [] {
         TMidiFileWriter w(0, 96);
         w.Raw({0x00, 0x3C, 0x00, 0x90, 0x3C, 0x40});
         w.EndOfTrack();
         return w.Finish();
       }(), 2},
      {"more tracks counted than there are", [] {
         TMidiFileWriter w(0, 96);
         w.NoteOn(0, 0, 60, 100);
         w.EndOfTrack();
         return w.Finish(60000);
       }(), 2},
      {"a long text (a length of two bytes)", [] {
         TMidiFileWriter w(0, 96);
         w.Meta(0, 0x01, Bytes(300, 'a'));
         w.EndOfTrack();
         return w.Finish();
       }(), 2},
      {"an empty system-exclusive event", [] {
         TMidiFileWriter w(0, 96);
         w.SysEx(0, {});
         w.EndOfTrack();
         return w.Finish();
       }(), 2},
      {"no end of track: the file's end ends it", [] {
         TMidiFileWriter w(0, 96);
         w.NoteOn(0, 0, 60, 100);
         w.NoteOff(5, 0, 60);
         return w.Finish();
       }(), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(TLoaded(c.file).Count(), c.events) << c.what;
  EXPECT_EQ(song([](TMidiFileWriter&) {}), 0);
  for (size_t cut = 0; cut < good.Finish().size(); ++cut) {
    Bytes b = good.Finish();
    b.resize(cut);
    TLoaded s(b);
    EXPECT_LE(s.Count(), 2);
  }
}

// Times: each interval at the tempo that held at its start; a tempo of 0 is ignored; the
// sum is rounded half to even as a whole, with the milliseconds a tick as single precision.
TEST(MidiFile, TimesFollowTheTempoInForceAndRoundHalfToEven) {
  TMidiFileWriter w(1, 96);
  w.Track();
  w.Tempo(192, 250000);  // at 1000 ms
  w.Tempo(192, 1000000);  // at 1000 + 192 x 2.6041667 = 1500 ms
  w.Tempo(96, 0);         // at 2500 ms: ignored
  w.EndOfTrack(96);       // at 3500 ms
  w.Track();
  for (int i = 0; i < 5; ++i) w.NoteOn(i == 0 ? 0 : 96, 0, 60, 100);  // ticks 0, 96, 192, 288, 384
  w.EndOfTrack(0);
  const TLoaded s(w.Finish());
  EXPECT_EQ(s.Times(), (std::vector<int32_t>{0, 500, 1000, 1000, 1250, 1500, 1500, 1500, 2500, 3500}));
  EXPECT_EQ(s.SongLength(), 3500);

  // Division 3 at 1,500 us: half a millisecond a tick. Ticks 1, 3, 4, 5 give 0.5 -> 0,
  // 1.0 -> 1, 1.5 -> 2, 2.5 -> 2 (rounding each interval on its own would give 0, 1, 1, 2).
  TMidiFileWriter h(0, 3);
  h.Tempo(0, 1500);
  h.NoteOn(1, 0, 60, 1);
  h.NoteOn(2, 0, 60, 1);
  h.NoteOn(1, 0, 60, 1);
  h.NoteOn(1, 0, 60, 1);
  EXPECT_EQ(TLoaded(h.Finish()).Times(), (std::vector<int32_t>{0, 0, 1, 2, 2}));

  // SMPTE time: 25 frames a second of 40 ticks, one tick a millisecond.
  TMidiFileWriter smpte(0, (0x100 - 25) << 8 | 40);
  smpte.NoteOn(0, 0, 60, 1);
  smpte.NoteOn(1234, 0, 60, 1);
  EXPECT_EQ(TLoaded(smpte.Finish()).Times(), (std::vector<int32_t>{0, 1234}));
}

// ---- the sequencer ----

struct TSeqRig {
  TVirtualClock clock;
  TRecordingMidiOut port{clock};
  TSingleMidiDevice devices{"recorder", &port};
  TMidiPlayV seq{clock, &devices, TMidiPlayV::TDrive::Caller};

  explicit TSeqRig(const Bytes& file) {
    seq.LoadSong(file.data(), file.size());
    seq.OpenOutput(-1);
    port.Take();
  }
  // Ticks every 10 ms until the clock reads `ms`.
  void RunTo(uint32_t ms) {
    while (clock.NowMs() + 10 <= ms) {
      clock.Advance(10);
      seq.Tick();
    }
  }
};

// (time, status, first data byte) of each message; a reset reads (time, 0, 0).
std::vector<std::tuple<uint32_t, int, int>> Summary(const std::vector<TRecordingMidiOut::TMessage>& got) {
  std::vector<std::tuple<uint32_t, int, int>> out;
  for (const auto& m : got) out.emplace_back(m.ms, m.bytes.empty() ? 0 : m.bytes[0], m.bytes.size() > 1 ? m.bytes[1] : 0);
  return out;
}

bool SixteenChannels(const std::vector<TRecordingMidiOut::TMessage>& got, size_t at, int controller) {
  for (int c = 0; c < 16; ++c) {
    if (at + size_t(c) >= got.size()) return false;
    if (got[at + size_t(c)].bytes != Bytes{uint8_t(0xB0 | c), uint8_t(controller), 0}) return false;
  }
  return true;
}

Bytes TwoTempoSong() {
  TMidiFileWriter w(1, 96);
  w.Track();
  w.Tempo(192, 250000);
  w.Tempo(192, 1000000);
  w.EndOfTrack(192);  // 3500 ms
  w.Track();
  w.Program(0, 0, 5);
  w.NoteOn(96, 0, 60, 100);   // 500 ms
  w.NoteOn(192, 0, 62, 100);  // tick 288: 1250 ms
  w.NoteOn(192, 0, 64, 100);  // tick 480: 2500 ms
  w.EndOfTrack(0);
  return w.Finish();
}

TEST(MidiSequencer, SendsEachEventAtTheFirstTickPastItsTime) {
  TSeqRig r(TwoTempoSong());
  r.seq.PlayFromTime(0);
  r.RunTo(4000);
  // The tick that first passes an event's time sends it: 10 ms past the program change
  // at 0, then 510, 1260 and 2510. The end of track is never sent.
  EXPECT_EQ(Summary(r.port.Take()), (std::vector<std::tuple<uint32_t, int, int>>{
                                        {10, 0xC0, 5}, {510, 0x90, 60}, {1260, 0x90, 62}, {2510, 0x90, 64}}));
  EXPECT_TRUE(r.seq.Playing());
  EXPECT_TRUE(r.seq.AtEnd());
  EXPECT_EQ(r.seq.SongLength(), 3500);
  // A tick held up for long moves the song on by a second at most.
  TSeqRig late(TwoTempoSong());
  late.seq.PlayFromTime(0);
  late.clock.Advance(3000);
  late.seq.Tick();
  EXPECT_EQ(late.seq.PlayPosition(), 1000);
  EXPECT_EQ(late.port.Take().size(), 2u);  // the program change and the note at 500
}

TEST(MidiSequencer, RepeatSilencesAndStartsOverAtTheFirstEvent) {
  TMidiFileWriter w(0, 96);
  w.Control(0, 0, 64, 127);
  w.NoteOn(0, 0, 60, 100);
  w.NoteOff(96, 0, 60);  // 500
  w.EndOfTrack(96);      // 1000
  const Bytes file = w.Finish();
  TSeqRig r(file);
  r.seq.SetRepeat(true);
  r.seq.PlayFromTime(0);
  r.RunTo(1100);
  const auto got = r.port.Take();
  // 10: the pedal and the note; 510: the note off; 1010: silence, and the position goes
  // back to the first event's time, so the next tick starts the song again.
  ASSERT_EQ(got.size(), 3u + 16 + 2);
  EXPECT_EQ(got[2].ms, 510u);
  EXPECT_EQ(got[3].ms, 1010u);
  EXPECT_TRUE(SixteenChannels(got, 3, 123));
  EXPECT_EQ(got[19].bytes, (Bytes{0xB0, 64, 127}));
  EXPECT_EQ(got[20].bytes, (Bytes{0x90, 60, 100}));
  EXPECT_EQ(got[20].ms, 1020u);
  EXPECT_FALSE(r.seq.AtEnd());
  // Without repeat the song ends there and the tick stays idle.
  TSeqRig once(file);
  once.seq.PlayFromTime(0);
  once.RunTo(3000);
  EXPECT_EQ(once.port.Take().size(), 3u);
  EXPECT_TRUE(once.seq.AtEnd());
  EXPECT_TRUE(once.seq.Playing());
}

TEST(MidiSequencer, StopSilencesEveryChannelAndPlayFromTimeGoesOnWithoutNotes) {
  TSeqRig r(TwoTempoSong());
  r.seq.PlayFromTime(0);
  r.RunTo(700);
  r.port.Take();
  const int32_t at = r.seq.PlayPosition();
  EXPECT_EQ(at, 700);
  r.seq.StopPlaying();
  auto got = r.port.Take();
  ASSERT_EQ(got.size(), 32u);
  EXPECT_TRUE(SixteenChannels(got, 0, 123));  // all notes off
  EXPECT_TRUE(SixteenChannels(got, 16, 120));  // all sound off (the sustain pedal too)
  r.RunTo(1500);
  EXPECT_TRUE(r.port.Take().empty());
  EXPECT_EQ(r.seq.PlayPosition(), 700);
  // Resuming at 700: the event before the first later one (the note at 500) is the target;
  // it lies behind the next event, so the song starts over and sends the program change
  // (not the notes) up to it. The position is the time of the last event passed (0), so
  // the note comes 500 ms later.
  r.seq.PlayFromTime(at);
  got = r.port.Take();
  ASSERT_EQ(got.size(), 17u);
  EXPECT_TRUE(SixteenChannels(got, 0, 123));
  EXPECT_EQ(got[16].bytes, (Bytes{0xC0, 5}));
  EXPECT_EQ(r.seq.PlayPosition(), 0);
  r.RunTo(2010);
  EXPECT_EQ(Summary(r.port.Take()), (std::vector<std::tuple<uint32_t, int, int>>{{2010, 0x90, 60}}));
  // Beyond the song: from the start.
  r.seq.PlayFromTime(100000);
  r.port.Take();
  EXPECT_EQ(r.seq.PlayPosition(), 0);
  // Closing silences the port and resets it.
  r.seq.CloseOutput();
  got = r.port.Take();
  ASSERT_EQ(got.size(), 17u);
  EXPECT_TRUE(SixteenChannels(got, 0, 120));
  EXPECT_TRUE(got[16].bytes.empty());
  EXPECT_FALSE(r.port.IsOpen());
}

TEST(MidiSequencer, TheVolumeScalesChannelVolumes) {
  TMidiFileWriter w(0, 96);
  w.Control(0, 3, 7, 100);
  w.EndOfTrack(96);
  TSeqRig r(w.Finish());
  r.seq.SetControllerScale(7, 50);
  EXPECT_TRUE(r.port.Take().empty());  // not playing: only kept
  r.seq.PlayFromTime(0);
  r.RunTo(20);
  EXPECT_EQ(r.port.Take()[0].bytes, (Bytes{0xB3, 7, 50}));  // the file's 100 at 50 %
  r.seq.SetControllerScale(7, 50);
  const auto got = r.port.Take();
  ASSERT_EQ(got.size(), 16u);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(got[size_t(c)].bytes, (Bytes{uint8_t(0xB0 | c), 7, uint8_t(c == 3 ? 50 : 63)}));
  r.seq.SetControllerScale(7, 300);  // held to 127
  EXPECT_EQ(r.port.Take()[0].bytes, (Bytes{0xB0, 7, 127}));
}

TEST(MidiSequencer, TheOwnTimerThreadPlaysInRealTime) {
  TSteadyClock clock;
  TRecordingMidiOut port{clock};
  TSingleMidiDevice devices{"recorder", &port};
  TMidiFileWriter w(0, 96);
  w.NoteOn(0, 0, 60, 100);
  w.NoteOn(6, 0, 62, 100);  // 31 ms
  w.EndOfTrack(0);
  const Bytes file = w.Finish();
  TMidiPlayV seq(clock, &devices, TMidiPlayV::TDrive::OwnThread);
  seq.LoadSong(file.data(), file.size());
  seq.OpenOutput(-1);
  const uint32_t t0 = clock.NowMs();
  seq.PlayFromTime(0);
  for (int i = 0; i < 1000 && !seq.AtEnd(); ++i) clock.WaitMs(5);
  EXPECT_TRUE(seq.AtEnd());
  seq.StopPlaying();
  const auto got = port.Take();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1].bytes, (Bytes{0x90, 62, 100}));
  // The position moves only with the clock: the note at 31 ms never goes out sooner.
  EXPECT_GE(got[1].ms - t0, 31u);
}

// ---- the manager and the synthesiser on the headless sound path ----

struct TMidiRig : TMediaRig {
  TRecordingMidiOut* port = nullptr;
  TMidiManager* midi = nullptr;
  explicit TMidiRig(bool recorder) {
    if (recorder) {
      auto rec = std::make_unique<TRecordingMidiOut>(clock);
      port = rec.get();
      struct TOwning : TSingleMidiDevice {
        std::unique_ptr<TRecordingMidiOut> p;
        explicit TOwning(std::unique_ptr<TRecordingMidiOut> q) : TSingleMidiDevice("recorder", q.get()), p(std::move(q)) {}
      };
      auto m = std::make_unique<TMidiManager>(media->Env(), std::make_unique<TOwning>(std::move(rec)));
      midi = m.get();
      media->SetMidi(std::move(m));
    } else {
      midi = media->MidiManager();
    }
  }
};

Bytes Melody() {
  // Eighth notes every 500 ms at 120 a minute (division 96): 0, 500, 1000; the end at 1250.
  TMidiFileWriter w(0, 96);
  w.Program(0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    w.NoteOn(i == 0 ? 0 : 48, 0, 60 + 4 * i, 110);
    w.NoteOff(48, 0, 60 + 4 * i);
  }
  w.EndOfTrack(0);
  return w.Finish();
}

TEST(MidiManager, ItemsPlayPauseResumeAndFollowTheSoundSwitch) {
  TMidiRig r(true);
  r.Put("m.mid", Melody());
  EXPECT_EQ(TMediaManagers::SoundKind("M.MID"), TMediaManagers::TKind::Midi);
  TDMediaItem* item = r.media->ManagerFor(TMediaManagers::TKind::Midi)->Add("m.mid");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->IsMidi());
  EXPECT_EQ(item->GetLength(), 1250);
  item->SetVolume(-5000);
  item->Play();
  auto got = r.port->Take();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));  // system on first
  ASSERT_EQ(got.size(), 17u);  // and the volume: 127 at 50 % on every channel
  EXPECT_EQ(got[1].bytes, (Bytes{0xB0, 7, 63}));
  r.Step(40);  // 600 ms: the last tick was at 590 ms of sound
  EXPECT_TRUE(item->IsPlaying());
  EXPECT_EQ(item->GetPosition(), 590);
  got = r.port->Take();
  ASSERT_EQ(got.size(), 4u);  // program, note on, note off, note on
  EXPECT_EQ(got[3].bytes, (Bytes{0x90, 64, 110}));
  EXPECT_EQ(got[3].ms, 525u);  // the tick at 510 ms of sound, made in the step that ends at 525
  // Sound off: paused where it was, silenced; on again: it goes on from there.
  r.media->SetActive(false);
  EXPECT_FALSE(item->IsPlaying());
  got = r.port->Take();
  ASSERT_EQ(got.size(), 32u);
  r.Step(20);
  EXPECT_TRUE(r.port->Take().empty());
  r.media->SetActive(true);
  EXPECT_TRUE(item->IsPlaying());
  r.port->Take();
  r.Step(100);
  EXPECT_TRUE(item->IsEnd());
  // Ports: the mapper and the device; an index beyond the list selects the last.
  EXPECT_EQ(r.midi->PortCount(), 2);
  EXPECT_EQ(r.midi->PortName(0), kMidiMapperName);
  EXPECT_EQ(r.midi->PortName(7), kMidiMapperName);
  r.midi->SetPortIndex(99);
  EXPECT_EQ(r.midi->GetPort(), 1);
  r.midi->SetPort(kMidiMapperName);
  EXPECT_EQ(r.midi->GetPort(), 0);
  r.midi->SetPort("none such");
  EXPECT_EQ(r.midi->GetPort(), 0);
  r.midi->Remove(item);
  EXPECT_EQ(r.midi->LoadedItem(), nullptr);
}

// The built-in synthesiser, rendered in the bus's pull: silence until the first note's
// tick, sound after, the same to the sample on every run.
TEST(MidiManager, TheBuiltInSynthesiserSoundsFromTheNotesTickAndRepeatsExactly) {
  if (FindSoundFont(SoundFontCandidates()).empty()) GTEST_SKIP() << "no General MIDI soundfont installed";
  TMidiFileWriter w(0, 96);
  w.Program(0, 0, 0);
  w.NoteOn(48, 0, 69, 120);  // 250 ms
  w.NoteOff(96, 0, 69);       // 750 ms
  w.EndOfTrack(96);
  const Bytes file = w.Finish();
  std::vector<TStereoFrame> first;
  for (int run = 0; run < 2; ++run) {
    TMidiRig r(false);
    r.Put("a.mid", file);
    TDMediaItem* item = r.midi->Add("a.mid");
    ASSERT_NE(item, nullptr);
    r.Step(2);
    item->Play();  // at 30 ms of sound: 1323 frames
    r.Step(80);
    ASSERT_TRUE(r.midi->Synth()->Loaded());
    const auto& out = r.Out();
    // Started at 30 ms of sound, the note (at 250) goes out at the tick at 290 ms, whose
    // position is 260: frame 12789.
    for (size_t i = 0; i < 12789; ++i) ASSERT_EQ(out[i], TStereoFrame{}) << i;
    double e = 0;
    for (size_t i = 12789; i < 12789 + 4410; ++i) e += double(out[i].l) * out[i].l;
    EXPECT_GT(std::sqrt(e / 4410), 300.0);
    if (run == 0) first = out;
    else EXPECT_TRUE(first == out);
    // Stopping sends every sound off: a moment later only the room's echo is left.
    item->Pause();
    r.Step(10);
    const size_t end = r.Out().size();
    double tail = 0;
    for (size_t i = end - 441; i < end; ++i) tail += double(r.Out()[i].l) * r.Out()[i].l;
    EXPECT_LT(std::sqrt(tail / 441), 20.0);
  }
}

TEST(MidiManager, WithoutASoundfontMusicIsSilentTellsItOnceAndStillEnds) {
  TMediaRig rig;
  auto m = std::make_unique<TMidiManager>(rig.media->Env(), nullptr, std::vector<std::string>{"/nonexistent/x.sf2"});
  TMidiManager* midi = m.get();
  rig.media->SetMidi(std::move(m));
  rig.Put("m.mid", Melody());
  TDMediaItem* a = midi->Add("m.mid");
  TDMediaItem* b = midi->Add("m.mid");
  a->Play();
  b->Play();
  rig.Step(120);
  EXPECT_TRUE(b->IsEnd());
  EXPECT_EQ(std::count_if(rig.notes.begin(), rig.notes.end(),
                          [](const std::string& n) { return n.find("soundfont") != std::string::npos; }),
            1);
  for (const TStereoFrame& f : rig.Out()) ASSERT_EQ(f, TStereoFrame{});
}

}  // namespace

namespace {

// The fuzz target's seeds, made by the writer (KEST_WRITE_FUZZ_SEEDS=1 writes them): each
// form the reader knows, short.
TEST(MidiFile, FuzzSeedsReadWhole) {
  TMidiFileWriter smpte(0, (0x100 - 30) << 8 | 4);
  smpte.Meta(0, 0x03, {'s'});
  smpte.NoteOn(0, 9, 36, 100);
  smpte.Event(30, {36, 0});
  smpte.EndOfTrack(30);
  TMidiFileWriter mixed(1, 480);
  mixed.Track();
  mixed.Tempo(0, 400000);
  mixed.Meta(0, 0x58, {4, 2, 24, 8});
  mixed.SysEx(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  mixed.EndOfTrack(1920);
  mixed.Track();
  mixed.Control(0, 1, 7, 90);
  mixed.Program(0, 1, 48);
  mixed.Event(0, {0xE1, 0x00, 0x40});
  mixed.NoteOn(240, 1, 67, 80);
  mixed.Event(0, {71, 80});
  mixed.Event(480, {67, 0});
  mixed.Event(0, {71, 0});
  mixed.EndOfTrack(0);
  const std::pair<const char*, Bytes> seeds[] = {
      {"two_tempos", TwoTempoSong()}, {"melody", Melody()}, {"smpte", smpte.Finish()}, {"mixed", mixed.Finish()}};
  for (const auto& [name, file] : seeds) {
    EXPECT_GT(TLoaded(file).Count(), 3) << name;
    if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
      const fs::path dir = fs::path(KEST_SOURCE_DIR) / "tests/fuzz/seeds/fuzz_midi_file";
      fs::create_directories(dir);
      std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
  }
}

}  // namespace

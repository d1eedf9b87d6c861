// Standard MIDI files: the reader, which turns a whole file into one list of events in time
// order with their times in milliseconds, and a small writer (the tests' fixtures, the fuzz
// seeds and the demo's music).
//
// The reader takes any bytes: every count and length is held to what the file still has, a
// file that ends inside an event ends that track there, data bytes of channel messages are
// held to 0 ... 127, a tempo of 0 is ignored, and a file it cannot make sense of reads as
// a song without events.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kest {

// What an event is, from its first bytes.
enum TMidiEventType : uint8_t {
  ME_OTHER = 0,
  ME_NOTEON = 1,        // 0x9n with a velocity above 0
  ME_NOTEOFF = 2,       // 0x8n, or 0x9n with velocity 0
  ME_POLYPRESSURE = 3,  // 0xAn
  ME_CONTROL = 4,       // 0xBn
  ME_PROGRAM = 5,       // 0xCn
  ME_CHANPRESSURE = 6,  // 0xDn
  ME_PITCHBEND = 7,     // 0xEn
  ME_GSRESET = 8,       // exactly F0 41 10 42 12 40 00 7F 00 41 F7
  ME_TEMPO = 9,         // FF 51
  ME_SEQNUMBER = 10,    // FF 00 ... FF 07: 10 ... 17
  ME_ENDOFTRACK = 18,   // FF 2F
  ME_META52 = 19,       // FF 52
  ME_TIMESIG = 20,      // FF 58
  ME_KEYSIG = 21,       // FF 59
};

enum TMidiEventKind : uint8_t { MK_CHANNEL = 0, MK_SYSEX = 1, MK_META = 2 };

struct TMidiMsgEvent {
  int32_t tick = 0;   // absolute position in ticks
  int32_t time = 0;   // absolute position in milliseconds
  int32_t delta = 0;  // ticks since the previous event of its track
  int32_t seq = 0;    // every event of the file counted in reading order from 0
  uint32_t at = 0;    // its bytes in the song's byte pool: the status byte and the data
  uint32_t size = 0;  //   (a meta event: FF, its type, its data; a system-exclusive one: its
                      //   status and data, without the stored length)
  uint8_t kind = MK_CHANNEL;
  uint8_t type = ME_OTHER;
  int32_t track = 0;
};

// The tempo a song starts with: 500,000 microseconds a quarter note.
inline constexpr int32_t kMidiDefaultTempo = 500000;

class TMidiV {
 public:
  // Larger files read as empty: music files are a few hundred kilobytes, and the events
  // of a file can take some 20 times its size.
  static constexpr size_t kMaxFileBytes = size_t(8) << 20;

  // Reads a whole file (replacing what was loaded). Never raises.
  void Load(const uint8_t* data, size_t size);
  void Clear();

  const std::vector<TMidiMsgEvent>& Events() const { return events_; }
  int32_t Count() const { return int32_t(events_.size()); }
  const uint8_t* Bytes(const TMidiMsgEvent& e) const { return bytes_.data() + e.at; }
  int32_t Division() const { return division_; }
  int32_t TrackCount() const { return tracks_; }
  int32_t Format() const { return format_; }
  // The time of the last event in milliseconds (0 without events).
  int32_t SongLength() const { return length_; }

 protected:
  std::vector<TMidiMsgEvent> events_;
  std::vector<uint8_t> bytes_;
  int32_t division_ = 0;
  int32_t tracks_ = 0;
  int32_t format_ = 0;
  int32_t length_ = 0;
};

// The type of an event from its bytes (kind 0, 1 or 2); see TMidiEventType.
uint8_t MidiEventType(const uint8_t* data, size_t size);

// Writes standard MIDI files, one track after another.
class TMidiFileWriter {
 public:
  // format 0 or 1; division: ticks a quarter note.
  explicit TMidiFileWriter(int format = 1, int division = 480) : format_(format), division_(division) {}

  // Starts a new track ("MTrk" and its length, which End fills in).
  void Track();
  // An event `delta` ticks after the previous one of the track: its bytes as they stand
  // (a status byte, or data bytes only for a running status).
  void Event(uint32_t delta, std::initializer_list<uint8_t> bytes);
  void Event(uint32_t delta, const std::vector<uint8_t>& bytes);
  void NoteOn(uint32_t delta, int ch, int key, int velocity) { Event(delta, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(velocity)}); }
  void NoteOff(uint32_t delta, int ch, int key) { Event(delta, {uint8_t(0x80 | ch), uint8_t(key), 0}); }
  void Control(uint32_t delta, int ch, int ctl, int value) { Event(delta, {uint8_t(0xB0 | ch), uint8_t(ctl), uint8_t(value)}); }
  void Program(uint32_t delta, int ch, int program) { Event(delta, {uint8_t(0xC0 | ch), uint8_t(program)}); }
  // FF type, its length as a variable-length quantity, its data.
  void Meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& data);
  void Tempo(uint32_t delta, uint32_t microsPerQuarter);
  // F0, the length of the rest, the rest (which should end with F7).
  void SysEx(uint32_t delta, const std::vector<uint8_t>& rest);
  void EndOfTrack(uint32_t delta = 0) { Meta(delta, 0x2F, {}); }
  // Raw bytes into the current track (damaged files).
  void Raw(const std::vector<uint8_t>& bytes);

  // The file: the header and every track (the track count is the tracks started unless
  // `trackCount` says otherwise).
  std::vector<uint8_t> Finish(int trackCount = -1);

  static void PutVlq(std::vector<uint8_t>& out, uint32_t v);

 private:
  int format_, division_;
  std::vector<std::vector<uint8_t>> tracks_;
};

}  // namespace kest

#include "media/midiv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest {

namespace {

// Reads big-endian numbers and variable-length quantities, never past the end.
struct TReader {
  const uint8_t* p;
  size_t size;
  size_t pos = 0;

  size_t Left() const { return size - pos; }
  bool Has(size_t n) const { return Left() >= n; }
  uint32_t Be(int n) {  // callers check Has(n) first
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[pos++];
    return v;
  }
  // At most four bytes (28 bits), as the file format allows; false when the file ends
  // inside the quantity.
  bool Vlq(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (!Has(1)) return false;
      const uint8_t b = p[pos++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    // A fifth byte would be needed: the quantity is damaged. What was read stands, the
    // reading goes on after it.
    return true;
  }
};

constexpr uint8_t kGsReset[11] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

uint8_t MetaType(uint8_t b) {
  if (b <= 0x07) return uint8_t(ME_SEQNUMBER + b);
  switch (b) {
    case 0x51: return ME_TEMPO;
    case 0x2F: return ME_ENDOFTRACK;
    case 0x52: return ME_META52;
    case 0x58: return ME_TIMESIG;
    case 0x59: return ME_KEYSIG;
    default: return ME_OTHER;
  }
}

}  // namespace

uint8_t MidiEventType(const uint8_t* data, size_t size) {
  if (size == 0) return ME_OTHER;
  const uint8_t s = data[0];
  if (s >= 0xF0) {
    if (size == sizeof kGsReset && std::memcmp(data, kGsReset, size) == 0) return ME_GSRESET;
    // The second byte tells, whatever the status; an event of one byte has none.
    return size >= 2 ? MetaType(data[1]) : uint8_t(ME_OTHER);
  }
  switch (s & 0xF0) {
    case 0x90: return size >= 3 && data[2] > 0 ? ME_NOTEON : ME_NOTEOFF;
    case 0x80: return ME_NOTEOFF;
    case 0xA0: return ME_POLYPRESSURE;
    case 0xB0: return ME_CONTROL;
    case 0xC0: return ME_PROGRAM;
    case 0xD0: return ME_CHANPRESSURE;
    case 0xE0: return ME_PITCHBEND;
    default: return ME_OTHER;
  }
}

void TMidiV::Clear() {
  events_.clear();
  bytes_.clear();
  division_ = tracks_ = format_ = length_ = 0;
}

void TMidiV::Load(const uint8_t* data, size_t size) {
  Clear();
  if (!data || size > kMaxFileBytes) return;
  TReader r{data, size};
  if (!r.Has(14) || std::memcmp(data, "MThd", 4) != 0) return;
  r.pos = 4;
  r.Be(4);  // the header's length: the three fields below follow it at once
  format_ = int32_t(r.Be(2));
  tracks_ = int32_t(r.Be(2));
  const uint32_t division = r.Be(2);
  division_ = int32_t(int16_t(uint16_t(division)));

  uint8_t status = 0;  // the previous event's, of any kind and across tracks; 0 none yet
  int32_t seq = 0;
  for (int32_t t = 0; t < tracks_ && r.Has(4); ++t) {
    const bool tagged = std::memcmp(data + r.pos, "MTrk", 4) == 0;
    r.pos += 4;
    if (!tagged) continue;  // this track adds nothing; the next one is read from here
    if (!r.Has(4)) break;
    if (r.Be(4) == 0) continue;
    int64_t tick = 0;
    // Events until the end of the track (a real FF 2F) or of the file: an event the file
    // ends inside is dropped and ends the track.
    for (;;) {
      uint32_t delta = 0;
      if (!r.Vlq(delta) || !r.Has(1)) break;
      tick += delta;
      uint8_t b = data[r.pos];
      if (b & 0x80) {
        status = b;
        ++r.pos;
      } else if (status == 0) {
        ++r.pos;  // a data byte with no status to reuse: dropped
        continue;
      }
      const size_t start = bytes_.size();
      bool ok = true;
      bool end = false;
      uint8_t kind = MK_CHANNEL;
      if (status < 0xF0) {
        const int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        if (!r.Has(size_t(n))) break;
        bytes_.push_back(status);
        for (int i = 0; i < n; ++i) bytes_.push_back(std::min<uint8_t>(data[r.pos++], 0x7F));
      } else if (status == 0xFF) {
        kind = MK_META;
        uint32_t len = 0;
        if (!r.Has(1)) break;
        const uint8_t type = data[r.pos++];
        ok = r.Vlq(len) && r.Has(len);
        if (ok) {
          bytes_.push_back(0xFF);
          bytes_.push_back(type);
          bytes_.insert(bytes_.end(), data + r.pos, data + r.pos + len);
          r.pos += len;
          end = type == 0x2F;
        }
      } else {
        kind = MK_SYSEX;
        uint32_t len = 0;
        ok = r.Vlq(len) && r.Has(len);
        if (ok) {
          bytes_.push_back(status);
          bytes_.insert(bytes_.end(), data + r.pos, data + r.pos + len);
          r.pos += len;
        }
      }
      if (!ok) {
        bytes_.resize(start);
        break;
      }
      TMidiMsgEvent e;
      e.tick = int32_t(std::min<int64_t>(tick, INT32_MAX));
      e.delta = int32_t(delta);
      e.seq = seq++;
      e.at = uint32_t(start);
      e.size = uint32_t(bytes_.size() - start);
      e.kind = kind;
      e.type = MidiEventType(bytes_.data() + start, e.size);
      e.track = t;
      events_.push_back(e);
      if (end) break;
    }
  }

  // One list in time order; events of the same tick keep the order they were read in.
  std::sort(events_.begin(), events_.end(),
            [](const TMidiMsgEvent& a, const TMidiMsgEvent& b) { return a.tick != b.tick ? a.tick < b.tick : a.seq < b.seq; });

  // Milliseconds. A division of 0 gives no times to go by: the song is empty. A negative
  // division counts frames of SMPTE time: its high byte is minus the frames a second (29
  // standing for 29.97), its low byte the ticks a frame; the tempo then plays no part.
  float smpteMs = 0;
  if (division_ == 0) {
    Clear();
    return;
  }
  if (division_ < 0) {
    const int fps = -int(int8_t(uint8_t(uint16_t(division) >> 8)));
    const int perFrame = int(division & 0xFF);
    if (fps <= 0 || perFrame == 0) {
      Clear();
      return;
    }
    const long double rate = (fps == 29 ? 29.97L : (long double)fps) * perFrame;
    smpteMs = float(1000.0L / rate);
  }
  int32_t tempo = kMidiDefaultTempo;
  int64_t t = 0;
  int32_t prev = 0;
  for (TMidiMsgEvent& e : events_) {
    // m is held as a single-precision number; the sum is rounded half to even as a whole.
    const float m = division_ > 0 ? float((long double)tempo / 1000.0L / (long double)division_) : smpteMs;
    const long double sum = (long double)t + (long double)(e.tick - prev) * (long double)m;
    t = sum >= (long double)INT32_MAX ? INT32_MAX : int64_t(std::nearbyint(sum));
    prev = e.tick;
    e.time = int32_t(t);
    if (e.kind == MK_META && e.type == ME_TEMPO && e.size == 5) {
      const uint8_t* b = bytes_.data() + e.at + 2;
      const int32_t v = int32_t(b[0]) << 16 | int32_t(b[1]) << 8 | b[2];
      if (v > 0) tempo = v;  // a tempo of 0 would stop time: it is ignored
    }
  }
  length_ = events_.empty() ? 0 : events_.back().time;
}

// ---- the writer ----

void TMidiFileWriter::PutVlq(std::vector<uint8_t>& out, uint32_t v) {
  v &= 0x0FFFFFFF;
  uint8_t b[4];
  int n = 0;
  b[n++] = uint8_t(v & 0x7F);
  while (v >>= 7) b[n++] = uint8_t(0x80 | (v & 0x7F));
  while (n) out.push_back(b[--n]);
}

void TMidiFileWriter::Track() { tracks_.emplace_back(); }

void TMidiFileWriter::Event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
  Event(delta, std::vector<uint8_t>(bytes));
}

void TMidiFileWriter::Event(uint32_t delta, const std::vector<uint8_t>& bytes) {
  if (tracks_.empty()) Track();
  PutVlq(tracks_.back(), delta);
  tracks_.back().insert(tracks_.back().end(), bytes.begin(), bytes.end());
}

void TMidiFileWriter::Meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b{0xFF, type};
  PutVlq(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  Event(delta, b);
}

void TMidiFileWriter::Tempo(uint32_t delta, uint32_t us) {
  Meta(delta, 0x51, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
}

void TMidiFileWriter::SysEx(uint32_t delta, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> b{0xF0};
  PutVlq(b, uint32_t(rest.size()));
  b.insert(b.end(), rest.begin(), rest.end());
  Event(delta, b);
}

void TMidiFileWriter::Raw(const std::vector<uint8_t>& bytes) {
  if (tracks_.empty()) Track();
  tracks_.back().insert(tracks_.back().end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> TMidiFileWriter::Finish(int trackCount) {
  std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  auto be16 = [&](uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  be16(uint32_t(format_));
  be16(uint32_t(trackCount < 0 ? int(tracks_.size()) : trackCount));
  be16(uint32_t(division_));
  for (const auto& t : tracks_) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    const uint32_t n = uint32_t(t.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

}  // namespace kest

/*
 * Finds a General MIDI soundfont, runs FluidSynth as an output port and mixes its sound into the
 * bus. Senders queue each message in a ring as one record: a two-byte little-endian length, then
 * the bytes. The rendering thread drains the ring, applies each record to the synthesiser and then
 * renders. The synthesiser pointer is published with a release store only after it is fully
 * loaded. MixInto splits its frames at 441-frame boundaries so the sequencer ticks exactly before
 * the right frame, and the frame count it advances drives the sample clock.
 */
#include "media/midisynth.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <cstdlib>

#include "media/midiplayv.h"

namespace kest {

std::vector<std::string> SoundFontCandidates() {
  std::vector<std::string> c;
  // An empty variable is skipped, so only the system paths are tried.
  if (const char* env = std::getenv("KEST_SOUNDFONT"); env && *env) c.emplace_back(env);
  for (const char* f : {"default-GM.sf2", "TimGM6mb.sf2", "FluidR3_GM.sf2"})
    c.push_back(std::string("/usr/share/sounds/sf2/") + f);
  return c;
}

std::string FindSoundFont(const std::vector<std::string>& candidates) {
  for (const std::string& f : candidates)
    if (!f.empty() && ::access(f.c_str(), R_OK) == 0) return f;
  return std::string();
}

namespace {
// FluidSynth tells its own troubles on stderr; the player tells the one that matters.
void QuietFluid() {
  // The function-local static runs the lambda once per process, so the log handlers are cleared on
  // the first attempt only.
  static const bool done = [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, nullptr, nullptr);
    return true;
  }();
  (void)done;
}
}  // namespace

TSynthMidiOut::TSynthMidiOut(std::vector<std::string> soundFonts, std::function<void(const std::string&)> note)
    : fonts_(std::move(soundFonts)), note_(std::move(note)) {
  record_.reserve(kMaxMessage + 2);
  message_.resize(kMaxMessage);
  left_.resize(kRenderFrames);
  right_.resize(kRenderFrames);
}

TSynthMidiOut::~TSynthMidiOut() {
  if (auto* s = static_cast<fluid_synth_t*>(synth_.load())) delete_fluid_synth(s);
  if (settings_) delete_fluid_settings(static_cast<fluid_settings_t*>(settings_));
}

bool TSynthMidiOut::Open() {
  // A reopen after Close reuses the loaded synthesiser without loading again.
  if (Loaded()) {
    open_ = true;
    return true;
  }
  // After one failure every later open returns false at once, so the note is given only once.
  if (failed_) return false;
  QuietFluid();
  const std::string font = FindSoundFont(fonts_);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_synth_t* synth = nullptr;
  if (settings) {
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    // Only the rendering thread calls it.
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setnum(settings, "synth.gain", 0.4);
    synth = new_fluid_synth(settings);
  }
  // Any failure frees what was made and leaves synth_ null, so RenderInto goes on dropping what is
  // queued.
  if (!synth || font.empty() || fluid_synth_sfload(synth, font.c_str(), 1) < 0) {
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
    failed_ = true;
    if (note_) {
      std::string where;
      for (const std::string& f : fonts_) where += (where.empty() ? "" : ", ") + f;
      note_("no General MIDI soundfont could be loaded (looked for " + where + "): MIDI music is silent");
    }
    return false;
  }
  settings_ = settings;
  loadedFont_ = font;
  synth_.store(synth, std::memory_order_release);
  open_ = true;
  return true;
}

int TSynthMidiOut::ActiveVoices() const {
  auto* s = static_cast<fluid_synth_t*>(synth_.load(std::memory_order_acquire));
  return s ? fluid_synth_get_active_voice_count(s) : 0;
}

void TSynthMidiOut::Close() { open_ = false; }

void TSynthMidiOut::Queue(const uint8_t* data, size_t size) {
  // The renderer's buffer holds kMaxMessage bytes, so longer messages are counted and dropped
  // here.
  if (size > kMaxMessage) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::mutex> g(senders_);
  // The header and its bytes are written together or not at all, so a record is never split; a
  // 3-byte note needs 5 free bytes.
  if (queue_.Free() < size + 2) {
    dropped_.fetch_add(1, std::memory_order_relaxed);  // nobody renders: nothing to hear
    return;
  }
  // For example, 300 bytes gives the header 0x2C, 0x01.
  record_.assign({uint8_t(size), uint8_t(size >> 8)});
  record_.insert(record_.end(), data, data + size);
  queue_.Write(record_.data(), record_.size());
}

void TSynthMidiOut::Send(const uint8_t* data, size_t size) {
  if (!IsOpen() || !data || size == 0) return;
  Queue(data, size);
}

void TSynthMidiOut::Reset() {
  if (!Loaded()) return;
  // Checks Loaded rather than IsOpen, so a closed port still queues it; Apply reads length zero as
  // all sounds off on every channel.
  Queue(nullptr, 0);  // a record of no bytes
}

void TSynthMidiOut::Apply(void* s, const uint8_t* m, size_t n) {
  auto* synth = static_cast<fluid_synth_t*>(s);
  if (n == 0) {
    fluid_synth_all_sounds_off(synth, -1);
    return;
  }
  const int st = m[0], ch = st & 0x0F;
  // Missing data bytes read as 0, and each byte is masked to seven bits.
  auto d = [&](size_t i) { return i < n ? int(m[i] & 0x7F) : 0; };
  switch (st & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, d(1)); break;
    case 0x90:
      if (d(2) > 0) fluid_synth_noteon(synth, ch, d(1), d(2));
      else fluid_synth_noteoff(synth, ch, d(1));
      break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, d(1), d(2)); break;
    case 0xB0: fluid_synth_cc(synth, ch, d(1), d(2)); break;
    case 0xC0: fluid_synth_program_change(synth, ch, d(1)); break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, d(1)); break;
    // LSB then MSB make 14 bits: 00 40 gives 8192, the centre.
    case 0xE0: fluid_synth_pitch_bend(synth, ch, d(1) | d(2) << 7); break;
    default:
      // System exclusive: the synthesiser takes the bytes between F0 and F7.
      if (st == 0xF0 && n >= 2) {
        size_t len = n - 1;
        // A trailing F7 is left out; without one, everything after F0 is passed.
        if (m[n - 1] == 0xF7) --len;
        fluid_synth_sysex(synth, reinterpret_cast<const char*>(m + 1), int(len), nullptr, nullptr, nullptr, 0);
      }
      break;
  }
}

bool TSynthMidiOut::RenderInto(int32_t* acc, int frames) {
  void* synth = synth_.load(std::memory_order_acquire);
  if (!synth) {
    // Nothing to play on: what was sent is dropped.
    queue_.Consume(queue_.Available());
    return false;
  }
  uint8_t head[2];
  while (queue_.Available() >= 2) {
    queue_.Read(head, 2);
    const size_t n = size_t(head[0]) | size_t(head[1]) << 8;
    queue_.Read(message_.data(), n);  // written with its header as one record
    Apply(synth, message_.data(), n);
  }
  auto* s = static_cast<fluid_synth_t*>(synth);
  while (frames > 0) {
    const int n = frames < kRenderFrames ? frames : kRenderFrames;
    fluid_synth_write_float(s, n, left_.data(), 0, 1, right_.data(), 0, 1);
    for (int i = 0; i < n; ++i) {
      // Own rounding, no dither: the same sound on every run.
      auto conv = [](float x) {
        // Clamping to ±4 limits each sample to ±131068.
        x = x < -4.0f ? -4.0f : x > 4.0f ? 4.0f : x;
        const float v = x * 32767.0f;
        // Rounds half away from zero: 0.25 gives 8191.75, which becomes 8192.
        return int32_t(v < 0 ? v - 0.5f : v + 0.5f);
      };
      acc[2 * i] += conv(left_[size_t(i)]);
      acc[2 * i + 1] += conv(right_[size_t(i)]);
    }
    acc += 2 * n;
    frames -= n;
  }
  return true;
}

bool TMidiInput::MixInto(int32_t* acc, int frames) {
  bool any = false;
  while (frames > 0) {
    const uint64_t f = frames_.load(std::memory_order_relaxed);
    // The offset within the current 10 ms tick; at 0 the sequencer ticks before that frame is
    // rendered.
    const int into = int(f % kTickFrames);
    if (into == 0 && ticker_) ticker_->Tick();
    // Never crosses a tick boundary: with 100 frames into a tick and 1000 asked, 341 are rendered
    // first.
    const int n = std::min(frames, kTickFrames - into);
    if (synth_ && synth_->RenderInto(acc, n)) any = true;
    // Advanced even with no synthesiser, and only after mixing, so the sample clock counts frames
    // already rendered.
    frames_.store(f + uint64_t(n), std::memory_order_release);
    acc += 2 * n;
    frames -= n;
  }
  return any;
}

}  // namespace kest

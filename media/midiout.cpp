/*
 * Keeps what a test port is sent: each message, or a reset as an empty message, is stored with the
 * clock's time under a lock, and Take hands the store over and empties it.
 */
#include "media/midiout.h"

#include "platform/clock.h"

namespace kest {

void TRecordingMidiOut::Send(const uint8_t* data, size_t size) {
  if (!open_) return;
  std::lock_guard<std::mutex> g(lock_);
  got_.push_back({clock_.NowMs(), std::vector<uint8_t>(data, data + size)});
}

void TRecordingMidiOut::Reset() {
  if (!open_) return;
  std::lock_guard<std::mutex> g(lock_);
  got_.push_back({clock_.NowMs(), {}});
}

std::vector<TRecordingMidiOut::TMessage> TRecordingMidiOut::Take() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TMessage> out;
  out.swap(got_);
  return out;
}

}  // namespace kest

/*
 * Records the sound output to a WAVE file and renders audio paced by a clock. TWaveRecorder writes
 * a size-0 header on Open, then takes frames two ways: Push puts them into a ring that a writer
 * thread drains every kDrainMs, and Write appends them directly after draining the ring, so
 * earlier pushed frames stay ahead. Close stops and joins the thread, drains what is left and
 * rewrites the header with the data size. TAudioDevice owns the recorder and publishes it through
 * an atomic pointer; TClockRenderer makes as many frames as the elapsed clock time calls for,
 * passing each chunk through the mute ramp and the recorder.
 */
#include "platform/audio.h"

#include <cerrno>
#include <cstring>

#include "common/riffwave.h"

namespace kest {

namespace {
bool WriteFrames(FILE* f, const TStereoFrame* frames, size_t n) {
  static_assert(sizeof(TStereoFrame) == 4);
  if (n == 0) return true;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // On little-endian hosts the frames' memory already matches the file's 16-bit little-endian
  // samples; elsewhere each sample is written byte by byte.
  return std::fwrite(frames, sizeof(TStereoFrame), n, f) == n;
#else
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b[4] = {uint8_t(frames[i].l), uint8_t(uint16_t(frames[i].l) >> 8), uint8_t(frames[i].r),
                          uint8_t(uint16_t(frames[i].r) >> 8)};
    if (std::fwrite(b, 1, 4, f) != 4) return false;
  }
  return true;
#endif
}
}  // namespace

TWaveRecorder::~TWaveRecorder() {
  // Closing here joins the writer thread and finishes the header, discarding any error text.
  if (file_) Close(nullptr);
}

bool TWaveRecorder::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    if (error) *error = "the sound cannot be written to " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  // The ring exists only once opened, so Push before Open returns at once.
  ring_ = std::make_unique<TSpscRing<TStereoFrame>>(kRingFrames);
  drain_.resize(8192);
  const auto h = WaveHeader(kAudioChannels, kAudioRate, 16, 0);
  // The size-0 header reserves its place for Close to rewrite; a failed write only sets failed_,
  // reported at Close.
  failed_ = std::fwrite(h.data(), 1, h.size(), file_) != h.size();
  stop_ = false;
  // The thread starts last, once file, ring and buffer exist; it gets lock_ only when this guard
  // is released.
  writer_ = std::thread([this] { Writer(); });
  return true;
}

void TWaveRecorder::Writer() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    // Wakes every kDrainMs or when Close sets stop_, draining while it holds lock_.
    wake_.wait_for(g, std::chrono::milliseconds(kDrainMs), [this] { return stop_; });
    DrainLocked();
  }
}

void TWaveRecorder::Push(const TStereoFrame* frames, size_t n) {
  if (!ring_) return;
  const size_t put = ring_->Write(frames, n);
  // Push never blocks: frames that do not fit in the ring are dropped and counted in lost_, which
  // makes Close fail.
  if (put < n) lost_.fetch_add(n - put, std::memory_order_relaxed);
}

void TWaveRecorder::DrainLocked() {
  if (!file_ || !ring_) return;
  for (size_t got; (got = ring_->Read(drain_.data(), drain_.size())) > 0;) {
    if (!WriteFrames(file_, drain_.data(), got)) failed_ = true;
    written_ += got;
  }
}

void TWaveRecorder::Drain() {
  std::lock_guard<std::mutex> g(lock_);
  DrainLocked();
}

void TWaveRecorder::Write(const TStereoFrame* frames, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  if (!file_) return;
  // Ring frames go first so they keep their place before these.
  DrainLocked();
  if (!WriteFrames(file_, frames, n)) failed_ = true;
  written_ += n;
}

bool TWaveRecorder::Close(std::string* error) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // stop_ is set under the lock so the writer's wait predicate cannot miss it.
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> g(lock_);
  // A second Close finds no file and returns only whether no write failed.
  if (!file_) return !failed_;
  DrainLocked();
  // The data size is frames times 4 bytes: 44100 frames give 176400.
  const auto h = WaveHeader(kAudioChannels, kAudioRate, 16, written_.load() * sizeof(TStereoFrame));
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size()) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_) {
    if (error) *error = "the sound could not be written whole to " + path_;
    return false;
  }
  // Dropped frames also fail the close, after the file is complete.
  if (Lost() > 0) {
    if (error) *error = std::to_string(Lost()) + " frames sent to the device were not recorded in " + path_;
    return false;
  }
  return true;
}

TAudioDevice::~TAudioDevice() = default;

bool TAudioDevice::RecordTo(const std::string& path, std::string* error) {
  // An earlier recording is finished first, its errors ignored.
  if (owned_) FinishRecording(nullptr);
  auto r = std::make_unique<TWaveRecorder>();
  if (!r->Open(path, error)) return false;
  owned_ = std::move(r);
  // The release store publishes the recorder only after Open has set it up.
  recorder_.store(owned_.get(), std::memory_order_release);
  return true;
}

bool TAudioDevice::FinishRecording(std::string* error) {
  if (!owned_) return true;
  // The recorder is unpublished before Close and the reset destroy it.
  recorder_.store(nullptr, std::memory_order_release);
  Quiesce();
  const bool ok = owned_->Close(error);
  owned_.reset();
  return ok;
}

TClockRenderer::TClockRenderer(TClock& clock) : clock_(clock), lastMs_(clock.NowMs()) {
  buffer_.resize(kChunkFrames);
}

void TMuteRamp::Apply(TStereoFrame* out, int frames) {
  // Gain moves one step per frame toward 0 or kRampFrames, so muting fades over kRampFrames
  // frames.
  const int target = Muted() ? 0 : kRampFrames;
  // Unmuted at full gain, samples are left untouched.
  if (gain_ == kRampFrames && target == kRampFrames) return;
  for (int i = 0; i < frames; ++i) {
    if (gain_ < target) ++gain_;
    else if (gain_ > target) --gain_;
    // The int32 product cannot overflow; at half of kRampFrames, a sample of 1000 becomes 500.
    out[i].l = int16_t(int32_t(out[i].l) * gain_ / kRampFrames);
    out[i].r = int16_t(int32_t(out[i].r) * gain_ / kRampFrames);
  }
}

uint64_t TClockRenderer::RenderDue(TAudioSource* source, bool prepare, TWaveRecorder* recorder, TMuteRamp* mute) {
  const uint32_t now = clock_.NowMs();
  // Unsigned subtraction steps correctly across a wrap: last 4294967290 and now 4 give 10.
  elapsedMs_ += uint32_t(now - lastMs_);  // a 32-bit tick counter may wrap
  lastMs_ = now;
  // Due frames come from the total elapsed time compared with the total rendered, so each call
  // makes up exactly the shortfall.
  const uint64_t due = AudioFramesAfterMs(elapsedMs_);
  const uint64_t before = rendered_;
  while (rendered_ < due) {
    // Chunks never pass kChunkFrames, the size of buffer_.
    const int n = int(due - rendered_ < uint64_t(kChunkFrames) ? due - rendered_ : uint64_t(kChunkFrames));
    if (source) {
      if (prepare) source->Prepare(n);
      source->Render(buffer_.data(), n);
    } else {
      // Without a source silence is made, keeping the clock and the recording in step.
      std::memset(static_cast<void*>(buffer_.data()), 0, size_t(n) * sizeof(TStereoFrame));
    }
    if (mute) mute->Apply(buffer_.data(), n);
    if (recorder) recorder->Write(buffer_.data(), size_t(n));
    rendered_ += uint64_t(n);
  }
  // Only the frames made by this call.
  return rendered_ - before;
}

}  // namespace kest

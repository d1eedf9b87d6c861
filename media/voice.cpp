#include "media/voice.h"

#include <cmath>

#include "common/types.h"

namespace kest {

int32_t GainQ16(int32_t hundredthsDb) {
  if (hundredthsDb >= 0) return 65536;
  if (hundredthsDb <= -10000) return 0;
  return int32_t(std::lround(std::pow(10.0, double(hundredthsDb) / 2000.0) * 65536.0));
}

void PanGainsQ16(int32_t volume, int32_t pan, int32_t& left, int32_t& right) {
  volume = volume > 0 ? 0 : volume < -10000 ? -10000 : volume;
  pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
  left = GainQ16(volume - (pan > 0 ? pan : 0));
  right = GainQ16(volume + (pan < 0 ? pan : 0));
}

TVoice::TVoice(std::unique_ptr<TPcmSource> source)
    : source_(std::move(source)), ring_(kRingFrames), marks_(kMarks) {
  if (!source_) throw EKest("no sound");
  conv_ = std::make_unique<TPcmConverter>(*source_);
  rate_ = source_->Format().rate;
  lengthMs_ = MsFromFrames(source_->Frames(), rate_);
  stage_.resize(kPumpFrames);
  // The first stretch: generation 0 from the start.
  reqFrame_ = 0;
}

TVoice::~TVoice() = default;

// ---- main thread ----

void TVoice::Seek(int64_t frame) {
  std::lock_guard<std::mutex> g(ctl_);
  reqFrame_ = frame;
  ++reqGen_;
  wantGen_.store(reqGen_, std::memory_order_release);
}

void TVoice::Play() {
  if (IsEnd()) Seek(0);
  paused_.store(false, std::memory_order_release);
  playing_.store(true, std::memory_order_release);
}

void TVoice::Pause() { paused_.store(true, std::memory_order_release); }

bool TVoice::IsPlaying() const {
  return playing_.load(std::memory_order_relaxed) && !paused_.load(std::memory_order_relaxed) && !IsEnd();
}

bool TVoice::IsEnd() const {
  return endedGen_.load(std::memory_order_acquire) == wantGen_.load(std::memory_order_relaxed);
}

int64_t TVoice::Position() const {
  const uint32_t want = wantGen_.load(std::memory_order_relaxed);
  int64_t frame;
  if (seenGen_.load(std::memory_order_acquire) != want) {
    std::lock_guard<std::mutex> g(ctl_);
    frame = reqFrame_;  // the seek is not heard yet
  } else {
    frame = frame_.load(std::memory_order_acquire);
  }
  const int64_t ms = MsFromFrames(frame, kAudioRate);
  return ms > lengthMs_ ? lengthMs_ : ms;
}

void TVoice::SetPosition(int64_t ms) {
  ms = ms < 0 ? 0 : ms > lengthMs_ ? lengthMs_ : ms;
  Seek(conv_->OutFromSource(FramesFromMs(ms, rate_)));
}

bool TVoice::Repeat() const {
  std::lock_guard<std::mutex> g(ctl_);
  return repeat_;
}

void TVoice::SetRepeat(bool on) {
  std::lock_guard<std::mutex> g(ctl_);
  repeat_ = on;
  repeatNow_.store(on, std::memory_order_release);
}

int64_t TVoice::RepeatPos() const {
  std::lock_guard<std::mutex> g(ctl_);
  return repeatMs_;
}

void TVoice::SetRepeatPos(int64_t ms) {
  ms = ms < 0 ? 0 : ms;
  std::lock_guard<std::mutex> g(ctl_);
  repeatMs_ = ms;
  repeatFrame_ = conv_->OutFromSource(FramesFromMs(ms, rate_));
}

void TVoice::Gains() {
  int32_t l, r;
  PanGainsQ16(volume_, pan_, l, r);
  gainL_.store(l, std::memory_order_release);
  gainR_.store(r, std::memory_order_release);
}

void TVoice::SetVolume(int32_t v) {
  volume_ = v > 0 ? 0 : v < -10000 ? -10000 : v;
  Gains();
}

void TVoice::SetPan(int32_t p) {
  pan_ = p < -10000 ? -10000 : p > 10000 ? 10000 : p;
  Gains();
}

// ---- producer ----

void TVoice::PublishEnd() {
  prodEnded_ = true;
  end_.store(EndWord(prodGen_, ring_.WriteIndex()), std::memory_order_release);
}

bool TVoice::Pump(int64_t ahead) {
  std::lock_guard<std::mutex> pg(pump_);
  try {
    return PumpLocked(ahead);
  } catch (const EKest&) {
    // The source fails: the sound ends where it got to.
    if (!prodEnded_) PublishEnd();
    return false;
  }
}

bool TVoice::PumpLocked(int64_t ahead) {
  bool loop;
  int64_t repeatFrame;
  {
    std::lock_guard<std::mutex> g(ctl_);
    if (!prodStarted_ || reqGen_ != prodGen_) {
      // A new generation: the source goes to its frame; its first mark waits (below) until
      // the mark ring has room.
      prodStarted_ = true;
      prodGen_ = reqGen_;
      prodEnded_ = false;
      end_.store(kNoEnd, std::memory_order_release);
      prodGenAt_ = ring_.WriteIndex();
      conv_->Seek(reqFrame_);
      pending_ = TMark{prodGen_, false, prodGenAt_, conv_->Position()};
      pendingMark_ = true;
    }
    loop = repeat_;
    repeatFrame = repeatFrame_;
  }
  conv_->SetLoop(loop, repeatFrame);
  if (pendingMark_) {
    if (!marks_.Push(pending_)) return true;  // the consumer makes room
    pendingMark_ = false;
  }
  if (prodEnded_) {
    // Repeat came on after the end was decoded: take the end back, if the consumer has
    // not reached it, and go on at the repeat position from there.
    if (!loop || conv_->TotalFrames() <= 0 || marks_.Free() == 0) return false;
    uint64_t e = end_.load(std::memory_order_acquire);
    if (e == kNoEnd || !end_.compare_exchange_strong(e, kNoEnd)) return false;
    const uint64_t at = e & 0xFFFFFFFFFFFFull;
    conv_->Seek(repeatFrame < conv_->TotalFrames() ? repeatFrame : 0);
    marks_.Push(TMark{prodGen_, true, at, conv_->Position()});
    prodEnded_ = false;
  }
  for (;;) {
    const uint64_t rd = ring_.ReadIndex();
    const uint64_t base = rd > prodGenAt_ ? rd : prodGenAt_;
    if (int64_t(ring_.WriteIndex() - base) >= ahead) return true;
    const size_t room = ring_.Free();
    if (room == 0) return false;
    const int n = conv_->Read(stage_.data(), int(room < stage_.size() ? room : stage_.size()));
    if (n > 0) ring_.Write(stage_.data(), size_t(n));
    if (conv_->TakeLoop()) {
      // A loop: the stretch after it begins at the repeat frame. When the mark ring is
      // full (a tiny loop) the mark is left out; only the reported position suffers.
      marks_.Push(TMark{prodGen_, true, ring_.WriteIndex(), conv_->Position()});
    }
    if (conv_->AtEnd()) {
      PublishEnd();
      return false;
    }
  }
}

// ---- consumer ----

void TVoice::MixFrames(const TStereoFrame* src, int n, int32_t* acc) {
  const int32_t tl = gainL_.load(std::memory_order_relaxed), tr = gainR_.load(std::memory_order_relaxed);
  if (tl != toL_ || tr != toR_) {  // a new gain: glide to it from where the gain stands
    fromL_ = curL_;
    fromR_ = curR_;
    toL_ = tl;
    toR_ = tr;
    ramp_ = 0;
  }
  int i = 0;
  // The glide takes kRampFrames frames whatever the callbacks' sizes, so a run repeats.
  for (; i < n && ramp_ < kRampFrames; ++i) {
    ++ramp_;
    curL_ = fromL_ + int32_t(int64_t(toL_ - fromL_) * ramp_ / kRampFrames);
    curR_ = fromR_ + int32_t(int64_t(toR_ - fromR_) * ramp_ / kRampFrames);
    acc[2 * i] += (int32_t(src[i].l) * curL_ + 32768) >> 16;
    acc[2 * i + 1] += (int32_t(src[i].r) * curR_ + 32768) >> 16;
  }
  const int32_t gl = curL_, gr = curR_;
  if (gl == 65536 && gr == 65536) {
    for (; i < n; ++i) {
      acc[2 * i] += src[i].l;
      acc[2 * i + 1] += src[i].r;
    }
  } else {
    for (; i < n; ++i) {
      acc[2 * i] += (int32_t(src[i].l) * gl + 32768) >> 16;
      acc[2 * i + 1] += (int32_t(src[i].r) * gr + 32768) >> 16;
    }
  }
}

bool TVoice::MixInto(int32_t* acc, int frames) {
  const uint32_t want = wantGen_.load(std::memory_order_acquire);
  if (want != curGen_) {
    // A seek: drop the marks of older generations, then everything before the new one.
    while (marks_.Available() > 0 && int32_t(marks_.Front().gen - want) < 0) marks_.Pop();
    // Not decoded yet (or a still newer seek came meanwhile): silent for now.
    if (marks_.Available() == 0 || marks_.Front().gen != want) {
      sounding_ = false;
      return false;
    }
    cur_ = marks_.Front();
    marks_.Pop();
    ring_.SkipTo(cur_.at);
    curGen_ = want;
    frame_.store(cur_.frame, std::memory_order_release);
    seenGen_.store(want, std::memory_order_release);
  }
  if (!playing_.load(std::memory_order_acquire) || paused_.load(std::memory_order_acquire) ||
      endedGen_.load(std::memory_order_relaxed) == curGen_) {
    sounding_ = false;
    return false;
  }
  if (!sounding_) {
    // Out of silence there is nothing to glide from: the gains apply at once.
    sounding_ = true;
    curL_ = toL_ = gainL_.load(std::memory_order_relaxed);
    curR_ = toR_ = gainR_.load(std::memory_order_relaxed);
    ramp_ = kRampFrames;
  }
  int done = 0;
  bool ended = false;
  while (done < frames) {
    const uint64_t r = ring_.ReadIndex();
    size_t limit = size_t(frames - done);
    uint64_t e = end_.load(std::memory_order_acquire);
    if (e != kNoEnd && (e >> 48) == (curGen_ & 0xFFFF)) {
      const uint64_t at = e & 0xFFFFFFFFFFFFull;
      if (at <= r) {
        // The end: taken here, unless the producer took it back for a repeat just now.
        if (end_.compare_exchange_strong(e, kNoEnd)) {
          ended = true;
          break;
        }
        continue;
      }
      if (at - r < limit) limit = size_t(at - r);
    }
    if (marks_.Available() > 0) {
      const TMark& m = marks_.Front();
      if (m.at <= r) {
        if (m.gen != curGen_) break;  // a newer generation begins: the next callback goes there
        if (m.loop && !repeatNow_.load(std::memory_order_acquire)) {
          ended = true;  // repeat was switched off: the sound ends at its end, not a pass later
          break;
        }
        cur_ = m;  // a loop: the position goes on from the repeat frame
        marks_.Pop();
        continue;
      }
      if (m.at - r < limit) limit = size_t(m.at - r);
    }
    const TStereoFrame *p1, *p2;
    size_t n1, n2;
    ring_.Peek(p1, n1, p2, n2, limit);
    if (n1 + n2 == 0) break;  // the decoder is behind: the rest is silent
    MixFrames(p1, int(n1), acc + 2 * done);
    if (n2) MixFrames(p2, int(n2), acc + 2 * (done + int(n1)));
    ring_.Consume(n1 + n2);
    done += int(n1 + n2);
  }
  frame_.store(cur_.frame + int64_t(ring_.ReadIndex() - cur_.at), std::memory_order_release);
  if (ended) endedGen_.store(curGen_, std::memory_order_release);
  return done > 0;
}

// ---- decoder thread ----

TDecodeThread::TDecodeThread() : thread_([this] { Run(); }) {}

TDecodeThread::~TDecodeThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TDecodeThread::Add(TVoice* v) {
  {
    std::lock_guard<std::mutex> g(lock_);
    voices_.push_back(v);
  }
  Wake();
}

void TDecodeThread::Remove(TVoice* v) {
  std::lock_guard<std::mutex> g(lock_);
  std::erase(voices_, v);
}

void TDecodeThread::Wake() {
  {
    std::lock_guard<std::mutex> g(lock_);
    woken_ = true;
  }
  wake_.notify_all();
}

void TDecodeThread::Run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    for (TVoice* v : voices_) {
      try {
        v->Pump(TVoice::kAheadFrames);
      } catch (const EKest&) {
        // A source that fails mid-way stops giving sound; the voice ends there.
      }
    }
    wake_.wait_for(g, std::chrono::milliseconds(kWakeMs), [this] { return stop_ || woken_; });
    woken_ = false;
  }
}

}  // namespace kest

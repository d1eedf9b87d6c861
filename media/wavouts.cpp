/*
 * Mixes every sound into blocks of 16-bit stereo frames and queues them for the bus to play. A
 * feed (the thread's Run, Feed, or FeedDue from a pulled bus's Prepare) takes the mixer lock,
 * frees the blocks the output has finished, then mixes new blocks until two are queued. Each
 * block's samples live in a pool entry that goes back to the pool once the block is done. TOutput
 * holds pointers to the queued blocks in a ring; MixInto consumes them on the bus's side and sets
 * each block's done flag with release order, which the feeder reads with acquire.
 */
#include "media/wavouts.h"

#include <algorithm>
#include <cstring>

#include "common/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kest {

// ---- the pool ----

TMemData* TMemList::Take(TWavPrimary* block, int frames) {
  // A reused entry keeps the size it was made with; `frames` sizes only a new one.
  for (auto& e : items_)
    if (!e->user) {
      e->user = block;
      return e.get();
    }
  // No free entry: the pool grows by one and never shrinks. Entries sit behind unique_ptr, so
  // their addresses stay valid as items_ grows.
  auto e = std::make_unique<TMemData>();
  e->samples.resize(size_t(frames));
  e->user = block;
  items_.push_back(std::move(e));
  return items_.back().get();
}

void TMemList::FillTo(size_t n, int frames) {
  while (items_.size() < n) {
    auto e = std::make_unique<TMemData>();
    e->samples.resize(size_t(frames));
    items_.push_back(std::move(e));
  }
}

// ---- the output: the queue of blocks the bus plays ----

class TWavOut::TOutput : public TBusInput {
 public:
  // The ring holds 8 block pointers; Write fails when it is full, and the feed then returns the
  // block's entry.
  explicit TOutput(TWavOut& out) : out_(out), fifo_(8) {}
  // Feeder (under the mixer's lock).
  bool Write(TWavPrimary* b) { return fifo_.Push(b); }
  // Only while the bus does not call MixInto: forgets every block.
  void Reset() {
    while (fifo_.Available() > 0) fifo_.Pop();
    offset_ = 0;
  }

  // Adds queued frames into the bus's interleaved 32-bit accumulator, crossing block borders. With
  // frames 1000 and offset_ 8000 in a block of 8820, 820 frames come from it, it is popped, and
  // 180 come from the next. When the ring runs dry, the remaining frames are left untouched.
  bool MixInto(int32_t* acc, int frames) override {
    int done = 0;
    while (done < frames && fifo_.Available() > 0) {
      TWavPrimary* b = fifo_.Front();
      const int n = std::min(frames - done, b->frames - offset_);
      const TStereoFrame* s = b->entry->samples.data() + offset_;
      for (int i = 0; i < n; ++i) {
        acc[2 * (done + i)] += s[i].l;
        acc[2 * (done + i) + 1] += s[i].r;
      }
      done += n;
      offset_ += n;
      if (offset_ >= b->frames) {
        offset_ = 0;
        fifo_.Pop();
        // Release order: a feeder that reads done with acquire may then reuse the entry's samples.
        b->done.store(true, std::memory_order_release);
      }
    }
    return done > 0;
  }
  void Prepare(int) override {
    if (out_.pulled_) out_.FeedDue();
  }

 private:
  TWavOut& out_;
  TSpscRing<TWavPrimary*> fifo_;
  int offset_ = 0;  // frames of the front block played
};

// ---- sounds ----

TWavBuffer::TWavBuffer(TWavOut& out, const TWaveFormat& format, TStream* source, int blockFrames)
    : out_(out), format_(format), source_(source) {
  // read_ holds one block of source bytes, at most 4 per output frame (16-bit stereo).
  read_.resize(size_t(blockFrames) * 4);
  conv_.resize(size_t(blockFrames));
}

void TWavBuffer::Play() {
  std::lock_guard<std::mutex> g(out_.lock_);
  started_ = true;
  paused_ = false;
  ended_ = false;
  // Play adds the sound to active_ only once. A feed mixes only while active_ is not empty.
  if (std::find(out_.active_.begin(), out_.active_.end(), this) == out_.active_.end()) out_.active_.push_back(this);
}

void TWavBuffer::Pause() {
  std::lock_guard<std::mutex> g(out_.lock_);
  paused_ = true;
  std::erase(out_.active_, this);
}

void TWavBuffer::SetPosition(int64_t bytes) {
  std::lock_guard<std::mutex> g(out_.lock_);
  const int64_t align = format_.blockAlign > 0 ? format_.blockAlign : 1;
  // With blockAlign 4, 10 bytes becomes 8.
  position_ = bytes < 0 ? 0 : bytes / align * align;
}

void TWavBuffer::SetGain(int32_t gain) {
  std::lock_guard<std::mutex> g(out_.lock_);
  gain_ = gain < 0 ? 0 : gain > 256 ? 256 : gain;
}

bool TWavBuffer::IsEnd() {
  std::lock_guard<std::mutex> g(out_.lock_);
  if (!ended_) return false;
  if (!mixed_) return true;
  // The difference is unsigned, so it stays correct across a wrap of the millisecond clock. With
  // delay 200, an ended sound counts as ended once more than 410 ms have passed since its last
  // mix.
  return out_.clock_.NowMs() - lastMix_ > uint32_t(2 * out_.delay_ + 10);
}

int64_t TWavBuffer::GetPosition() {
  std::lock_guard<std::mutex> g(out_.lock_);
  const int64_t size = source_ ? source_->Size() : 0;
  // FeedDue stamps a mix with nextFeed_, which can be ahead of now. The signed cast then gives a
  // negative value, which is clamped to 0.
  const int32_t e32 = int32_t(out_.clock_.NowMs() - lastMix_);
  const int64_t e = e32 < 0 ? 0 : e32;
  if (!mixed_ || e > 2 * int64_t(out_.delay_)) return position_;
  // d(t): the source's bytes in t milliseconds, to the nearest byte.
  auto d = [&](int64_t t) { return RoundDiv(int64_t(format_.bits) * format_.channels * format_.rate * t, 8000); };
  // At a mix, position_ runs one delay ahead of what is heard, and e ms later another e ms have
  // played. For 16-bit stereo at 44100 Hz, d(t) is 176.4 t; with delay 200 and e 50, p = position_
  // - 35280 + 8820.
  int64_t p = position_ - d(out_.delay_) + d(e);
  const int64_t align = format_.blockAlign > 0 ? format_.blockAlign : 1;
  p = p / align * align;
  return p < 0 ? 0 : p > size ? size : p;
}

void TWavBuffer::SetRepeat(bool on) {
  std::lock_guard<std::mutex> g(out_.lock_);
  repeat_ = on;
}

void TWavBuffer::SetRepeatPos(int64_t bytes) {
  std::lock_guard<std::mutex> g(out_.lock_);
  const int64_t align = format_.blockAlign > 0 ? format_.blockAlign : 1;
  repeatPos_ = bytes < 0 ? 0 : bytes / align * align;
}

bool TWavBuffer::Started() {
  std::lock_guard<std::mutex> g(out_.lock_);
  return started_;
}
bool TWavBuffer::Paused() {
  std::lock_guard<std::mutex> g(out_.lock_);
  return paused_;
}
bool TWavBuffer::Ended() {
  std::lock_guard<std::mutex> g(out_.lock_);
  return ended_;
}
int32_t TWavBuffer::Gain() {
  std::lock_guard<std::mutex> g(out_.lock_);
  return gain_;
}
int64_t TWavBuffer::MixPosition() {
  std::lock_guard<std::mutex> g(out_.lock_);
  return position_;
}

bool TWavBuffer::AddTo(TStereoFrame* block, int frames, uint32_t now) {
  // Returning false means the sound takes no part in this block.
  if (!source_ || !started_ || paused_ || ended_) return false;
  const int64_t size = source_->Size();
  if (size <= 0) return false;
  // A 22050 Hz sound fills a block with half as many source frames, each written twice.
  const int ratio = format_.rate == 22050 ? 2 : 1;
  // With null buffers, ConvertFrames only checks the format and answers -1 for one it cannot take.
  if (TWavOut::ConvertFrames(format_, nullptr, 0, nullptr) < 0) {
    // A format the output cannot take adds nothing. It ends at once, so that nothing
    // waits for it for ever.
    ended_ = true;
    mixed_ = true;
    lastMix_ = now;
    return false;
  }
  // The source bytes that make one block.
  const int64_t want = int64_t(frames / ratio) * format_.blockAlign;
  int64_t got = 0;
  bool loopedEmpty = false;
  // Each mix reads from position_, not from wherever the stream was left.
  source_->SetPosition(position_);
  while (got < want) {
    const int64_t k = source_->Read(read_.data() + got, want - got);
    if (k > 0) {
      got += k;
      loopedEmpty = false;
      continue;
    }
    // At the end: a repeating sound goes on at its repeat position (a stretch that gives
    // nothing ends the reading), the others leave the rest of the block silent.
    if (!repeat_ || loopedEmpty) break;
    source_->SetPosition(repeatPos_);
    loopedEmpty = true;
  }
  position_ = source_->Position();
  // A repeating sound that read up to its very end (its length a multiple of the block)
  // goes on at its repeat position next time, instead of counting as ended.
  if (repeat_ && position_ >= size) {
    source_->SetPosition(repeatPos_);
    position_ = source_->Position();
  }
  const int n = TWavOut::ConvertFrames(format_, read_.data(), got, conv_.data());
  // Gains 255 and 256 skip the scaling. At gain 128, a sample of 1000 becomes 500.
  if (gain_ < 255) {
    for (int i = 0; i < n; ++i) {
      conv_[size_t(i)].l = int16_t((int32_t(conv_[size_t(i)].l) * gain_) >> 8);
      conv_[size_t(i)].r = int16_t((int32_t(conv_[size_t(i)].r) * gain_) >> 8);
    }
  }
  // The block already holds the other sounds. The sum is clipped to the int16 range.
  TWavOut::AddSaturated(block, conv_.data(), n);
  // A repeating sound that was set back stays below size unless its repeat position is at the end.
  ended_ = position_ >= size;
  mixed_ = true;
  lastMix_ = now;
  return true;
}

// ---- the mixer ----

TWavOut::TWavOut(TAudioBus& bus, TClock& clock, int32_t delayTime, bool pulled)
    : bus_(bus), clock_(clock), delay_(std::clamp(delayTime, 100, 500)), pulled_(pulled) {
  // delay_ ms at 176400 bytes per second (44100 frames × 4 bytes), divided by 4 bytes a frame. For
  // delay 200: 35280 bytes, 8820 frames.
  blockFrames_ = int(int64_t(delay_) * 176400 / 1000 / 4);
  output_ = std::make_unique<TOutput>(*this);
}

TWavOut::~TWavOut() { CloseDevice(); }

bool TWavOut::OpenDevice(bool open) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (open_) return false;
  }
  if (open) {
    try {
      // If Attach raises EKest, the mixer stays closed.
      bus_.Attach(output_.get());
    } catch (const EKest&) {
      return false;
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  // With `open` clear, feeds still mix, but blocks are not prepared, so they are dropped.
  attached_ = open;
  open_ = true;
  pool_.FillTo(4, blockFrames_);
  // nextFeed_ starts at now, so the first FeedDue feeds at once.
  nextFeed_ = clock_.NowMs();
  stop_ = false;
  // A pulled device gets no thread; the bus's Prepare runs FeedDue instead.
  if (!pulled_) thread_ = std::thread([this] { Run(); });
  return true;
}

bool TWavOut::IsOpen() {
  std::lock_guard<std::mutex> g(lock_);
  return open_;
}

void TWavOut::CloseDevice() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!open_) return;
    // stop_ is set under the lock, so Run's wait predicate sees it.
    stop_ = true;
  }
  wake_.notify_all();
  // The join happens outside the lock, because Run holds the lock while it feeds.
  if (thread_.joinable()) thread_.join();
  // After Detach the bus no longer plays a block: every block is the mixer's again.
  if (attached_) bus_.Detach(output_.get());
  std::lock_guard<std::mutex> g(lock_);
  // The bus no longer calls MixInto, so this thread may empty the ring.
  output_->Reset();
  active_.clear();
  sounds_.clear();
  // Every entry returns to the pool, and the pool keeps its memory.
  RemoveFinished(true);
  attached_ = false;
  open_ = false;
}

TWavBuffer* TWavOut::AddBuffer(const TWaveFormat& format, TStream* source) {
  std::unique_ptr<TWavBuffer> b(new TWavBuffer(*this, format, source, blockFrames_));
  std::lock_guard<std::mutex> g(lock_);
  sounds_.push_back(std::move(b));
  return sounds_.back().get();
}

void TWavOut::RemoveBuffer(TWavBuffer* buffer) {
  std::lock_guard<std::mutex> g(lock_);
  std::erase(active_, buffer);
  std::erase_if(sounds_, [&](const std::unique_ptr<TWavBuffer>& s) { return s.get() == buffer; });
}

void TWavOut::RemoveFinished(bool all) {
  for (auto it = queued_.begin(); it != queued_.end();) {
    TWavPrimary& b = **it;
    if (all || !b.written || b.done.load(std::memory_order_acquire)) {
      pool_.Return(b.entry);
      it = queued_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TWavOut::Mix(TStereoFrame* block, uint32_t now) {
  std::memset(static_cast<void*>(block), 0, size_t(blockFrames_) * sizeof(TStereoFrame));
  bool any = false;
  for (auto& s : sounds_) {
    try {
      // The call comes before `||`, so every sound is mixed even after `any` is true.
      any = s->AddTo(block, blockFrames_, now) || any;
    } catch (const EKest&) {
      s->ended_ = true;  // a source that fails ends the sound where it got to
      s->mixed_ = true;
      s->lastMix_ = now;
    }
  }
  return any;
}

void TWavOut::FeedLocked(uint32_t now) {
  // Without an attached output nothing marks a block done, so every queued block is freed here.
  RemoveFinished(!attached_);
  for (int twice = 0; twice < 2; ++twice) {
    // Feeding stops once two blocks are queued, and no block is mixed while no sound is active.
    if (queued_.size() > 1 || active_.empty()) break;
    auto b = std::make_unique<TWavPrimary>();
    b->entry = pool_.Take(b.get(), blockFrames_);
    b->frames = blockFrames_;
    b->prepared = attached_;  // without an output a block cannot go anywhere
    // A block is kept only when some sound took part, an output is attached and the ring accepts
    // it. Otherwise its entry goes straight back, though the sounds' positions have still moved
    // on.
    if (Mix(b->entry->samples.data(), now) && b->prepared && output_->Write(b.get())) {
      b->written = true;
      ++written_;
      queued_.push_back(std::move(b));
    } else {
      pool_.Return(b->entry);
    }
  }
}

void TWavOut::Feed() {
  std::lock_guard<std::mutex> g(lock_);
  if (open_) FeedLocked(clock_.NowMs());
}

void TWavOut::FeedDue() {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) return;
  // With delay 200, a feed is due every 50 ms.
  const uint32_t period = uint32_t(delay_ / 4);
  const uint32_t now = clock_.NowMs();
  // The signed difference keeps the comparison correct across a clock wrap.
  for (int n = 0; int32_t(now - nextFeed_) >= 0; ++n) {
    // After a 1 s stall with a 50 ms period, 8 feeds run at their own times; the rest are skipped,
    // and the next feed is due one period from now.
    if (n == 8) {  // after a long stall: one feed stands for the missed ones
      nextFeed_ = now + period;
      break;
    }
    FeedLocked(nextFeed_);  // the feed happens at its own time
    nextFeed_ += period;
  }
}

int TWavOut::QueuedBlocks() {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  // Counts the blocks not yet played whole.
  for (auto& b : queued_) n += b->done.load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

size_t TWavOut::PoolEntries() {
  std::lock_guard<std::mutex> g(lock_);
  return pool_.Count();
}

void TWavOut::Run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    // Wakes every delay/4 ms, or at once on stop; the lock is released while waiting.
    wake_.wait_for(g, std::chrono::milliseconds(delay_ / 4), [this] { return stop_; });
    if (stop_) break;
    FeedLocked(clock_.NowMs());
  }
}

int TWavOut::ConvertFrames(const TWaveFormat& f, const uint8_t* src, int64_t bytes, TStereoFrame* out) {
  const bool rateOk = f.rate == 44100 || f.rate == 22050;
  const bool ok = rateOk && (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2) &&
                  f.blockAlign == f.channels * f.bits / 8;
  if (!ok) return -1;
  if (!src || !out) return 0;
  const int rep = f.rate == 22050 ? 2 : 1;
  const int64_t units = bytes / f.blockAlign;
  int o = 0;
  for (int64_t u = 0; u < units; ++u) {
    const uint8_t* p = src + u * f.blockAlign;
    int16_t l, r;
    if (f.bits == 16) {
      // Samples are little-endian.
      l = int16_t(uint16_t(p[0] | p[1] << 8));
      // A mono sample goes to both channels.
      r = f.channels == 2 ? int16_t(uint16_t(p[2] | p[3] << 8)) : l;
    } else {
      // An unsigned 8-bit sample is centred on 128 and scaled by 256: 0 gives -32768, 255 gives
      // 32512.
      l = int16_t((int(p[0]) - 128) * 256);
      r = f.channels == 2 ? int16_t((int(p[1]) - 128) * 256) : l;
    }
    for (int k = 0; k < rep; ++k) out[o++] = {l, r};
  }
  return o;
}

void TWavOut::AddSaturatedScalar(TStereoFrame* dst, const TStereoFrame* src, int frames) {
  auto add = [](int16_t a, int16_t b) {
    const int32_t s = int32_t(a) + b;
    return int16_t(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
  };
  for (int i = 0; i < frames; ++i) dst[i] = {add(dst[i].l, src[i].l), add(dst[i].r, src[i].r)};
}

void TWavOut::AddSaturated(TStereoFrame* dst, const TStereoFrame* src, int frames) {
  int i = 0;
#if defined(__SSE2__)
  // Four stereo frames are eight int16 values in 128 bits. adds_epi16 saturates exactly as the
  // scalar loop does.
  for (; i + 4 <= frames; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epi16(a, b));
  }
#endif
  // Handles the frames left over, or all of them without SSE2.
  AddSaturatedScalar(dst + i, src + i, frames - i);
}

}  // namespace kest

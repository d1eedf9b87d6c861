#include "text/tplayer.h"

#include <algorithm>

#include "text/tpwords.h"

namespace kest {

namespace {

bool Overlap(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TRect Join(const TRect& a, const TRect& b) {
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// Beyond this many areas a frame, one redraw of the whole layer costs less than the
// bookkeeping (a page restarted, a hover over a long link).
constexpr size_t kMaxStale = 64;

}  // namespace

void TTpLayer::Invalidate(const TRect& r) {
  if (all_ || r.IsEmpty()) return;
  // Areas that overlap become one, so that no pixel is drawn twice in a frame.
  TRect joined = r;
  for (size_t i = 0; i < stale_.size();) {
    if (Overlap(stale_[i], joined)) {
      joined = Join(joined, stale_[i]);
      stale_.erase(stale_.begin() + long(i));
      i = 0;
      continue;
    }
    ++i;
  }
  stale_.push_back(joined);
  if (stale_.size() > kMaxStale) InvalidateAll();
}

void TTpLayer::InvalidateAll() {
  all_ = true;
  stale_.clear();
}

void TTpLayer::Release() {
  colour_.reset();
  coverage_.reset();
  InvalidateAll();
}

void TTpLayer::Redraw(TTpWord& t, TWdPage& page, const TRect& r) {
  const TRect area = IntersectRect(r, colour_->BoundsRect());
  if (area.IsEmpty()) return;
  colour_->ResetClip();
  coverage_->ResetClip();
  colour_->FillRect(area, 0);
  coverage_->FillRect(area, 0);
  colour_->AddClip(area);
  coverage_->AddClip(area);
  t.Draw(page, *colour_, *coverage_);
  colour_->ResetClip();
  coverage_->ResetClip();
}

void TTpLayer::Update(TTpWord& t, TWdPage& page, int32_t width, int32_t height, int32_t bits) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (bits != 15 && bits != 16) bits = 32;
  if (!colour_ || colour_->Width() != width || colour_->Height() != height || colour_->BitCount() != bits) {
    colour_ = std::make_unique<TDIBX>(width, height, bits);
    coverage_ = std::make_unique<TDIBX>(width, height, 8);
    all_ = true;
  }
  if (page.ScrollOffset != scroll_) {
    scroll_ = page.ScrollOffset;
    all_ = true;
  }
  if (!all_ && stale_.empty()) return;
  // The layer's corner is the typesetter's origin while it draws here.
  struct Origin {
    TTpSettings& s;
    int32_t x, y;
    explicit Origin(TTpSettings& set) : s(set), x(set.OriginX), y(set.OriginY) { s.OriginX = s.OriginY = 0; }
    ~Origin() { s.OriginX = x, s.OriginY = y; }
  } origin(t.S);
  if (all_) {
    Redraw(t, page, colour_->BoundsRect());
  } else {
    for (const TRect& r : stale_) Redraw(t, page, r);
  }
  all_ = false;
  stale_.clear();
}

void TTpLayer::Compose(TCustomDIBX& target, int32_t x, int32_t y, const TRect& part) const {
  if (!colour_) return;
  const TRect src = IntersectRect(part, colour_->BoundsRect());
  if (src.IsEmpty()) return;
  target.DrawMask(x + src.Left, y + src.Top, src, *colour_, *coverage_);
}

}  // namespace kest

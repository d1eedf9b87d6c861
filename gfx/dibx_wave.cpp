// The row-shifting proxy of the wave effect.
//
// Coordinates on the proxy are those of its target; the proxy covers (OriginX, OriginY)
// to that plus its size, and row r of it (target y - OriginY) is shifted by RowOffsets[r].
// Fills and positioned blits are replayed once per run of rows with equal shifts, the
// target's clip narrowed to those rows; stretch, rotation, pattern and indexed-stretch
// operations are replayed once per row, since their source stepping depends on where the
// clip starts.
#include <algorithm>

#include "common/numeric.h"
#include "gfx/dibx.h"
#include "gfx/gfxerrors.h"

namespace kest {

// Sizes are bounded as those of memory images are.
void TDIBXWave::SetSize(int32_t w, int32_t h, int32_t) {
  // Sides above kMaxImageSide throw before anything changes, and negative sides become 0, so an
  // empty proxy is legal; the third argument is ignored.
  if (w > kMaxImageSide || h > kMaxImageSide) throw EKestBadData(gfxmsg::kBadSize);
  width_ = std::max(0, w);
  height_ = std::max(0, h);
  // One shift per row, all reset to 0, so any earlier offsets are lost and RowOffsets must be
  // filled again after every resize.
  RowOffsets.assign(size_t(height_), 0);
}

// Releasing is resizing to empty; the clip, origin and target are left as they are.
void TDIBXWave::Release() { SetSize(0, 0, 0); }

namespace {
// The proxy's area on its target; an origin at the end of the coordinate range leaves it there.
TRect AreaOf(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Example: x 10 and w 100 give Left 10 and Right 110, and the saturating adds keep Right and
  // Bottom from wrapping when the origin is near the top of the int32 range.
  return TRect{x, y, SaturatingAdd(x, w), SaturatingAdd(y, h)};
}
}  // namespace

// A ClipRect with Right 0, which ResetClip produces, counts as no clip and the whole area is used;
// otherwise the clip is cut to the current area, which matters once the size or origin has changed
// since the clip was set.
TRect TDIBXWave::ClipArea() const {
  const TRect area = AreaOf(OriginX, OriginY, width_, height_);
  if (ClipRect.Right == 0) return area;
  return IntersectRect(ClipRect, area);
}

void TDIBXWave::ResetClip() { ClipRect = TRect{}; }

// The rectangle is given in target coordinates like every other operation on the proxy; it
// is limited to the proxy's area, merged into the proxy's clip and passed on to the target.
void TDIBXWave::AddClip(const TRect& r) {
  // Example: area (10,20)-(110,70) and r (0,0)-(50,30) give c (10,20)-(50,30); a rectangle wholly
  // outside the area changes nothing.
  const TRect c = IntersectRect(r, AreaOf(OriginX, OriginY, width_, height_));
  if (c.IsEmpty()) return;
  if (ClipRect.Right == 0) {
    ClipRect = c;
  } else {
    // The merge keeps the bounding box, so two separate rectangles widen the proxy's clip to cover
    // the gap between them.
    ClipRect = TRect{std::min(ClipRect.Left, c.Left), std::min(ClipRect.Top, c.Top),
                     std::max(ClipRect.Right, c.Right), std::max(ClipRect.Bottom, c.Bottom)};
  }
  // Only the new piece c goes to the target, unshifted, and not the merged box.
  if (target_) target_->AddClip(c);
}

void TDIBXWave::SaveTargetClip() {
  if (!target_) return;
  savedTargetClip_ = target_->ClipRect;
  // The flag makes RestoreTargetClip a no-op when nothing was saved; a second save before a
  // restore replaces the first saved clip.
  haveSavedClip_ = true;
}

void TDIBXWave::RestoreTargetClip() {
  if (!target_ || !haveSavedClip_) return;
  target_->ClipRect = savedTargetClip_;
  // Cleared so that a repeated restore writes nothing.
  haveSavedClip_ = false;
}

// op(shift) runs with the target's clip narrowed to rows [a, b) of one run, shifted sideways.
template <class Op>
void TDIBXWave::ForRuns(int32_t top, int32_t bottom, Op op) {
  if (!target_) return;
  const TRect area = ClipArea();
  // Requested rows are clamped to the proxy's clip area, so rows outside the proxy are never
  // replayed.
  top = std::max(top, area.Top);
  bottom = std::min(bottom, area.Bottom);
  if (top >= bottom) return;
  SaveTargetClip();
  // The target's clip is read once, before any narrowing, so every run is cut against the original
  // target clip rather than the one left by the previous run.
  const TRect targetClip = target_->ClipArea();
  int32_t y = top;
  while (y < bottom) {
    // In 64 bits because y - OriginY can overflow int32; rows with no entry in RowOffsets are
    // skipped one at a time.
    const int64_t r = int64_t(y) - OriginY;
    if (r < 0 || r >= int64_t(RowOffsets.size())) {
      ++y;
      continue;
    }
    const int32_t shift = RowOffsets[size_t(r)];
    // The run grows while the next row has the same shift. Example: OriginY 0, offsets
    // [0,0,3,3,3], rows 0 to 5 give two calls: rows [0,2) with shift 0 and rows [2,5) with shift
    // 3.
    int32_t e = y + 1;
    while (e < bottom && int64_t(e) - OriginY < int64_t(RowOffsets.size()) &&
           RowOffsets[size_t(int64_t(e) - OriginY)] == shift)
      ++e;
    // The clip band is the proxy's columns moved by the shift, so anything a shifted operation
    // draws past the proxy's shifted edge is cut off.
    const TRect c = IntersectRect(TRect{SaturatingAdd(area.Left, shift), y, SaturatingAdd(area.Right, shift), e}, targetClip);
    // A run that lies wholly outside the target's clip is skipped without calling op.
    if (!c.IsEmpty()) {
      target_->ClipRect = c;
      op(shift);
    }
    y = e;
  }
  // The target gets back the clip it had before the first run.
  RestoreTargetClip();
}

// Works like ForRuns but calls op once for every row, even when neighbouring rows share a shift;
// the cost is one target call per visible row.
template <class Op>
void TDIBXWave::ForRows(int32_t top, int32_t bottom, Op op) {
  if (!target_) return;
  const TRect area = ClipArea();
  top = std::max(top, area.Top);
  bottom = std::min(bottom, area.Bottom);
  if (top >= bottom) return;
  SaveTargetClip();
  const TRect targetClip = target_->ClipArea();
  for (int32_t y = top; y < bottom; ++y) {
    const int64_t r = int64_t(y) - OriginY;
    if (r < 0 || r >= int64_t(RowOffsets.size())) continue;
    const int32_t shift = RowOffsets[size_t(r)];
    // Example: OriginY 10, area Left 10 Right 50, y 12 with RowOffsets[2] 4 gives the band
    // (14,12)-(54,13) before it is cut to the target's clip.
    const TRect c = IntersectRect(TRect{SaturatingAdd(area.Left, shift), y, SaturatingAdd(area.Right, shift), y + 1}, targetClip);
    if (c.IsEmpty()) continue;
    target_->ClipRect = c;
    op(shift);
  }
  RestoreTargetClip();
}

namespace {
// Shifts that would carry a rectangle beyond the coordinate range leave it at the edge of the range.
TRect Shifted(const TRect& r, int32_t dx) {
  // Only the horizontal edges move; the rows come from the clip band that ForRuns or ForRows sets.
  return TRect{SaturatingAdd(r.Left, dx), r.Top, SaturatingAdd(r.Right, dx), r.Bottom};
}
// Rows a positioned blit of srcRect at y can touch.
int32_t BlitBottom(int32_t y, const TRect& sr) {
  // Example: y 10 with sr Top 5 and Bottom 25 gives 30. The sum is taken in 64 bits and capped at
  // INT32_MAX so a y near the top of the range does not wrap.
  return int32_t(std::min<int64_t>(int64_t(y) + (int64_t(sr.Bottom) - sr.Top), INT32_MAX));
}
}  // namespace

// Clearing is a fill of the clip area, so it is replayed in runs like FillRect.
void TDIBXWave::Clear(uint32_t v) { FillRect(ClipArea(), v); }
void TDIBXWave::FillRect(const TRect& r, uint32_t v) {
  // Each run fills the whole rectangle moved by the run's shift; the target's narrowed clip keeps
  // only that run's rows.
  ForRuns(r.Top, r.Bottom, [&](int32_t s) { target_->FillRect(Shifted(r, s), v); });
}
void TDIBXWave::FillRectAlpha(const TRect& r, uint32_t v, int32_t a) {
  ForRuns(r.Top, r.Bottom, [&](int32_t s) { target_->FillRectAlpha(Shifted(r, s), v, a); });
}
void TDIBXWave::FillRectAdd(const TRect& r, uint32_t v) {
  ForRuns(r.Top, r.Bottom, [&](int32_t s) { target_->FillRectAdd(Shifted(r, s), v); });
}
void TDIBXWave::FillRectSub(const TRect& r, uint32_t v) {
  ForRuns(r.Top, r.Bottom, [&](int32_t s) { target_->FillRectSub(Shifted(r, s), v); });
}
// The whole source is drawn at the proxy's origin with no key and no mirroring.
void TDIBXWave::Assign(const TCustomDIBX& src) { Draw(OriginX, OriginY, src.BoundsRect(), src, false, false, false); }

void TDIBXWave::Draw(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, bool key, bool mx, bool my) {
  // Each run redraws the full blit at x plus the shift while y stays the same, so the source rows
  // line up with the target rows and the run's clip keeps only that band.
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->Draw(SaturatingAdd(x, s), y, sr, src, key, mx, my); });
}
void TDIBXWave::DrawMask(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, const TCustomDIBX& mask,
                         bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawMask(SaturatingAdd(x, s), y, sr, src, mask, mx, my); });
}
void TDIBXWave::DrawAlpha(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, int32_t a, bool key,
                          bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawAlpha(SaturatingAdd(x, s), y, sr, src, a, key, mx, my); });
}
void TDIBXWave::DrawMaskAlpha(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src,
                              const TCustomDIBX& mask, int32_t a, bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawMaskAlpha(SaturatingAdd(x, s), y, sr, src, mask, a, mx, my); });
}
void TDIBXWave::DrawAdd(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, int32_t w, bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawAdd(SaturatingAdd(x, s), y, sr, src, w, mx, my); });
}
void TDIBXWave::DrawMaskAdd(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, const TCustomDIBX& mask,
                            int32_t w, bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawMaskAdd(SaturatingAdd(x, s), y, sr, src, mask, w, mx, my); });
}
void TDIBXWave::DrawRotate(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, int32_t angle, int32_t px,
                           int32_t py, int32_t scx, int32_t scy, int32_t a, bool key, bool mx, bool my) {
  // A rotated image can reach any row, so the full int32 range is passed and ForRows cuts it down
  // to the clip area.
  ForRows(INT32_MIN, INT32_MAX, [&](int32_t s) {
    target_->DrawRotate(SaturatingAdd(x, s), y, sr, src, angle, px, py, scx, scy, a, key, mx, my);
  });
}
void TDIBXWave::DrawRotateMask(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src,
                               const TCustomDIBX& mask, int32_t angle, int32_t px, int32_t py, int32_t scx,
                               int32_t scy, int32_t a, bool mx, bool my) {
  ForRows(INT32_MIN, INT32_MAX, [&](int32_t s) {
    target_->DrawRotateMask(SaturatingAdd(x, s), y, sr, src, mask, angle, px, py, scx, scy, a, mx, my);
  });
}
void TDIBXWave::StretchDraw(const TRect& dr, const TRect& sr, const TCustomDIBX& src, int32_t a, bool key, bool mx,
                            bool my) {
  // Replayed per row; the whole destination rectangle is moved by each row's shift.
  ForRows(dr.Top, dr.Bottom, [&](int32_t s) { target_->StretchDraw(Shifted(dr, s), sr, src, a, key, mx, my); });
}
void TDIBXWave::StretchDrawMask(const TRect& dr, const TRect& sr, const TCustomDIBX& src, const TCustomDIBX& mask,
                                int32_t a, bool mx, bool my) {
  ForRows(dr.Top, dr.Bottom, [&](int32_t s) { target_->StretchDrawMask(Shifted(dr, s), sr, src, mask, a, mx, my); });
}
void TDIBXWave::StretchDrawAdd(const TRect& dr, const TRect& sr, const TCustomDIBX& src, int32_t w, bool key,
                               bool mx, bool my) {
  ForRows(dr.Top, dr.Bottom, [&](int32_t s) { target_->StretchDrawAdd(Shifted(dr, s), sr, src, w, key, mx, my); });
}
void TDIBXWave::StretchDrawMaskAdd(const TRect& dr, const TRect& sr, const TCustomDIBX& src,
                                   const TCustomDIBX& mask, int32_t w, bool mx, bool my) {
  ForRows(dr.Top, dr.Bottom,
          [&](int32_t s) { target_->StretchDrawMaskAdd(Shifted(dr, s), sr, src, mask, w, mx, my); });
}
void TDIBXWave::DrawGlyph(int32_t x, int32_t y, const TRect& sr, const TBitImage& g, int32_t f, uint32_t c,
                          int32_t a, bool mx, bool my) {
  // Example: sr height 48 and f 3 give 16 rows; an f of 0 or below gives 0 rows, and nothing is
  // drawn.
  const int32_t h = f > 0 ? sr.Height() / f : 0;
  ForRuns(y, SaturatingAdd(y, h), [&](int32_t s) { target_->DrawGlyph(SaturatingAdd(x, s), y, sr, g, f, c, a, mx, my); });
}
void TDIBXWave::DrawGlyphColors(int32_t x, int32_t y, const TRect& sr, const TBitImage& g, int32_t f,
                                const std::array<uint32_t, 3>& c, int32_t a, bool mx, bool my) {
  const int32_t h = f > 0 ? sr.Height() / f : 0;
  ForRuns(y, SaturatingAdd(y, h), [&](int32_t s) { target_->DrawGlyphColors(SaturatingAdd(x, s), y, sr, g, f, c, a, mx, my); });
}
void TDIBXWave::PatternFillRects(const std::vector<TRect>& rects, const TCustomDIBX& p, int32_t ox, int32_t oy) {
  // Each rectangle is replayed on its own, without mirroring.
  for (const TRect& r : rects) PatternFill(r, p, ox, oy, false, false);
}
void TDIBXWave::PatternFill(const TRect& r, const TCustomDIBX& p, int32_t ox, int32_t oy, bool mx, bool my) {
  // The pattern offsets ox and oy go through unchanged; only the rectangle moves sideways.
  ForRows(r.Top, r.Bottom, [&](int32_t s) { target_->PatternFill(Shifted(r, s), p, ox, oy, mx, my); });
}
void TDIBXWave::PatternFillScaled(const TRect& r, const TCustomDIBX& p, int32_t ox, int32_t oy, int32_t sx,
                                  int32_t sy, int32_t a, bool key, bool mx, bool my) {
  ForRows(r.Top, r.Bottom,
          [&](int32_t s) { target_->PatternFillScaled(Shifted(r, s), p, ox, oy, sx, sy, a, key, mx, my); });
}
void TDIBXWave::PatternFillScaledMask(const TRect& r, const TCustomDIBX& p, const TCustomDIBX& m, int32_t ox,
                                      int32_t oy, int32_t sx, int32_t sy, int32_t a, bool mx, bool my) {
  ForRows(r.Top, r.Bottom,
          [&](int32_t s) { target_->PatternFillScaledMask(Shifted(r, s), p, m, ox, oy, sx, sy, a, mx, my); });
}
void TDIBXWave::DrawIndexed(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, const TColorTable& t,
                            int32_t a, bool mx, bool my) {
  // Indexed positioned blits are replayed in runs, like Draw.
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawIndexed(SaturatingAdd(x, s), y, sr, src, t, a, mx, my); });
}
void TDIBXWave::DrawIndexedAdd(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& src, const TColorTable& t,
                               int32_t w, bool mx, bool my) {
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->DrawIndexedAdd(SaturatingAdd(x, s), y, sr, src, t, w, mx, my); });
}
void TDIBXWave::StretchDrawIndexed(const TRect& dr, const TRect& sr, const TCustomDIBX& src, const TColorTable& t,
                                   int32_t a, bool mx, bool my) {
  // The indexed stretch is replayed per row, like the other stretches.
  ForRows(dr.Top, dr.Bottom, [&](int32_t s) { target_->StretchDrawIndexed(Shifted(dr, s), sr, src, t, a, mx, my); });
}
void TDIBXWave::FillMask(int32_t x, int32_t y, const TRect& sr, const TCustomDIBX& mask, uint32_t c, int32_t a,
                         bool mx, bool my) {
  // The mask fill is replayed in runs, like the positioned blits.
  ForRuns(y, BlitBottom(y, sr), [&](int32_t s) { target_->FillMask(SaturatingAdd(x, s), y, sr, mask, c, a, mx, my); });
}

}  // namespace kest

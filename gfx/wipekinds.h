// The transition kinds 2 .. 38 (kind 1, the cross-fade, is with the framework in wipes.h).
//
// Kinds of one shape share one class and differ by a flag: the horizontal and vertical
// scrolls, stretched edges, rubber bands and twists; the white and black flashes, rule
// wipes and blurs; the shrinking and growing turns. The mask kinds share the ramp of the
// blinds and curtains, the cells of the grids, the sectors of the clock hand and fans,
// and the block lists of the coil and the random blocks.
//
// Notation of the comments: W x H is the target's size, p the position, D the duration,
// p0 and p1 the parameters; "a / b" of integers truncates toward zero; Round is to the
// nearest integer with halves to even.
//
// Kinds that draw in a random order (dither, crack, random blocks) use the transitions'
// own generator with a fixed seed, so a transition looks the same on every run and a
// host that calls Setup again (motion files do on every tick) gets the same order.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/wipes.h"

namespace kest {

// The seed of the transitions' generator.
inline constexpr int32_t kWipeRandomSeed = 12341;

// --- mask kinds ---------------------------------------------------------------------------

// 2: vertical blinds. level := (p1 + 2 p0 - 2) p / D; column x opens from level
// e := 2 (x mod p0) (mirrored within the slat with Reverse) over p1 levels; one mask row.
class TWipeBlindH : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool BuildMask() override;
  int32_t MaskHeight() const override { return 1; }
};

// 3: horizontal blinds: the same per row, the pattern repeating every p0 rows.
class TWipeBlindV : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool BuildMask() override;
  int32_t MaskHeight() const override { return std::max(Params[0], 2); }
};

// 4: curtains of p0-wide strips opening from their left edges, strips further right later.
class TWipeCurtainH : public TWipeOrderHMask {
 public:
  using TWipeOrderHMask::TWipeOrderHMask;
  bool BuildMask() override;
  int32_t MaskHeight() const override { return 1; }
};

// 5: the same with rows.
class TWipeCurtainV : public TWipeOrderVMask {
 public:
  using TWipeOrderVMask::TWipeOrderVMask;
  bool BuildMask() override;
};

// 8: squares growing in p0 x p0 cells, from the top-left cell outwards by distance.
class TWipeGrid : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool BuildMask() override;

 protected:
  // The order of cell (cx, cy) of cols x rows cells, and the span d of the orders.
  virtual int64_t CellOrder(int64_t cx, int64_t cy, int64_t cols, int64_t rows) const;
  virtual int64_t Span(int64_t cols, int64_t rows) const;

 private:
  // Orders of the cells the mask covers, made again when the geometry changes.
  std::vector<int32_t> orders_;
  std::array<int64_t, 5> ordersFor_{-1, -1, -1, -1, -1};  // p0, cols, rows, reverse, mask rows
};

// 9: the cells column by column (one row of cells repeats down the mask).
class TWipeGridH : public TWipeGrid {
 public:
  using TWipeGrid::TWipeGrid;
  int32_t MaskHeight() const override;

 protected:
  int64_t CellOrder(int64_t cx, int64_t cy, int64_t cols, int64_t rows) const override;
  int64_t Span(int64_t cols, int64_t rows) const override;
};

// 10: the cells row by row.
class TWipeGridV : public TWipeGrid {
 public:
  using TWipeGrid::TWipeGrid;

 protected:
  int64_t CellOrder(int64_t cx, int64_t cy, int64_t cols, int64_t rows) const override;
  int64_t Span(int64_t cols, int64_t rows) const override;
};

// 11: a dissolve in 64 x 64 blocks: the generator seeded with 12341 deals the 4096 cells
// of a block; n := 4096 p / D cells show the new picture, the same cells in every block.
class TWipeDither : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Setup() override;
  bool BuildMask() override;
  int32_t MaskHeight() const override { return 64; }

  // Cell i of the deal as (column, row) within the block.
  struct TCell {
    uint8_t X, Y;
  };
  static const std::array<TCell, 4096>& Deal();
};

// The grey rule picture of the rule wipes: a W x H grey level per pixel, 255 everywhere,
// or the named picture (its first frame, nearest grey of each colour, inverted with
// Reverse) repeated from the top-left corner. Made again only when the name, the direction
// or the size changes.
class TWipeRule {
 public:
  // Answers whether the grey levels were made again.
  bool Make(TCustomWipe& w);
  const std::vector<uint8_t>& Grey() const { return grey_; }
  int32_t Width() const { return w_; }

 private:
  std::vector<uint8_t> grey_;
  std::string file_;
  int32_t w_ = -1, h_ = -1;
  bool reversed_ = false;
};

// 19: a rule wipe: a pixel of grey g follows the level 512 p / D - 1 - (255 - g) over 256
// levels, so brighter pixels turn first; without a rule picture a cross-fade over the
// first half.
class TWipeShadow : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Setup() override;
  bool BuildMask() override;

 private:
  TWipeRule rule_;
};

// Mask kinds that fill sectors about the centre: the start angle a0 := p0 degrees from
// twelve o'clock, clockwise, and the last angle drawn.
class TWipeSectorMask : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  // Setting p0 resets the last angle to the start angle.
  void SetParam(int32_t i, int32_t value) override;
  void Setup() override;
  double StartAngle() const;

 protected:
  // Fills the sector swept clockwise from a0 over `sweep` radians (anticlockwise when
  // negative) about the target's centre (W / 2, H / 2) with value; the sector reaches every
  // pixel of the target. A pixel belongs when its centre does.
  void FillSector(double a0, double sweep, uint8_t value);
  double lastAngle_ = 0;
  bool drawn_ = false;
};

// 31: a clock hand sweeping from a0 (anticlockwise with Reverse).
class TWipeClockhand : public TWipeSectorMask {
 public:
  using TWipeSectorMask::TWipeSectorMask;
  bool BuildMask() override;
};

// 34: a fan opening both ways about a0.
class TWipeFan : public TWipeSectorMask {
 public:
  using TWipeSectorMask::TWipeSectorMask;
  bool BuildMask() override;
};

// 35: two opposite fans, about a0 and a0 + half a turn, each opening a quarter turn.
class TWipeWFan : public TWipeSectorMask {
 public:
  using TWipeSectorMask::TWipeSectorMask;
  bool BuildMask() override;
};

// 36: a circle growing from the centre (shrinking into it with Reverse).
class TWipeCircle : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool BuildMask() override;
};

// Mask kinds that fill square blocks of side min (W, H, max (10, p0)) one after another.
class TWipeBlocks : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Setup() override;
  bool BuildMask() override;
  const std::vector<TRect>& Blocks() const { return blocks_; }

 protected:
  // Lists the blocks of side b over a cols x rows grid in the kind's order.
  virtual void ListBlocks(int32_t b, int32_t cols, int32_t rows) = 0;
  // Whether the blocks fill from the end of the list backwards.
  virtual bool Backwards() const { return false; }
  std::vector<TRect> blocks_;
  int64_t last_ = -1;  // the index of the last block filled

 private:
  std::array<int32_t, 4> listedFor_{-1, -1, -1, -1};  // side, columns, rows, reverse
};

// 37: blocks along an inward clockwise spiral from the top-left corner (from the centre
// outwards with Reverse).
class TWipeBlockCoil : public TWipeBlocks {
 public:
  using TWipeBlocks::TWipeBlocks;

 protected:
  void ListBlocks(int32_t b, int32_t cols, int32_t rows) override;
  bool Backwards() const override { return Reversed(); }
};

// 38: the blocks in a random order.
class TWipeBlockRandom : public TWipeBlocks {
 public:
  using TWipeBlocks::TWipeBlocks;

 protected:
  void ListBlocks(int32_t b, int32_t cols, int32_t rows) override;
};

// --- direct kinds ---------------------------------------------------------------------------

// 6, 7: both pictures move by W p / D (H p / D) to the left (up), or the other way with
// Reverse.
class TWipeScroll : public TCustomWipe {
 public:
  TWipeScroll(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool vertical)
      : TCustomWipe(target, toImage, fromImage), vertical_(vertical) {}
  bool Step() override;

 private:
  bool vertical_;
};
class TWipeScrollH : public TWipeScroll {
 public:
  TWipeScrollH(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeScroll(t, to, from, false) {}
};
class TWipeScrollV : public TWipeScroll {
 public:
  TWipeScrollV(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeScroll(t, to, from, true) {}
};

// 12, 13: the old picture brightens to white (darkens to black) over the first half, the
// new one comes out of it over the second: a := 511 p / D, grey a, then 511 - a.
class TWipeWhite : public TCustomWipe {
 public:
  TWipeWhite(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool black = false)
      : TCustomWipe(target, toImage, fromImage), black_(black) {}
  bool Step() override;

 private:
  bool black_;
};
class TWipeBlack : public TWipeWhite {
 public:
  TWipeBlack(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeWhite(t, to, from, true) {}
};

// 14: the new picture out of a flash: grey 255 - 255 p / D added.
class TWipeFlash : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  bool Step() override;
};

// 15: a mosaic that coarsens on the old picture, mixes, and refines on the new one.
class TWipeMosaic : public TCustomWipe {
 public:
  TWipeMosaic(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage);
  bool Step() override;
  // The scale s (1/256 of a quarter of the target) at mosaic level b (0 .. 1023).
  static int32_t ScaleAt(int32_t b);

 private:
  TDIBX work_;
};

// 16, 17: a stretched edge: one column (row) of the picture smeared over the part behind
// it, sweeping across From and back across To.
class TWipeSudare : public TCustomWipe {
 public:
  TWipeSudare(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool vertical)
      : TCustomWipe(target, toImage, fromImage), vertical_(vertical) {}
  bool Step() override;

 protected:
  // The strip of lines smeared over lines 0 .. e behind the edge e: line e alone.
  virtual void ForwardStrip(int64_t e, int64_t& first, int64_t& width) const {
    first = e;
    width = 1;
  }
  // With Reverse the strip starts at the edge line n - e - 1: its width.
  virtual int64_t ReverseWidth(int64_t e) const {
    (void)e;
    return 1;
  }
  bool vertical_;
};
class TWipeSudareH : public TWipeSudare {
 public:
  TWipeSudareH(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeSudare(t, to, from, false) {}
};
class TWipeSudareV : public TWipeSudare {
 public:
  TWipeSudareV(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeSudare(t, to, from, true) {}
};

// 32, 33: the stretched edge with a strip that narrows towards the middle of the time:
// g := max (1, Round (|p - D/2| (e / 2) / (D / 2))) lines.
class TWipeRubber : public TWipeSudare {
 public:
  using TWipeSudare::TWipeSudare;

 protected:
  // The strip of g lines ending at the edge (starting at it with Reverse, g taken at e + 1).
  void ForwardStrip(int64_t e, int64_t& first, int64_t& width) const override;
  int64_t ReverseWidth(int64_t e) const override;

 private:
  int64_t Band(int64_t e) const;
};
class TWipeRubberH : public TWipeRubber {
 public:
  TWipeRubberH(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeRubber(t, to, from, false) {}
};
class TWipeRubberV : public TWipeRubber {
 public:
  TWipeRubberV(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeRubber(t, to, from, true) {}
};

// 18: a bright ring moving out from the centre (in towards it with Reverse): at level
// b := (Round (hypot (H/2, W/2)) + 512) p / D a pixel at distance n shows From plus grey
// b - n, then To plus grey n - b + 511.
class TWipeSpot : public TCustomWipe {
 public:
  TWipeSpot(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage);
  void SetReverse(uint8_t flag) override;
  bool Step() override;

 private:
  void BuildDistances();
  std::vector<uint16_t> distance_;
  int32_t outer_ = 0;  // Round (hypot (H / 2, W / 2))
  bool builtReversed_ = false;
};

// 20, 21: the rule wipe through white (black): a pixel of grey g follows the level
// 768 p / D - 1 - (255 - g) over 512 levels: From brightening, then To coming out.
class TWipeShadowWhite : public TCustomWipe {
 public:
  TWipeShadowWhite(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool black = false)
      : TCustomWipe(target, toImage, fromImage), black_(black) {}
  void Setup() override;
  bool Step() override;

 private:
  bool black_;
  TWipeRule rule_;
};
class TWipeShadowBlack : public TWipeShadowWhite {
 public:
  TWipeShadowBlack(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeShadowWhite(t, to, from, true) {}
};

// 22, 23: the old picture shrinks away turning p0 units of 1/256 turn (the other way with
// Reverse) over the new one; or the new one grows out of the centre turning back.
class TWipeSmall : public TCustomWipe {
 public:
  TWipeSmall(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool grow = false)
      : TCustomWipe(target, toImage, fromImage), grow_(grow) {}
  bool Step() override;

 private:
  bool grow_;
};
class TWipeBig : public TWipeSmall {
 public:
  TWipeBig(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeSmall(t, to, from, true) {}
};

// 24: a ripple front moving out from the centre; behind it the new picture, displaced
// outwards by a saw-toothed wave of height p0 over a band of L := min (W/2, H/2) 2/3.
class TWipeRipple : public TCustomWipe {
 public:
  TWipeRipple(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage);
  void SetParam(int32_t i, int32_t value) override;
  bool Step() override;
  int32_t BandLength() const { return int32_t(wave_.size()); }

  // Per pixel of the quadrant (the top-left quarter, the middle column and row included):
  // the distance from the centre and the direction's cosine and sine x 65536.
  struct TPolar {
    int32_t Distance;
    int32_t Cos, Sin;
  };

 private:
  void BuildWave();
  std::vector<TPolar> quadrant_;
  int32_t qw_ = 0, qh_ = 0;
  std::vector<int32_t> wave_;
};

// 25, 26: blur in: From blurs, brightens to white (darkens to black), and the blurred To
// comes out of it and sharpens.
class TWipeBlurWhite : public TCustomWipe {
 public:
  TWipeBlurWhite(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool black = false)
      : TCustomWipe(target, toImage, fromImage), black_(black) {}
  void Setup() override;
  bool Step() override;
  // The radius of the blur: min (W, H) / 20.
  int32_t Radius() const;

 private:
  bool black_;
  // The blurred copies are made at the first step, from the pictures as they then are.
  bool blurred_ = false;
  TDIBX fromBlur_, toBlur_;
};
class TWipeBlurBlack : public TWipeBlurWhite {
 public:
  TWipeBlurBlack(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeBlurWhite(t, to, from, true) {}
};

// 27, 28: the picture turns over about the vertical (horizontal) middle line, row after
// row (column after column), showing the new picture on its back.
class TWipeTwist : public TCustomWipe {
 public:
  TWipeTwist(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage, bool vertical)
      : TCustomWipe(target, toImage, fromImage), vertical_(vertical) {}
  bool Step() override;
  // Draws each line with the surface's fill and stretch instead of the pixel loops: the
  // reference those loops are held to.
  bool UseSurfaceStretch = false;

 private:
  bool vertical_;
};
class TWipeTwistH : public TWipeTwist {
 public:
  TWipeTwistH(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeTwist(t, to, from, false) {}
};
class TWipeTwistV : public TWipeTwist {
 public:
  TWipeTwistV(TCustomDIBX& t, TCustomDIBX& to, TCustomDIBX& from) : TWipeTwist(t, to, from, true) {}
};

// 29: the old picture cracks into p0 x p0 pieces (at least 16) that jump and fall away in
// a random order, one every p1 time units, over the new picture.
class TWipeCrack : public TCustomWipe {
 public:
  TWipeCrack(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage);
  // p0 (raised to 16) makes the pieces again; p1 (negative counts as 0) their start times.
  void SetParam(int32_t i, int32_t value) override;
  bool Step() override;

  struct TPiece {
    TRect Home;     // the cell the piece comes from
    int64_t Start;  // the time it starts to move
    int32_t Speed;  // sideways, in 1/100 pixel per time unit
  };
  const std::vector<TPiece>& Pieces() const { return pieces_; }
  // The time a piece takes to fall out of the picture.
  int64_t FallTime() const { return fall_; }
  // The height a piece has risen (negative) or fallen at time t after its start.
  static int64_t Drop(int64_t t) { return (5 * t * t - 1500 * t) / 1000; }

 private:
  void MakePieces();
  void Schedule();
  std::vector<TPiece> pieces_;
  int64_t fall_ = 0;
};

// 30: the picture zooms into the point (p0, p1) and the new one out of it.
class TWipeZoomin : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  bool Step() override;
};

}  // namespace kest

// Map files: the named regions of a map image (rectangles, ellipses and polygons), read
// from a title and written by our tools.
//
// The file (little-endian): int32 count, then for each region its name (int32 length and
// the bytes), a shape byte (0 rectangle, 1 ellipse, any other value polygon) and either the
// box left, top, right, bottom (4 x int32, right and bottom inside the region; an ellipse
// is inscribed in that box) or a point count and that many x, y pairs (int32 each; the
// polygon is filled by the nonzero winding rule). Coordinates are relative to the map
// image's top-left corner.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/geometry.h"

namespace kest {

class TStream;

// Hand-drawn regions have tens of corners; a polygon with more than this is damage (each
// row of a highlighted polygon walks all its edges).
inline constexpr int32_t kMaxMapPolygonPoints = 4096;
// Maps have tens of regions; a file of more than this is damage (each move of the pointer
// tests every region, and a region of 9 bytes takes about a hundred in memory).
inline constexpr int32_t kMaxMapRegions = 65536;

struct TMapRegion {
  enum TShape : uint8_t { kRect = 0, kEllipse = 1, kPolygon = 2 };
  std::string Name;
  uint8_t Shape = kRect;        // as stored: 0, 1, anything else a polygon
  int32_t Box[4] = {0, 0, 0, 0};  // left, top, right, bottom, all inside (rectangles, ellipses)
  std::vector<TCanvasPoint> Points;  // polygons

  bool IsPolygon() const { return Shape != kRect && Shape != kEllipse; }
  // The smallest rectangle (right and bottom outside) holding every pixel the shape may
  // cover, cut to the int32 range; empty when the shape covers nothing.
  TRect Bounds() const;
  // The pixels of the shape inside `clip` (a pixel belongs when its centre lies inside).
  TRegion Build(const TRect& clip) const;
  // Whether pixel (x, y) belongs to the shape: the same rule as Build.
  bool Contains(int32_t x, int32_t y) const;
};

struct TMapFile {
  std::vector<TMapRegion> Regions;
  // The file ended inside a region, or a region was beyond the limits: the regions before
  // it were kept.
  bool Damaged = false;

  // Reads what the stream holds from its position. Never raises: a short or damaged file
  // keeps the complete regions before the damage and sets Damaged.
  void Load(TStream& s);
  void Save(TStream& s) const;
};

}  // namespace kest

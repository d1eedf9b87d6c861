// Map files as text, for people who draw the regions of a map image by hand:
//
//   ; kest map
//   rect "海" 10 10 99 59           left top right bottom, right and bottom inside
//   ellipse "山" 120 10 199 79      the ellipse inscribed in that box
//   polygon "町" 10 80 60 80 35 120 corners x y ..., filled by the nonzero rule
//   shape 7 "町" 10 80 ...          a polygon stored with another shape byte
//
// Names are UTF-8 in double quotes (stored as Shift-JIS); ";" starts a comment line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "objects/mapfiles.h"

namespace kest::tool {

// Whether a text file is a map listing (its first line is "; kest map").
bool IsMapListing(const std::vector<uint8_t>& bytes);
// Raises EKest naming the line that is wrong.
TMapFile ParseMapListing(const std::string& text);
std::string MapListing(const TMapFile& map);

}  // namespace kest::tool

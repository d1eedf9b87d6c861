// Golden pictures: what a test drew, compared pixel by pixel with a PNG kept in the
// repository. Goldens change only on purpose: with KEST_UPDATE_GOLDEN set the picture is
// written over its golden and the test fails with "golden rewritten, look at it", so that
// a rewrite never passes unseen; where CI is set the rewrite is refused.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gfx/dibx.h"
#include "platform/png.h"

namespace kest::testing_support {

// The one comparison: `actual` (0xAARRGGBB pixels) against the golden PNG.
inline void ExpectFrameAsGolden(const kest::TFrame& actual, const std::filesystem::path& golden) {
  if (std::getenv("KEST_UPDATE_GOLDEN")) {
    if (std::getenv("CI")) {
      ADD_FAILURE() << golden << ": KEST_UPDATE_GOLDEN is refused where CI is set";
    } else {
      std::string error;
      ASSERT_TRUE(kest::WritePng(golden.string(), actual.View(), false, &error)) << golden << ": " << error;
      ADD_FAILURE() << golden << ": golden rewritten, look at it";
      return;
    }
  }
  kest::TFrame expected;
  std::string error;
  ASSERT_TRUE(kest::ReadPng(golden.string(), expected, &error)) << golden << ": " << error;
  ASSERT_EQ(actual.width, expected.width) << golden;
  ASSERT_EQ(actual.height, expected.height) << golden;
  int differ = 0, first = -1;
  for (size_t i = 0; i < actual.pixels.size(); ++i)
    if (actual.pixels[i] != expected.pixels[i] && differ++ == 0) first = int(i);
  EXPECT_EQ(differ, 0) << golden << ": " << differ << " pixels differ, the first at (" << first % actual.width
                       << ", " << first / actual.width << ")";
}

// A PNG the test wrote (a player's screen shot).
inline void ExpectSameAsGolden(const std::filesystem::path& shot, const std::filesystem::path& golden) {
  kest::TFrame frame;
  std::string error;
  ASSERT_TRUE(kest::ReadPng(shot.string(), frame, &error)) << shot << ": " << error;
  ExpectFrameAsGolden(frame, golden);
}

// A surface drawn in memory, compared as opaque 24-bit colour.
inline void ExpectSurfaceAsGolden(const kest::TCustomDIBX& surface, const std::filesystem::path& golden) {
  kest::TDIBSurface img = surface.ToImage();
  img.ConvertBitCount(24);
  kest::TFrame frame;
  frame.width = img.Width();
  frame.height = img.Height();
  frame.pixels.reserve(size_t(frame.width) * size_t(frame.height));
  for (int32_t y = 0; y < img.Height(); ++y)
    for (int32_t x = 0; x < img.Width(); ++x) frame.pixels.push_back(0xFF000000u | img.GetPixel(x, y));
  ExpectFrameAsGolden(frame, golden);
}

}  // namespace kest::testing_support

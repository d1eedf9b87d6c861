// Golden pictures: a frame a test wrote, compared pixel by pixel with the golden PNG kept in
// the repository. With KEST_UPDATE_GOLDEN set the frame is first written over the golden, so
// goldens change only on purpose (look at every picture before committing it).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/dibx.h"
#include "gfx/piccodecs.h"
#include "platform/png.h"

namespace kest::testing_support {

inline void ExpectSameAsGolden(const std::filesystem::path& shot, const std::filesystem::path& golden) {
  if (std::getenv("KEST_UPDATE_GOLDEN"))
    std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
  kest::TFrame a, b;
  std::string error;
  ASSERT_TRUE(kest::ReadPng(shot.string(), a, &error)) << error;
  ASSERT_TRUE(kest::ReadPng(golden.string(), b, &error)) << golden << ": " << error;
  ASSERT_EQ(a.width, b.width) << golden;
  ASSERT_EQ(a.height, b.height) << golden;
  int differ = 0, first = -1;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i] && differ++ == 0) first = int(i);
  EXPECT_EQ(differ, 0) << golden << ": " << differ << " pixels differ, the first at (" << first % a.width << ", "
                       << first / a.width << ")";
}

// A surface drawn in memory against a golden PNG, compared as 24-bit colour.
inline void ExpectSurfaceAsGolden(const kest::TCustomDIBX& surface, const std::string& golden) {
  kest::TDIBSurface img = surface.ToImage();
  img.ConvertBitCount(24);
  if (std::getenv("KEST_UPDATE_GOLDEN")) kest::WriteWholeFile(golden, kest::SavePng(img));
  const std::vector<uint8_t> bytes = kest::ReadWholeFile(golden);
  kest::TDIBSurface expected;
  kest::LoadPng(bytes.data(), bytes.size(), expected);
  ASSERT_EQ(expected.Width(), img.Width()) << golden;
  ASSERT_EQ(expected.Height(), img.Height()) << golden;
  for (int32_t y = 0; y < img.Height(); ++y)
    for (int32_t x = 0; x < img.Width(); ++x)
      ASSERT_EQ(img.GetPixel(x, y), expected.GetPixel(x, y)) << golden << " at " << x << "," << y;
}

}  // namespace kest::testing_support

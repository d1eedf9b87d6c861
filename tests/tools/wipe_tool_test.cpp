// kesttool wipe, run as users run it: the contact sheet of every kind and the frames of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gfx/piccodecs.h"
#include "tests/vfs/temp_dir.h"

namespace kest {
namespace {

int Tool(const std::string& args) {
  return std::system((std::string(KESTTOOL) + " wipe " + args + " >/dev/null 2>&1").c_str());
}

TDIBSurface ReadPng(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  TDIBSurface s;
  LoadPng(bytes.data(), bytes.size(), s);
  return s;
}

TEST(WipeTool, ASheetOfEveryKindAndTheFramesOfOne) {
  test::TempDir dir;
  // Blue and red pictures of another size than the tiles: stretched to them.
  TDIBSurface a, b;
  a.SetSize(10, 10, 24);
  a.Fill(0x0000C0);
  b.SetSize(30, 20, 24);
  b.Fill(0xC00000);
  WriteWholeFile(dir / "a.png", SavePng(a));
  WriteWholeFile(dir / "b.png", SavePng(b));

  // 38 tiles of 40 x 30 in 8 columns, 4 pixels apart: 5 rows.
  ASSERT_EQ(Tool("sheet " + (dir / "a.png") + " " + (dir / "b.png") + " " + (dir / "s.png") + " --size 40x30"), 0);
  const TDIBSurface s = ReadPng(dir / "s.png");
  ASSERT_EQ(s.Width(), 8 * 44 + 4);
  ASSERT_EQ(s.Height(), 5 * 34 + 4);
  // Half way: kind 12 is white (the old picture with grey 255 added), kind 13 black; kind 6
  // has scrolled half of the new picture in; each tile's corner carries its number.
  const auto at = [&](int32_t kind, int32_t x, int32_t y) {
    return s.GetPixel(4 + (kind - 1) % 8 * 44 + x, 4 + (kind - 1) / 8 * 34 + y) & 0xFFFFFF;
  };
  EXPECT_EQ(at(12, 30, 20), 0xFFFFFFu);
  EXPECT_EQ(at(13, 30, 20), 0x000000u);
  EXPECT_EQ(at(6, 10, 20), 0x0000C0u);
  EXPECT_EQ(at(6, 30, 20), 0xC00000u);
  EXPECT_EQ(at(6, 0, 0), 0x000000u);

  // Four frames of a reversed scroll: the first is the old picture, the new one comes in
  // from the left.
  ASSERT_EQ(Tool("frames 6 " + (dir / "a.png") + " " + (dir / "b.png") + " " + (dir / "f.png") +
                 " --size 40x30 --steps 4 --reverse"),
            0);
  const TDIBSurface f = ReadPng(dir / "f.png");
  ASSERT_EQ(f.Width(), 4 * 44 + 4);
  ASSERT_EQ(f.Height(), 38);
  EXPECT_EQ(f.GetPixel(4 + 39, 4 + 29) & 0xFFFFFF, 0x0000C0u);
  EXPECT_EQ(f.GetPixel(4 + 44 + 2, 20) & 0xFFFFFF, 0xC00000u);
  EXPECT_EQ(f.GetPixel(4 + 44 + 39, 20) & 0xFFFFFF, 0x0000C0u);

  // Mistakes are reported with a non-zero status.
  EXPECT_NE(Tool("frames 39 " + (dir / "a.png") + " " + (dir / "b.png") + " " + (dir / "x.png")), 0);
  EXPECT_NE(Tool("sheet " + (dir / "a.png") + " " + (dir / "none.png") + " " + (dir / "x.png")), 0);
  EXPECT_NE(Tool("sheet " + (dir / "a.png") + " " + (dir / "b.png") + " " + (dir / "x.png") + " --at 1.5"), 0);
  EXPECT_NE(Tool("fold"), 0);
}

}  // namespace
}  // namespace kest

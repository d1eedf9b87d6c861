// kesttool png: pictures compared pixel by pixel (the screenshots of title tests).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tools/kesttool.h"

namespace kest::tool {
namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "compare") {
    std::fprintf(stderr, "usage: kesttool png compare A.png B.png\n");
    // Usage and read errors answer 2, kept apart from 1, which means the pictures differ.
    return 2;
  }
  TFrame a, b;
  std::string error;
  // Both files are read by one loop over (frame, path) pairs, and the first file that fails to
  // read stops the comparison.
  for (auto [frame, path] : {std::pair{&a, &args[1]}, std::pair{&b, &args[2]}}) {
    if (!ReadPng(*path, *frame, &error)) {
      std::fprintf(stderr, "kesttool png: %s\n", error.c_str());
      return 2;
    }
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("the sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i] && differ++ == 0) first = i;
  if (differ == 0) return 0;
  // Pixels are stored row by row: with a width of 640, index 1285 is x 5, y 2.
  const int x = int(first % size_t(a.width)), y = int(first / size_t(a.width));
  std::printf("%zu pixels differ; the first at %d,%d: %08X and %08X\n", differ, x, y, a.pixels[first], b.pixels[first]);
  return 1;
}

RegisterFamily family({"png", "kesttool png compare A.png B.png     status 0 when both have the same pixels, else 1",
                       Run});

}  // namespace
}  // namespace kest::tool

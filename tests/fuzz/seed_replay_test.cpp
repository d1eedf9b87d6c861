// Every seed of every fuzz target, fed through the target's own entry point: an input that
// once made a reader crash, hang or leak is kept among its target's seeds
// (tests/fuzz/seeds/NAME/) and is checked by every test run from then on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// The entry points, each renamed after its target by the build.
#define KEST_FUZZ_TARGET(name) extern "C" int KestFuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef KEST_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct TTarget {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

const TTarget kTargets[] = {
#define KEST_FUZZ_TARGET(name) {#name, KestFuzz_##name},
#include "fuzz_targets.inc"
#undef KEST_FUZZ_TARGET
};

const fs::path kSeeds = fs::path(KEST_SOURCE_DIR) / "tests" / "fuzz" / "seeds";

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test's name shows the target's name, not the bytes of the entry.
void PrintTo(const TTarget& t, std::ostream* os) { *os << t.name; }

class FuzzSeeds : public testing::TestWithParam<TTarget> {};

TEST_P(FuzzSeeds, EverySeedGoesThroughTheTarget) {
  const TTarget& t = GetParam();
  const fs::path folder = kSeeds / t.name;
  ASSERT_TRUE(fs::is_directory(folder)) << "a fuzz target without seeds: " << folder;
  std::vector<fs::path> seeds;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) seeds.push_back(e.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty()) << "a fuzz target without seeds: " << folder;
  for (const fs::path& seed : seeds) {
    SCOPED_TRACE(seed.string());
    // A crash ends the program with the sanitizer's report; the trace names the seed.
    std::fprintf(stderr, "seed %s\n", seed.c_str());
    const std::vector<uint8_t> bytes = ReadFile(seed);
    // libFuzzer hands an empty input a valid pointer, and so does this.
    const uint8_t none = 0;
    EXPECT_EQ(t.entry(bytes.empty() ? &none : bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzSeeds, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<TTarget>& i) { return std::string(i.param.name); });

// A target's source or seed folder without a target of its name is a target left out of
// the build's list.
TEST(FuzzTargets, EverySourceAndSeedFolderIsInTheBuild) {
  std::set<std::string> names;
  for (const TTarget& t : kTargets) names.insert(t.name);
  for (const fs::directory_entry& e : fs::directory_iterator(kSeeds)) {
    if (e.is_directory()) {
      EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(kSeeds.parent_path())) {
    const std::string file = e.path().filename().string();
    if (file.rfind("fuzz_", 0) == 0 && e.path().extension() == ".cpp") {
      EXPECT_TRUE(names.count(e.path().stem().string())) << e.path();
    }
  }
}

}  // namespace

// A test title's source made ready for `kesttool title build`: its folder copied, its Zarn
// pictures made from the PNGs of NAME.art as NAME.zars lists them ("OUT.zar IN.png
// [frompng options]"; the files of --frame and --layer options are PNGs of NAME.art too),
// its motion files from their text form as NAME.kmts lists them ("OUT.kmt IN.txt") and its
// preview-menu files as NAME.pmns lists them ("OUT.pmn IN.txt").
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace kest::testing_support {

// Answers the prepared source folder, `work`/src.
inline std::filesystem::path PrepareTitleSource(const std::string& kesttool, const std::filesystem::path& titles,
                                                const std::string& name, const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  auto lines = [&](const char* ext) {
    std::ifstream in(titles / (name + ext), std::ios::binary);
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.size() >= 2 && w[0][0] != '#') out.push_back(std::move(w));
    }
    return out;
  };
  const fs::path src = work / "src";
  fs::create_directories(work);
  fs::copy(titles / name, src, fs::copy_options::recursive);
  const fs::path art = titles / (name + ".art");
  for (const auto& w : lines(".zars")) {
    std::vector<std::string> cmd{kesttool, "zar", "frompng", (art / w[1]).string(), (src / w[0]).string()};
    for (size_t i = 2; i < w.size(); ++i) {
      const bool file = i > 2 && (w[i - 1] == "--frame" || w[i - 1] == "--layer");
      cmd.push_back(file ? (art / w[i]).string() : w[i]);
    }
    EXPECT_EQ(RunProgram(cmd), 0) << w[0];
  }
  for (const auto& w : lines(".kmts"))
    EXPECT_EQ(RunProgram({kesttool, "kmt", "asm", (art / w[1]).string(), (src / w[0]).string()}), 0) << w[0];
  for (const auto& w : lines(".pmns"))
    EXPECT_EQ(RunProgram({kesttool, "prevmenu", "asm", (art / w[1]).string(), (src / w[0]).string()}), 0) << w[0];
  return src;
}

}  // namespace kest::testing_support

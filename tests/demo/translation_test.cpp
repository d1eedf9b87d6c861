// The demo as a translator meets it: its texts dumped, put back unchanged (the very same
// player and archive come back), two of its lines translated to English and played (golden
// frames of its message window), and its completeness checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kest::testing_support::RunProgram;

const fs::path kHere = fs::path(KEST_SOURCE_DIR) / "tests" / "demo";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

int Tool(const fs::path& work, const std::vector<std::string>& args) {
  std::vector<std::string> all = {KESTTOOL};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all, (work / "tool.out").string(), (work / "tool.err").string());
}

// The rows of a dump: lines of where, original, translation.
std::vector<std::vector<std::string>> Rows(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("where\t", 0) == 0) continue;
    std::vector<std::string> cells;
    size_t s = 0, e;
    while ((e = line.find('\t', s)) != std::string::npos) cells.push_back(line.substr(s, e - s)), s = e + 1;
    cells.push_back(line.substr(s));
    rows.push_back(cells);
  }
  return rows;
}

std::string Join(const std::vector<std::vector<std::string>>& rows) {
  std::string s = "where\toriginal\ttranslation\n";
  for (const auto& r : rows) s += r[0] + "\t" + r[1] + "\t" + r[2] + "\n";
  return s;
}

TEST(DemoTranslation, TheSameTextsPutBackGiveTheDemoBackByteForByte) {
  const kest::test::TempDir dir("kest demo texts");
  const fs::path& work = dir.Path();
  ASSERT_EQ(Tool(work, {"text", "dump", KESTDEMO, (work / "demo.tsv").string()}), 0) << Read(work / "tool.err");
  // Every text of the demo reads as markup that gives its glyphs back exactly.
  EXPECT_EQ(Read(work / "tool.err"), "");
  auto rows = Rows(Read(work / "demo.tsv"));
  ASSERT_FALSE(rows.empty());
  for (auto& r : rows) r[2] = r[1];
  Write(work / "same.tsv", Join(rows));
  ASSERT_EQ(Tool(work, {"text", "patch", KESTDEMO, (work / "same.tsv").string(), (work / "same").string()}), 0)
      << Read(work / "tool.err");
  EXPECT_TRUE(Read(work / "same") == Read(KESTDEMO));
}

TEST(DemoTranslation, TwoLinesInEnglishPlayInTheMessageWindow) {
  const kest::test::TempDir dir("kest demo in English");
  const fs::path& work = dir.Path();
  ASSERT_EQ(Tool(work, {"text", "dump", KESTDEMO, (work / "demo.tsv").string()}), 0);
  // The first two message texts of the story (the sea scene), whatever else the demo holds.
  const char* english[] = {
      "The sea at dusk.<BR>Far away, the lighthouse lights its lamp again tonight.",
      "\xE2\x80\x9CHinata, look. <FONT COLOR=#FFC040>The lighthouse's light</FONT> is so pretty.\xE2\x80\x9D"};
  auto rows = Rows(Read(work / "demo.tsv"));
  size_t done = 0;
  for (auto& r : rows)
    if (done < 2 && r[0].rfind("story.ksb:", 0) == 0 && r[0].size() > 5 && r[0].compare(r[0].size() - 5, 5, ":text") == 0)
      r[2] = english[done++];
  ASSERT_EQ(done, 2u);
  Write(work / "en.tsv", Join(rows));
  const fs::path en = work / "kestdemo-en";
  ASSERT_EQ(Tool(work, {"text", "patch", KESTDEMO, (work / "en.tsv").string(), en.string()}), 0)
      << Read(work / "tool.err");
  EXPECT_EQ(Read(work / "tool.out"), "2 texts changed in 1 pages\n");
  // The first page shown whole by a click, then the second typed to its end.
  for (const auto& [frames, name] : {std::pair{210, "en_sea1"}, std::pair{270, "en_sea2"}}) {
    SCOPED_TRACE(name);
    const fs::path png = work / (std::string(name) + ".png");
    ASSERT_EQ(RunProgram({en.string(), "--headless", "--frames", std::to_string(frames), "--input",
                          (kHere / "translated_input.txt").string(), "--screenshot", png.string(), "--save-dir",
                          work.string()}),
              0);
    kest::testing_support::ExpectSameAsGolden(png, kHere / "golden" / (std::string(name) + ".png"));
  }
}

TEST(DemoTranslation, TheDemoIsComplete) {
  const kest::test::TempDir dir("kest demo check");
  EXPECT_EQ(Tool(dir.Path(), {"title", "check", KESTDEMO}), 0) << Read(dir.Path() / "tool.out");
  EXPECT_NE(Read(dir.Path() / "tool.out").find("; 0 problems\n"), std::string::npos);
}

}  // namespace

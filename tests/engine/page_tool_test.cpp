/*
 * Runs the page tool executable named by KESTTOOL as a separate program and checks three things.
 * Assembling a listing, disassembling the result and assembling that listing again must give
 * identical bytes. A UTF-8 label must come back unchanged in the listing. Disassembling a text
 * file must fail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace {

using kest::testing_support::RunProgram;

std::string Read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageTool, AsmThenDisThenAsmGivesTheSameBytes) {
  const kest::test::TempDir dir("kest page tool's run");
  const std::string src = dir / "p.txt", a = dir / "a.ksb", lst = dir / "l.txt", b = dir / "b.ksb";
  std::ofstream(src) << "version 115\nLabel line=1 chain \"\xE9\x96\x8B\xE5\xA7\x8B\"\n"
                        "BoxNew line=2 PR_LEFT={10} PR_NAME={\"box\"}\nWait {} {500} {}\n";
  const std::string k = KESTTOOL;
  ASSERT_EQ(RunProgram({k, "page", "asm", src, a}), 0);
  ASSERT_EQ(RunProgram({k, "page", "dis", a}, lst), 0);
  ASSERT_EQ(RunProgram({k, "page", "asm", lst, b}), 0);
  EXPECT_EQ(Read(a), Read(b));
  EXPECT_NE(Read(lst).find("Label line=1 chain \"\xE9\x96\x8B\xE5\xA7\x8B\""), std::string::npos);
  // A text source is not a page, so dis must exit with a nonzero status; its output is sent to
  // /dev/null.
  EXPECT_NE(RunProgram({k, "page", "dis", src}, "/dev/null", "/dev/null"), 0);
}

}  // namespace

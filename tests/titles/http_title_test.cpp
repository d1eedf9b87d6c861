// A title that fetches a news text (tests/titles/http) from a server the test starts on
// 127.0.0.1, built with `kesttool title build` and run headless by kestplay: the text
// arrives converted from EUC-JP with its lines joined, in the same frame step on every
// run, and a request for a file is refused yet ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/loopback_http.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kest::testing_support::RunProgram;

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(HttpTitle, FetchesTheNewsInTheSameFrameStepOnEveryRun) {
  kest::test::TLoopbackHttpServer server;
  // "お知らせ" in EUC-JP, after an English line.
  server.Route("/news", kest::test::Page(200, "News\r\n\xA4\xAA\xC3\xCE\xA4\xE9\xA4\xBB\r\n"));
  const kest::test::TempDir folder("kest http title");
  const fs::path& work = folder.Path();
  const fs::path src = work / "src";
  fs::copy(fs::path(KEST_SOURCE_DIR) / "tests/titles/http", src, fs::copy_options::recursive);
  std::string ini = ReadText(src / "title.ini");
  const std::string placeholder = "http://127.0.0.1:1/news";
  ini.replace(ini.find(placeholder), placeholder.size(), server.Url("/news"));
  std::ofstream(src / "title.ini", std::ios::binary) << ini;

  const fs::path title = work / "title";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  std::string dumps[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path vars = work / ("run" + std::to_string(run) + ".vars");
    const fs::path saves = work / ("saves" + std::to_string(run));
    ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", "400", "--dump-vars", vars.string(),
                          "--save-dir", saves.string()}),
              0);
    dumps[run] = ReadText(vars);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  // Started in frame step 1 and ended in that step's update pass: the handler ran in the
  // next step, before the first wait had ended.
  EXPECT_EQ(dumps[0], "made\t4\tnews\n"
                      "news\t4\tNews\\x01お知らせ\n"
                      "newsAt\t1\t1\n"
                      "newsSource\t4\t" + server.Url("/news") + "\n"
                      "other\t4\tlocal\n"
                      "refused\t4\t[]\n"
                      "steps\t1\t1\n"
                      "url\t4\t" + server.Url("/news") + "\n");
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/news", "/news"}));
}

}  // namespace

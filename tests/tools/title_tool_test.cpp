// kesttool title build, run as authors run it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/sjis.h"
#include "engine/page.h"
#include "engine/pagetext.h"
#include "engine/projfile.h"
#include "engine/titlesource.h"
#include "tests/tools/page_files.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"
#include "vfs/vrfiles.h"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Runs the built tool through the shell with "title" and the arguments, sending stdout and stderr
// to out. The raw status is returned, so tests check only zero against non-zero.
int Tool(const std::string& args, const std::string& out = "/dev/null") {
  return std::system((std::string(KESTTOOL) + " title " + args + " >" + out + " 2>&1").c_str());
}

using test::PageBytes;
using test::ReadPage;

// A source folder with every kind of file a title has.
struct TSource {
  test::TempDir dir;
  // dir is declared first so it exists when src is made from it.
  std::string src = dir / "src";
  TSource() {
    fs::create_directories(src + "/sub");
    // The .git folder and its file must not appear in the build output.
    fs::create_directories(src + "/.git");
    test::WriteFileBytes(src + "/title.ini",
                         "[Project]\nTitle = \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\nWidth = 64\nHeight = 48\n"
                         "[Variables]\nscore = int 3\n");
    // A listing, built into start.ksb; its Call path uses a backslash separator into sub.
    test::WriteFileBytes(src + "/start.kas",
                         "chain on\nJump \"ready.ksb\" @r\nCall \"sub\\\\notes.ksb\" @n \"\" [ ]\n");
    // A ready-made page, which the build copies byte for byte.
    test::WriteFileBytes(src + "/ready.ksb", PageBytes("Calc {a = 1}\nLabel \"r\"\n"));
    // A page in text form, which comes out as sub/notes.ksb.
    test::WriteFileBytes(src + "/sub/notes.txt", "; kest page\nversion 115\nCalc line=1 {b = 2}\nLabel line=2 \"n\"\n");
    // Not a page, so it is copied unchanged.
    test::WriteFileBytes(src + "/data.txt", "not a page\n");
    test::WriteFileBytes(src + "/.git/config", "hidden");
  }
};

TEST(TitleTool, BuildsAFolderOfEveryFile) {
  TSource s;
  const std::string out = s.dir / "out";
  ASSERT_EQ(Tool("build " + s.src + " " + out), 0);
  // Relative paths are collected and sorted, so the comparison does not depend on directory order.
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), out).generic_string());
  std::sort(names.begin(), names.end());
  // title.ini, the .kas and .txt page sources and .git are absent, while install.dat and kest.kpb
  // are added.
  EXPECT_EQ(names, (std::vector<std::string>{"data.txt", "install.dat", "kest.kpb", "ready.ksb", "start.ksb",
                                             "sub/notes.ksb"}));
  EXPECT_EQ(test::ReadFileBytes(out + "/data.txt"), "not a page\n");
  EXPECT_EQ(test::ReadFileBytes(out + "/ready.ksb"), test::ReadFileBytes(s.src + "/ready.ksb"));
  // Labels of a ready-made page and of a listing.
  auto start = ReadPage(out + "/start.ksb");
  // Both targets have their label as the second command after a Calc, so field 1 is 1 for the Jump
  // and the Call alike.
  EXPECT_EQ(start->At(0)->Fields[1].num, 1);
  EXPECT_EQ(start->At(1)->Fields[1].num, 1);
  // The target keeps its backslash even though the file sits in a subfolder.
  EXPECT_EQ(start->At(1)->Fields[0].str, "sub\\notes.ksb");
  // The project file and the install set.
  TMemoryStream kpb;
  kpb.LoadFromFile(out + "/kest.kpb");
  // The stream is read from its start.
  kpb.SetPosition(0);
  TProjectSetting ps;
  ps.LoadFromStream(kpb);
  // The project file must equal what ReadTitleIni parses from the source ini.
  EXPECT_EQ(ps, ReadTitleIni(test::ReadFileBytes(s.src + "/title.ini")));
  // The stored title is checked against fixed bytes, not against the ini's raw bytes.
  EXPECT_EQ(ps.title, "\x83\x65\x83X\x83g");
  TMemoryStream ins;
  ins.LoadFromFile(out + "/install.dat");
  ins.SetPosition(0);
  TKestInstallSet set;
  set.LoadFromStream(ins);
  // The install set carries the same title as the project file.
  EXPECT_EQ(set.Title, ps.title);
  EXPECT_TRUE(set.DataInstalled);
}

TEST(TitleTool, PacksTheSameFilesAsGameDat) {
  TSource s;
  ASSERT_EQ(Tool("build " + s.src + " " + (s.dir / "loose")), 0);
  ASSERT_EQ(Tool("build --pack " + s.src + " " + (s.dir / "packed")), 0);
  // A packed build puts everything in game.dat instead of loose files.
  EXPECT_FALSE(fs::exists(s.dir / "packed/kest.kpb"));
  TVrFileCollection c;
  c.LoadFromFile(s.dir / "packed/game.dat");
  std::vector<std::string> names;
  for (int i = 0; i < c.Count(); ++i) {
    const std::string n = c.Item(i)->Name();
    // The collection's terminator entry is not a file.
    if (n == TVrFileCollection::kTerminator) continue;
    names.push_back(n);
    TMemoryStream m;
    c.ReadEntry(m, n);
    std::string path = n;
    // Archive names use backslashes; they are turned into slashes to find the loose copy.
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    const std::vector<uint8_t> b = m.TakeBytes();
    EXPECT_EQ(std::string(b.begin(), b.end()), test::ReadFileBytes((s.dir / "loose/") + path)) << n;
  }
  // Six entries, the same six files as the loose build.
  EXPECT_EQ(names.size(), 6u);
}

TEST(TitleTool, ErrorsSayWhatAndWhere) {
  TSource s;
  const std::string msg = s.dir / "msg.txt";
  // A page error names the file and the line.
  test::WriteFileBytes(s.src + "/bad.kas", "Calc {a = 1}\nJump \"start.ksb\" @nowhere\n");
  EXPECT_NE(Tool("build " + s.src + " " + (s.dir / "o1"), msg), 0);
  EXPECT_NE(test::ReadFileBytes(msg).find("bad.kas: line 2: no label \"nowhere\" in start.ksb"), std::string::npos)
      << test::ReadFileBytes(msg);
  // Each bad file is removed, so every later case fails only for its own reason.
  fs::remove(s.src + "/bad.kas");
  // Two files whose names differ only in case.
  test::WriteFileBytes(s.src + "/Ready.kas", "Label \"r\"\n");
  EXPECT_NE(Tool("build " + s.src + " " + (s.dir / "o2"), msg), 0);
  EXPECT_NE(test::ReadFileBytes(msg).find("two files of the title would be named"), std::string::npos);
  fs::remove(s.src + "/Ready.kas");
  // The output inside the source, a source without title.ini, an unknown option.
  EXPECT_NE(Tool("build " + s.src + " " + s.src + "/out", msg), 0);
  fs::remove(s.src + "/title.ini");
  EXPECT_NE(Tool("build " + s.src + " " + (s.dir / "o3"), msg), 0);
  EXPECT_NE(test::ReadFileBytes(msg).find("title.ini"), std::string::npos);
  // An unknown option, and below it a build with no output folder.
  EXPECT_NE(Tool("build --zip " + s.src + " " + (s.dir / "o4")), 0);
  EXPECT_NE(Tool("build " + s.src), 0);
}

}  // namespace
}  // namespace kest

// kesttool text dump / text patch and title check, run as translators and archivists run
// them, on small titles built from source by kesttool title build.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/page.h"
#include "engine/pagetext.h"
#include "gfx/frms.h"
#include "tests/support/programs.h"
#include "tests/tools/page_files.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"

namespace kest {
namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;

struct TRun {
  int status;
  std::string out, err;
};

TRun Kesttool(const test::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), KESTTOOL);
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  TRun r;
  r.status = RunProgram(args, out, err);
  r.out = test::ReadFileBytes(out);
  r.err = test::ReadFileBytes(err);
  return r;
}

using test::PageBytes;
using test::ReadPage;

// Every file below a folder: relative name -> bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) m[fs::relative(it->path(), folder).generic_string()] = test::ReadFileBytes(it->path());
  return m;
}

const std::string kHello = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x82";  // こんにちは。
const std::string kAgain = "\xE3\x81\xBE\xE3\x81\x9F";                                          // また
const std::string kTomorrow = "\xE3\x81\x82\xE3\x81\x97\xE3\x81\x9F";                              // あした
const std::string kYes = "\xE3\x81\xAF\xE3\x81\x84";                                               // はい
const std::string kNo = "\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88";                                    // いいえ
const std::string kNext = "\xE3\x81\xA4\xE3\x81\x8E";                                              // つぎ

// A title source: a message, a button, a two-item menu and a SetProp sharing a caption, a
// call into a page in a sub-folder with a text of its own.
struct TTitle {
  test::TempDir dir{"kest text tool"};
  std::string src = dir / "src";
  TTitle() {
    fs::create_directories(src + "/sub");
    test::WriteFileBytes(src + "/title.ini", "[Project]\nTitle = T\nWidth = 64\nHeight = 48\n");
    test::WriteFileBytes(src + "/start.kas",
                         "chain on\n"
                         "MesNew PR_NAME={\"m\"} PR_WIDTH={60} PR_HEIGHT={40}\n"
                         "TextIns markup \"" + kHello + "<BR>" + kAgain + "<FONT COLOR=#FF0000>" + kTomorrow +
                             "</FONT>\" {\"m\"} {TRUE} {FALSE}\n"
                             "BtnNew PR_NAME={\"b\"} PR_SOURCE={\"btn.zar\"} PR_TEXT={\"" + kYes + "\"}\n"
                             "Menu PR_NAME={\"menu\"} PR_TEXT={\"" + kYes + "\" ++ Chr(10) ++ \"" + kNo + "\"}\n"
                             "SetProp {\"b\"} {50} {\"" + kYes + "\"}\n"
                             "Call \"sub\\\\next.ksb\" @n \"\" [ ]\n");
    test::WriteFileBytes(src + "/sub/next.kas", "Label \"n\"\nTextIns markup \"" + kNext + "\" {\"m\"} {TRUE} {FALSE}\n");
    test::WriteFileBytes(src + "/btn.zar", "a picture");
  }
  // The title built into a folder, or packed into game.dat.
  std::string Build(const std::string& name, bool pack = false) {
    const std::string out = dir / name;
    std::vector<std::string> args = {"title", "build", src, out};
    if (pack) args.push_back("--pack");
    EXPECT_EQ(Kesttool(dir, args).status, 0);
    return out;
  }
};

const std::string kDump =
    "where\toriginal\ttranslation\n"
    "start.ksb:1:text\t" + kHello + "<BR>" + kAgain + "<FONT COLOR=#FF0000>" + kTomorrow + "</FONT>\t\n"
    "start.ksb:2:PR_TEXT:1 | start.ksb:3:PR_TEXT:1 | start.ksb:4:PR_TEXT:1\t" + kYes + "\t\n"
    "start.ksb:3:PR_TEXT:2\t" + kNo + "\t\n"
    "sub\\\\next.ksb:1:text\t" + kNext + "\t\n";

// The rows of a dump after its comments.
std::string Rows(const std::string& tsv) { return tsv.substr(tsv.find("where\t")); }

// A dump with a third cell filled in for rows whose original is one of `from`.
std::string Translate(std::string tsv, const std::vector<std::pair<std::string, std::string>>& from) {
  for (const auto& [original, translation] : from) {
    const std::string cell = "\t" + original + "\t\n";
    const size_t at = tsv.find(cell);
    EXPECT_NE(at, std::string::npos) << original;
    if (at != std::string::npos) tsv.replace(at, cell.size(), "\t" + original + "\t" + translation + "\n");
  }
  return tsv;
}

TEST(TextTool, DumpsEveryShownTextOnceInTheOrderThePagesRun) {
  TTitle t;
  const std::string title = t.Build("folder");
  const TRun r = Kesttool(t.dir, {"text", "dump", title, t.dir / "texts.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // every text reads back as markup exactly
  EXPECT_EQ(Rows(test::ReadFileBytes(t.dir / "texts.tsv")), kDump);
}

TEST(TextTool, APatchWithTheSameTextsGivesTheTitleBackByteForByte) {
  TTitle t;
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "game.dat" : "loose files");
    const std::string title = t.Build(pack ? "packed" : "folder", pack);
    ASSERT_EQ(Kesttool(t.dir, {"text", "dump", title, t.dir / "texts.tsv"}).status, 0);
    // A translator who copied every original into the third column.
    std::string tsv = test::ReadFileBytes(t.dir / "texts.tsv");
    tsv = Translate(tsv, {{kYes, kYes}, {kNo, kNo}, {kNext, kNext}});
    test::WriteFileBytes(t.dir / "same.tsv", tsv);
    const std::string out = t.dir / (pack ? "packed-same" : "folder-same");
    const TRun r = Kesttool(t.dir, {"text", "patch", title, t.dir / "same.tsv", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(out), Files(title));
  }
}

TEST(TextTool, APatchPutsTheTranslationsInPlaceAndLeavesEverythingElse) {
  TTitle t;
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "game.dat" : "loose files");
    const std::string title = t.Build(pack ? "packed" : "folder", pack);
    ASSERT_EQ(Kesttool(t.dir, {"text", "dump", title, t.dir / "texts.tsv"}).status, 0);
    const std::string hello = "Hello.<BR>See you <FONT COLOR=#FF0000>tomorrow</FONT>";
    const std::string original = kHello + "<BR>" + kAgain + "<FONT COLOR=#FF0000>" + kTomorrow + "</FONT>";
    test::WriteFileBytes(t.dir / "en.tsv",
                         Translate(test::ReadFileBytes(t.dir / "texts.tsv"), {{original, hello}, {kYes, "Yes"}, {kNo, "No"}}));
    const std::string out = t.dir / (pack ? "packed-en" : "folder-en");
    const TRun r = Kesttool(t.dir, {"text", "patch", title, t.dir / "en.tsv", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 texts changed in 1 pages\n");
    // The new title dumps the translations at the same places.
    ASSERT_EQ(Kesttool(t.dir, {"text", "dump", out, t.dir / "en-dump.tsv"}).status, 0);
    EXPECT_EQ(Rows(test::ReadFileBytes(t.dir / "en-dump.tsv")),
              "where\toriginal\ttranslation\n"
              "start.ksb:1:text\t" + hello + "\t\n"
              "start.ksb:2:PR_TEXT:1 | start.ksb:3:PR_TEXT:1 | start.ksb:4:PR_TEXT:1\tYes\t\n"
              "start.ksb:3:PR_TEXT:2\tNo\t\n"
              "sub\\\\next.ksb:1:text\t" + kNext + "\t\n");
    // Only the changed page differs.
    std::string folder = out;
    if (pack) {
      ASSERT_EQ(Kesttool(t.dir, {"vf", "extract", out + "/game.dat", t.dir / "x"}).status, 0);
      ASSERT_EQ(Kesttool(t.dir, {"vf", "extract", title + "/game.dat", t.dir / "x0"}).status, 0);
      folder = t.dir / "x";
      EXPECT_EQ(test::ReadFileBytes(folder + "/sub/next.ksb"), test::ReadFileBytes(t.dir / "x0/sub/next.ksb"));
      fs::remove_all(t.dir / "x0");
    } else {
      EXPECT_EQ(test::ReadFileBytes(folder + "/sub/next.ksb"), test::ReadFileBytes(title + "/sub/next.ksb"));
      EXPECT_EQ(test::ReadFileBytes(folder + "/btn.zar"), "a picture");
    }
    const auto page = ReadPage(folder + "/start.ksb");
    ASSERT_EQ(page->Count(), 6);
    // The glyph text as the markup typesets; the menu's expression as if written in English.
    EXPECT_EQ(page->At(1)->Fields[0].str, MarkupGlyphs(hello));
    EXPECT_EQ(page->At(3)->Fields[0].props.back().second.bytes, CompileExpr("\"Yes\" ++ Chr(10) ++ \"No\"").bytes);
    EXPECT_EQ(page->At(4)->Fields[fld::PROP_VALUE].expr.bytes, CompileExpr("\"Yes\"").bytes);
    fs::remove_all(t.dir / "x");
  }
}

TEST(TextTool, APatchRefusesTextsShiftJisCannotHoldAndRowsThatNoLongerMatch) {
  TTitle t;
  const std::string title = t.Build("folder");
  ASSERT_EQ(Kesttool(t.dir, {"text", "dump", title, t.dir / "texts.tsv"}).status, 0);
  std::string tsv = test::ReadFileBytes(t.dir / "texts.tsv");
  // Row 2 gets a shell (no Shift-JIS form) as its sixth character; row 3's original is no
  // longer what the title holds; a fifth row names a place the title does not have.
  tsv = Translate(tsv, {{kYes, "Yes \xF0\x9F\x90\x9A!"}});
  const size_t no = tsv.find("\t" + kNo + "\t");
  tsv.replace(no, kNo.size() + 2, "\tnot this\tNo");
  tsv += "start.ksb:9:text\tgone\tx\n";
  test::WriteFileBytes(t.dir / "bad.tsv", tsv);
  const std::string out = t.dir / "out";
  const TRun r = Kesttool(t.dir, {"text", "patch", title, t.dir / "bad.tsv", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("row 2 (line 5): the translation cannot be stored in Shift-JIS: character 5 \"\xF0\x9F\x90\x9A\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("row 3 (line 6): start.ksb:3:PR_TEXT:2: the text there is no longer the original of this row"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("row 5 (line 8): start.ksb:9:text: the title has no such text"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing written (3 problems)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// The texts of a motion file's label tracks (a cut-in's words) are translated with the
// pages'; the film keeps everything else, and a film that does not read whole is left out.
TEST(TextTool, LabelTracksOfMotionFilesAreDumpedAndPatched) {
  TTitle t;
  const std::string kWish = "\xE3\x81\xAD\xE3\x81\x8C\xE3\x81\x84";  // ねがい
  TMotionFile film;
  film.FilmWidth = 60;
  film.FilmHeight = 40;
  film.Tracks = {NewTrackRecord(TK_IMAGE, 60, 40), NewTrackRecord(TK_LABEL, 60, 40), NewTrackRecord(TK_LABEL, 60, 40)};
  film.Tracks[0].File = "btn.zar";
  film.Tracks[1].Text = Utf8ToCp932(kWish);
  film.Tracks[1].Length = 12;  // the third label has no text
  const std::vector<uint8_t> bytes = WriteMotionFile(film);
  test::WriteFileBytes(t.src + "/cut.kmt", std::string(bytes.begin(), bytes.end()));
  test::WriteFileBytes(t.src + "/cut2.kmt", std::string(bytes.begin(), bytes.begin() + bytes.size() / 2));  // cut short
  const std::string title = t.Build("folder");
  const TRun d = Kesttool(t.dir, {"text", "dump", title, t.dir / "texts.tsv"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("cut2.kmt: the motion file does not read whole"), std::string::npos) << d.err;
  EXPECT_EQ(d.out, "7 texts in 5 rows from 2 pages and 1 motion files\n");
  const std::string tsv = test::ReadFileBytes(t.dir / "texts.tsv");
  EXPECT_EQ(Rows(tsv), kDump + "cut.kmt:1:label\t" + kWish + "\t\n");
  test::WriteFileBytes(t.dir / "en.tsv", Translate(tsv, {{kWish, "A wish"}}));
  const std::string out = t.dir / "en";
  const TRun r = Kesttool(t.dir, {"text", "patch", title, t.dir / "en.tsv", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 texts changed in 0 pages and 1 motion files\n");
  film.Tracks[1].Text = "A wish";
  const std::vector<uint8_t> want = WriteMotionFile(film);
  EXPECT_EQ(test::ReadFileBytes(out + "/cut.kmt"), std::string(want.begin(), want.end()));
  EXPECT_EQ(test::ReadFileBytes(out + "/start.ksb"), test::ReadFileBytes(title + "/start.ksb"));
}

// With --expressions the literals a reader is not shown as they stand (a name kept in a
// variable, a comparison) are dumped too, those outside ASCII, each in the row of its text:
// a caption and a comparison with the same words change together.
TEST(TextTool, LiteralsOfOtherExpressionsAreDumpedOnRequestInTheRowsOfTheirTexts) {
  TTitle t;
  const std::string kYou = "\xE3\x82\x86\xE3\x81\x86";  // ゆう
  test::WriteFileBytes(t.src + "/sub/next.kas", "Label \"n\"\nTextIns markup \"" + kNext +
                                                    "\" {\"m\"} {TRUE} {FALSE}\n"
                                                    "Calc {who = \"" + kYes + "\" ++ \"x\"}\n"
                                                    "Calc {b = (who == \"" + kYou + "\")}\n");
  const std::string title = t.Build("folder");
  ASSERT_EQ(Kesttool(t.dir, {"text", "dump", title, t.dir / "shown.tsv"}).status, 0);
  EXPECT_EQ(Rows(test::ReadFileBytes(t.dir / "shown.tsv")), kDump);
  const TRun d = Kesttool(t.dir, {"text", "dump", title, t.dir / "all.tsv", "--expressions"});
  ASSERT_EQ(d.status, 0) << d.err;
  const std::string all = test::ReadFileBytes(t.dir / "all.tsv");
  EXPECT_EQ(Rows(all),
            "where\toriginal\ttranslation\n"
            "start.ksb:1:text\t" + kHello + "<BR>" + kAgain + "<FONT COLOR=#FF0000>" + kTomorrow + "</FONT>\t\n"
            "start.ksb:2:PR_TEXT:1 | start.ksb:3:PR_TEXT:1 | start.ksb:4:PR_TEXT:1 | sub\\\\next.ksb:2:stmt:1\t" + kYes +
                "\t\n"
            "start.ksb:3:PR_TEXT:2\t" + kNo + "\t\n"
            "sub\\\\next.ksb:1:text\t" + kNext + "\t\n"
            "sub\\\\next.ksb:3:stmt:1\t" + kYou + "\t\n");
  // A row of the shown texts alone leaves the expressions; one of all changes them too.
  for (const char* table : {"shown.tsv", "all.tsv"}) {
    SCOPED_TRACE(table);
    const bool both = std::string(table) == "all.tsv";
    std::string tsv = Translate(test::ReadFileBytes(t.dir / table), {{kYes, "Yes"}});
    if (both) tsv = Translate(tsv, {{kYou, "You"}});
    test::WriteFileBytes(t.dir / "en.tsv", tsv);
    const std::string out = t.dir / (std::string("en-") + table);
    const TRun r = Kesttool(t.dir, {"text", "patch", title, t.dir / "en.tsv", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto page = ReadPage(out + "/sub/next.ksb");
    ASSERT_EQ(page->Count(), 4);
    EXPECT_EQ(page->At(2)->Fields[0].expr.bytes,
              CompileExpr(both ? "who = \"Yes\" ++ \"x\"" : "who = \"" + Utf8ToCp932(kYes) + "\" ++ \"x\"").bytes);
    EXPECT_EQ(page->At(3)->Fields[0].expr.bytes,
              CompileExpr(both ? "b = (who == \"You\")" : "b = (who == \"" + Utf8ToCp932(kYou) + "\")").bytes);
  }
}

TEST(TitleCheck, FindsAMissingPictureAMissingPageAndADamagedPage) {
  TTitle t;
  const std::string complete = t.Build("complete");
  TRun r = Kesttool(t.dir, {"title", "check", complete});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("; 0 problems"), std::string::npos) << r.out;
  // The same title with its button picture gone, a jump to a page that is not there, a
  // page cut short in its second command, and a motion file whose picture is missing.
  test::WriteFileBytes(t.src + "/start.kas", test::ReadFileBytes(t.src + "/start.kas") +
                                                 "Jump \"gone.ksb\" 0\nCall \"cut.ksb\" 0 \"\" [ ]\n"
                                                 "ImgNew PR_SOURCE={\"anim\\\\drop.kmt\"}\n");
  const std::string cut = PageBytes("Calc {a = 1}\nCalc {b = 2}\n");
  test::WriteFileBytes(t.src + "/cut.ksb", cut.substr(0, cut.size() - 3));
  fs::remove(t.src + "/btn.zar");
  fs::create_directories(t.src + "/anim");
  test::WriteFileBytes(t.dir / "drop.txt",
                       "; kest motion\nmotion KestMotion 109\nfilm 64 48\ntrack image\n  length 5\n  file \"star.zar\"\n");
  ASSERT_EQ(Kesttool(t.dir, {"kmt", "asm", t.dir / "drop.txt", t.src + "/anim/drop.kmt"}).status, 0);
  const std::string damaged = t.Build("damaged");
  r = Kesttool(t.dir, {"title", "check", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("start.ksb:2 (BtnNew) PR_SOURCE: the file btn.zar is missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start.ksb:6 (Jump): page names the page gone.ksb, which is missing\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("cut.ksb: command 1 cannot be read"), std::string::npos) << r.out;
  // A motion file names its pictures from its own folder.
  EXPECT_NE(r.out.find("anim\\drop.kmt: track 0: the file anim\\star.zar is missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; 4 problems"), std::string::npos) << r.out;
}

TEST(TitleInfo, TellsTheSettingsPagesAndCommands) {
  TTitle t;
  const std::string title = t.Build("packed", true);
  const TRun r = Kesttool(t.dir, {"title", "info", title});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"title:        T\n", "screen:       64 x 48", "start page:   start.ksb\n",
                           "pages:        2 (8 commands)\n", "  TextIns        2\n", "  Label          1\n",
                           "save file:    "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_NE(r.out.find("archive:      " + title + "/game.dat, version 102, "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kest

/*
 * Checks that page text assembles into commands with loop targets, labels, variable kinds and
 * chain flags worked out, and that malformed text raises EKest. It then checks that a title's
 * pages resolve labels in each other, and hand pages outside the set to a callback. It also checks
 * that title.ini reads every setting and variable, writes back to an equal record, and names the
 * line of each error. Nums lets a test read one field across all commands at once.
 */
#include "engine/titlesource.h"

#include <gtest/gtest.h>

#include "common/sjis.h"
#include "engine/pagetext.h"

namespace kest {
namespace {

// Gives each command's number in the given field, or -99 where the command has fewer fields.
std::vector<int32_t> Nums(const TPage& p, size_t field) {
  std::vector<int32_t> out;
  for (const auto& c : p.Commands) out.push_back(c->Fields.size() > field ? c->Fields[field].num : -99);
  return out;
}

// Authors write loops without counting commands: "auto" (or nothing) finds the targets.
TEST(PageText, LoopTargetsFollowTheStructure) {
  TPage p;
  AssemblePage(
      "WhileInit {i = 0}\n"         // 0
      "While {i < 9}\n"             // 1  exit 9
      "  If {i == 2}\n"             // 2
      "    Continue\n"              // 3  -> 8 (the WhileLoop)
      "  While {j < 2} auto\n"      // 4  exit 7
      "    Break {j == 1}\n"        // 5  -> 7
      "  WhileLoop {j = j + 1}\n"   // 6  loop 4
      "  Break\n"                   // 7  -> 9
      "WhileLoop {i = i + 1} auto\n"  // 8  loop 1
      "Calc {k = 1}\n",             // 9
      p);
  // An exit goes to the command after the matching WhileLoop: While 1 pairs with 8, so it exits to
  // 9; While 4 pairs with 6, so it exits to 7.
  EXPECT_EQ(p.At(1)->Fields[1].num, 9);
  EXPECT_EQ(p.At(3)->Fields[1].num, 8);
  EXPECT_EQ(p.At(4)->Fields[1].num, 7);
  EXPECT_EQ(p.At(5)->Fields[1].num, 7);
  EXPECT_EQ(p.At(6)->Fields[1].num, 4);
  EXPECT_EQ(p.At(7)->Fields[1].num, 9);
  EXPECT_EQ(p.At(8)->Fields[1].num, 1);
  // An omitted condition of a break means "always"; of a wait, none.
  EXPECT_FALSE(p.At(7)->Fields[0].expr.Empty());
  // The first three have a While without its WhileLoop, a WhileLoop without its While, and a Break
  // outside any loop.
  for (const char* bad : {"While {1}\n", "WhileLoop\n", "Break\n", "While {1}\n  Calc {a = 1}\nCalc {b = 1}\nWhileLoop\n"}) {
    TPage q;
    EXPECT_THROW(AssemblePage(bad, q), EKest) << bad;
  }
}

TEST(PageText, AuthoringConveniences) {
  TPage p;
  p.Name = "main.ksb";
  AssemblePage(
      "; comment\n"
      "kind string\n"
      "chain on\n"
      "Label \"top\"\n"                         // line 4
      "VarNew \"x\" float {1} local\n"
      "Jump \"main.ksb\" @top\n"                // this page, named
      "Jump \"\" @\"top\"\n"                    // this page, by an empty name
      "Calc nochain {x = 2}\n"
      "chain off\n"
      "Call \"MAIN.KSB\" @top \"r\" [ {1} ]\n"  // the page's own name without case
      "Wait {}\n",
      p);
  EXPECT_EQ(p.Kind, PT_STR);
  EXPECT_EQ(p.At(0)->Line, 4);
  EXPECT_TRUE(p.At(0)->Chain());
  EXPECT_EQ(p.At(1)->Fields[1].num, PT_FLOAT);
  EXPECT_EQ(p.At(1)->Fields[3].num, 2);
  // The jump naming main.ksb lands on the Label, command 0, because p.Name is that page.
  EXPECT_EQ(Nums(p, 1)[2], 0);
  // Command 4 is the nochain Calc; command 5 is the Call after "chain off", which itself makes no
  // command.
  EXPECT_FALSE(p.At(4)->Chain());
  EXPECT_FALSE(p.At(5)->Chain());
  EXPECT_FALSE(p.At(5)->Fields[3].expr.Empty());  // the condition left out before the list
  EXPECT_EQ(p.At(5)->Fields[4].list.size(), 1u);
  // An empty Wait condition stays empty rather than becoming "always".
  EXPECT_TRUE(p.At(6)->Fields[1].expr.Empty());
  // Labels of other pages need the whole title; unknown escapes are refused.
  for (const char* bad : {"Jump \"other.ksb\" @x\n", "Jump \"main.ksb\" @nolabel\n", "Label \"a\\b\"\n",
                          "VarNew \"x\" text {1}\n", "chain maybe\n"}) {
    TPage q;
    // With no title pages given, the page knows only its own name, so other.ksb cannot be
    // resolved.
    q.Name = "main.ksb";
    EXPECT_THROW(AssemblePage(bad, q), EKest) << bad;
  }
}

TEST(TitleSource, PagesNameLabelsOfEachOther) {
  std::vector<TSourcePage> src = {
      {"start.ksb", "Label \"a\"\nCall \"sub\\\\lib.ksb\" @entry \"\" [ ]\nJump \"ready.ksb\" @r\n", "start.kas"},
      {"sub\\lib.ksb", "Calc {x = 1}\nLabel \"entry\"\nJump \"START.ksb\" @a\n", "sub/lib.kas"},
  };
  // Stands for pages outside the set: it throws for any page but ready.ksb, which the last check
  // relies on.
  auto ready = [](const std::string& page, const std::string& label) -> int32_t {
    if (page != "ready.ksb") throw EKest("no page " + page);
    return label == "r" ? 7 : -1;
  };
  auto pages = AssembleTitlePages(src, ready);
  ASSERT_EQ(pages.size(), 2u);
  // The Call resolves to 1 because lib.ksb's Label "entry" follows one Calc.
  EXPECT_EQ(pages[0]->At(1)->Fields[1].num, 1);
  EXPECT_EQ(pages[0]->At(2)->Fields[1].num, 7);
  // START.ksb matches start.ksb without case, and its Label "a" is command 0.
  EXPECT_EQ(pages[1]->At(2)->Fields[1].num, 0);
  EXPECT_EQ(pages[1]->Name, "sub\\lib.ksb");
  // The error names the file and the line.
  src[1].text = "Label \"entry\"\nJump \"start.ksb\" @missing\n";
  try {
    AssembleTitlePages(src, ready);
    ADD_FAILURE();
  } catch (const EKest& e) {
    // The message starts with the source file's name from the third field, not the page name.
    EXPECT_EQ(Cp932ToUtf8(e.what()).rfind("sub/lib.kas: line 2: no label", 0), 0u) << e.what();
  }
  src[1].text = "Label \"entry\"\nJump \"nowhere.ksb\" @x\n";
  EXPECT_THROW(AssembleTitlePages(src, ready), EKest);
}

TEST(TitleSource, IniReadsEverySettingAndVariable) {
  const TProjectSetting ps = ReadTitleIni(
      "\xEF\xBB\xBF; a title\n"
      "[Project]\n"
      "Title = \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n"  // テスト
      "Width = 640\n"
      "height = 480\n"
      "StartPage = \"menu\\\\start.ksb\"\n"
      "StoreStatus = no\n"
      "SoundExts = .wav.ogg\n"
      "\n[Variables]\n"
      "score = int 5\n"
      "hex = int $10\n"
      "ratio = float -0.25\n"
      "seen = flag TRUE\n"
      "name = string \"  two words\\n\"\n"
      "bare = string a b ; c\n"
      "empty = string\n"
      "[Discs]\n"
      "Data\\BGM = 2\n");
  // The UTF-8 title after the byte order mark is stored in CP932.
  EXPECT_EQ(ps.title, "\x83\x65\x83\x58\x83\x67");
  EXPECT_EQ(ps.width, 640);
  // With no full size given, the full size takes the window's 640 by 480.
  EXPECT_EQ(ps.fullWidth, 640);  // the window size unless given
  EXPECT_EQ(ps.fullHeight, 480);
  EXPECT_EQ(ps.startPage, "menu\\start.ksb");
  EXPECT_FALSE(ps.storeStatus);
  EXPECT_TRUE(ps.unusedFlag);
  EXPECT_EQ(ps.soundExts, ".wav.ogg");
  // With no Version key the version reads as 115; "Version = 116" is refused below.
  EXPECT_EQ(ps.version, 115);
  ASSERT_EQ(ps.vars.size(), 7u);
  EXPECT_EQ(ps.vars[0], TParamData::Int("score", 5));
  // A "$" prefix reads hex, so $10 gives 16.
  EXPECT_EQ(ps.vars[1], TParamData::Int("hex", 16));
  EXPECT_EQ(ps.vars[2], TParamData::Real("ratio", -0.25L));
  EXPECT_EQ(ps.vars[3], TParamData::Flag("seen", true));
  EXPECT_EQ(ps.vars[4], TParamData::Str("name", "  two words\n"));
  // An unquoted string keeps the rest of the line, ";" included.
  EXPECT_EQ(ps.vars[5], TParamData::Str("bare", "a b ; c"));
  EXPECT_EQ(ps.vars[6], TParamData::Str("empty", ""));
  ASSERT_EQ(ps.folderDiscs.items.size(), 1u);
  // The folder key matches without case as a prefix of the path, so the file is on disc 2.
  EXPECT_EQ(ps.folderDiscs.DiscOf("data\\bgm\\x.ogg"), 2);
  // Written out and read again: the same record.
  EXPECT_EQ(ReadTitleIni(WriteTitleIni(ps)), ps);
  TProjectSetting odd = ps;
  // Quote, backslash, tab, a control byte and a trailing lead byte must all survive writing; the
  // size 9 keeps the last byte.
  odd.title = std::string("a\"b\\c\t\x01\x82", 9);  // a lone lead byte at the end
  odd.vars.push_back(TParamData::Real("third", 1.0L / 3));
  odd.vars.push_back(TParamData{});
  odd.vars.back().kind = 9;
  odd.vars.back().name = "nine";
  odd.version = 109;
  EXPECT_EQ(ReadTitleIni(WriteTitleIni(odd)), odd);
}

// Each input breaks one rule: a key outside a section, an unknown section or key, a non-numeric
// width, a key or variable repeated in other case, a leading digit, an unknown type or flag, an
// open quote, a version above 115, or a line without "=".
TEST(TitleSource, IniErrorsNameTheLine) {
  for (const char* t : {"Title = x\n", "[Nope]\n", "[Project]\nColour = 1\n", "[Project]\nWidth = wide\n",
                        "[Project]\nWidth = 1\nwidth = 2\n", "[Variables]\nx = int 1\nX = int 2\n",
                        "[Variables]\n1x = int 1\n", "[Variables]\nx = text 1\n", "[Variables]\nx = flag maybe\n",
                        "[Variables]\nx = string \"open\n", "[Project]\nVersion = 116\n", "[Project]\nno equals\n"}) {
    try {
      ReadTitleIni(std::string("; first\n") + t);
      ADD_FAILURE() << t;
    } catch (const EKest& e) {
      EXPECT_NE(std::string(e.what()).find("title.ini line "), std::string::npos) << t << e.what();
    }
  }
}

}  // namespace
}  // namespace kest

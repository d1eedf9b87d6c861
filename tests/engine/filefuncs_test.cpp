// The functions of files, captures, choosers, web addresses and the wallpaper, called from
// compiled expressions over a title folder in a temporary directory, with the desktop's
// services faked.
#include "engine/filefuncs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/sjis.h"
#include "engine/projfile.h"
#include "gfx/dibx.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litems.h"
#include "platform/fake/fake_services.h"
#include "script/paramcoll.h"
#include "script/parser.h"
#include "script/sysfuncs.h"
#include "vfs/paths.h"
#include "vfs/streams.h"
#include "vfs/vrfiles.h"
#include "vfs/vrmanager.h"

namespace kest {
namespace {

namespace fs = std::filesystem;

// A control that paints a colour ramp over its area (red across, green down, blue fixed).
class TRamp : public TKestControl {
 public:
  // The blue value is the ramp's fixed channel; SetUp passes 100 for the front screen and 200 for
  // the back, so the two screens' pictures differ, which the capture test asserts before comparing
  // captures.
  TRamp(TKestBaseList* owner, int32_t blue) : TKestControl(owner), blue_(blue) {}
  int32_t Kind() const override { return LT_BOX; }
  void Draw() override {
    TCustomDIBX* s = GetTargetSurface();
    const TRect r = GetDrawRect();
    // The `s &&` in the loop condition skips all painting when there is no target surface. Each
    // pixel is a one-pixel rectangle coloured from its position: on the 64 x 48 area red is x*4
    // (at most 252) and green y*5 (at most 235), so neither wraps in uint8_t. For example, pixel
    // (10, 3) of the front screen is red 40, green 15, blue 100.
    for (int32_t y = r.Top; s && y < r.Bottom; ++y)
      for (int32_t x = r.Left; x < r.Right; ++x)
        s->FillRect(TRect{x, y, x + 1, y + 1}, s->MapColor(MakeColorRef(uint8_t(x * 4), uint8_t(y * 5), uint8_t(blue_))));
    // The base class draws after the ramp, so anything it paints lies on top of the colours.
    TKestControl::Draw();
  }

 private:
  int32_t blue_;
};

// A file that cannot be opened yields an empty string rather than an exception, so checks on
// missing output simply compare unequal.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  // Parent folders are created first, so tests can place files in folders such as out2 that do not
  // exist yet.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under a folder (relative names), links included.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  // The error_code overloads make a missing or unreadable folder give a short or empty list
  // instead of throwing.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());  // links not followed
  // Sorted so comparisons with fixed vectors do not depend on the order the directory walk
  // returns.
  std::sort(out.begin(), out.end());
  return out;
}

class FileFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters, so each test gets its own root; title is the base folder
    // and outside is a sibling that must stay empty.
    char tmpl[] = "/tmp/kestfiles-XXXXXX";
    root = mkdtemp(tmpl);
    title = root + "/title";
    outside = root + "/outside";
    fs::create_directories(title);
    fs::create_directories(outside);
    files.SetBaseFolder(title);
    files.AddArchive("");
    // The object list is 64 x 48, the size every full capture and the wallpaper bitmap are
    // expected to have.
    list.SetWidth(64);
    list.SetHeight(48);
    auto front = std::make_unique<TRamp>(&list, 100);
    front->SetBounds(0, 0, 64, 48);
    list.Adopt(std::move(front))->AssignName("front");
    // Adopt takes ownership; the object is looked up again by name and cast to set its parent to
    // the active screen, so it paints there.
    static_cast<TKestControl*>(list.FindObject("front"))->SetParent(list.ActiveScreen());
    auto back = std::make_unique<TRamp>(&list, 200);
    back->SetBounds(0, 0, 64, 48);
    list.Adopt(std::move(back))->AssignName("back");
    // The second ramp is parented to the back screen, which SaveScreen captures when its fourth
    // argument is TRUE.
    static_cast<TKestControl*>(list.FindObject("back"))->SetParent(list.BackScreen());
    // Images are read through the same file manager, so memory entries and title files can be
    // decoded as pictures.
    images.SetSource(TZarnSource{&files, nullptr, nullptr});
    // Register reads withDialogs and withWallpaper at call time; tests that clear these flags call
    // it again to install functions without those services.
    Register();
  }
  void TearDown() override { fs::remove_all(root); }

  void Register() {
    TFileFuncEnv env;
    env.files = &files;
    env.objects = &list;
    env.images = &images;
    env.boxes = &boxes;
    // A null dialog or wallpaper service is how the functions meet a desktop without a chooser or
    // wallpaper support.
    env.dialogs = withDialogs ? &dialogs : nullptr;
    env.wallpaper = withWallpaper ? &wallpaper : nullptr;
    env.shellOpen = &shell;
    // The save file lives at root/save.dat, which the CopyFile and SaveScreen tests reopen to
    // check what was written.
    env.saveFileName = [this] { return root + "/save.dat"; };
    // The caption is what message boxes must show; ExtractFile's overwrite question is checked
    // against "Title".
    env.caption = [] { return std::string("Title"); };
    env.wallpaperFolder = root + "/data";
    env.desktopFolder = root + "/desktop";
    // Notes are collected so a test can count them and search their text, as for the damaged save
    // file.
    env.note = [this](const std::string& s) { notes.push_back(s); };
    RegisterFileFunctions(funcs, std::move(env));
  }
  void Memory(const std::string& name, const std::string& bytes) {
    TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
    // The stream is rewound after writing so the first read of the entry starts at its beginning.
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    e->Data->SetPosition(0);
  }
  std::string MemoryText(const std::string& name) {
    TTpMemoryStream m;
    // Reading through the file manager resolves names the same way the functions do, so an entry
    // like plain.txt is found in memory.
    files.ReadFile(m, name);
    return std::string(m.Bytes().begin(), m.Bytes().end());
  }
  TCustomParam& Declare(const std::string& name, int32_t kind) {
    // An existing variable is returned unchanged, whatever kind is asked for, so repeated Eval
    // calls reuse r and tests may keep references to variables.
    if (TParamCollectionItem* old = vars.FindItem(name)) return *old->Value();
    TParamCollectionItem* item = vars.AddItem(kind);
    vars.SetItemName(item, name);
    return *item->Value();
  }
  std::string Eval(const std::string& expr) {
    // r is reset before each run so no result from an earlier expression can satisfy a later
    // check.
    Declare("r", PT_STR).SetStr("<none>");
    TBuildKestParser bp;
    bp.Compile("r = " + expr);
    TMemoryStream s;
    // The compiled expression is written to a stream and loaded into a separate parser, so each
    // call runs the stored form, not the builder's.
    bp.WriteTo(s);
    s.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(s);
    p.Execute(funcs);
    // Any interpreter error turns into "error", keeping a failed script apart from a function that
    // returned FALSE.
    return p.LastError().empty() ? vars.FindItem("r")->Value()->GetStr() : "error";
  }
  struct Case {
    std::string expr;
    std::string want;
  };
  void Cases(const std::vector<Case>& cases) {
    // The expression is streamed into the failure message, naming the case that failed.
    for (const Case& k : cases) EXPECT_EQ(Eval(k.expr), k.want) << k.expr;
  }
  // The script's quoted form of a text (CP932, with \ and " escaped).
  static std::string Quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      // Only backslash and double quote are escaped; for example the text C:\x.zar becomes
      // "C:\\x.zar".
      if (c == '\\' || c == '"') q += '\\';
      q += c;
    }
    return q + "\"";
  }
  // The pixels of a screen as colour references.
  std::vector<TColorRef> ScreenColours(TKestBase* screen) {
    // The screen is drawn first so its surface holds the current ramp; pixels are collected row by
    // row, the order the capture checks use.
    screen->Draw();
    const TDIBSurface img = screen->GetSurface()->ToImage();
    std::vector<TColorRef> out;
    for (int32_t y = 0; y < img.Height(); ++y)
      for (int32_t x = 0; x < img.Width(); ++x) out.push_back(img.PixelToColor(img.GetPixel(x, y)));
    return out;
  }
  static std::unique_ptr<TZarnFrameList> Decode(const std::vector<uint8_t>& bytes) {
    auto z = std::make_unique<TZarnFrameList>(0);
    TMemoryStream m(bytes);
    z->LoadFromStream(m);
    return z;
  }
  // Reads through the file manager, so memory, save and title names all decode the same way.
  std::unique_ptr<TZarnFrameList> DecodeEntry(const std::string& name) {
    TTpMemoryStream m;
    files.ReadFile(m, name);
    return Decode(m.Bytes());
  }

  std::string root, title, outside;
  TVrFileManager files;
  TKestBaseList list;
  TZarnCollection images;
  TParamCollection vars;
  // funcs is built from vars, so vars must stay declared above it: members are initialised in
  // declaration order.
  TSysFuncMan funcs{vars};
  TFakeMessageBoxes boxes;
  TFakeFileDialogs dialogs;
  TFakeWallpaper wallpaper;
  TFakeShellOpen shell;
  bool withDialogs = true, withWallpaper = true;
  std::vector<std::string> notes;
};

TEST_F(FileFunctions, FileExistsAndLoadTextFile) {
  // CRLF, a lone LF and a trailing lone CR each end a line, giving three lines a, b and c.
  Memory("mem:lines.txt", "a\r\nb\nc\r");
  Memory("mem:one.txt", "x\r\n");
  Memory("mem:empty.txt", "");
  // Written on disk with a capital L, so the lowercase lookup with an upper-case extension shows
  // names match without case.
  WriteAll(title + "/Loose.txt", "loose");
  Cases({
      {"FileExists(\"\")", "FALSE"},
      {"FileExists(\"mem:lines.txt\")", "TRUE"},
      {"FileExists(\"loose.TXT\")", "TRUE"},  // without case
      {"FileExists(\"none.txt\")", "FALSE"},
  });
  TCustomParam& a = Declare("a", PT_STR);
  a.SetStr("untouched");
  // Lists the array's elements each followed by a slash, so the element count shows as well as the
  // text.
  auto lines = [&] {
    std::string s;
    for (int32_t i = 0; i < a.GetCount(); ++i) s += a.GetStrAt(i) + "/";
    return s;
  };
  EXPECT_EQ(Eval("LoadTextFile(a, \"mem:lines.txt\")"), "TRUE");
  EXPECT_EQ(lines(), "a/b/c/");
  EXPECT_EQ(Eval("LoadTextFile(a, \"mem:one.txt\")"), "TRUE");  // no empty line after the last break
  EXPECT_EQ(lines(), "x/");
  EXPECT_EQ(Eval("LoadTextFile(a, \"Loose.txt\")"), "TRUE");
  EXPECT_EQ(lines(), "loose/");
  // No line, or no file: FALSE and the array stays.
  EXPECT_EQ(Eval("LoadTextFile(a, \"mem:empty.txt\")"), "FALSE");
  EXPECT_EQ(Eval("LoadTextFile(a, \"none.txt\")"), "FALSE");
  EXPECT_EQ(Eval("LoadTextFile(a, \"\")"), "FALSE");
  EXPECT_EQ(lines(), "loose/");
}

TEST_F(FileFunctions, CopyFileBetweenMemoryFilesAndIntoTheSaveFile) {
  Memory("mem:a.txt", "alpha");
  // A save file with a game save in it, which the update keeps.
  {
    // The save file is created with an unrelated entry beforehand, to show that adding a copied
    // entry keeps it.
    TVrFileCollection save;
    save.AddMemoryEntry("GAMESAVEDATA1")->Data->WriteBuffer("slot", 4);
    save.SaveToFile(root + "/save.dat");
  }
  Cases({
      {"CopyFile(\"x.zar\", \"mem:y\")", "FALSE"},  // the source must be a memory name
      {"CopyFile(\"mem:none\", \"mem:y\")", "FALSE"},
      {"CopyFile(\"MEM:a.txt\", \"mem:b.txt\")", "TRUE"},
      {"CopyFile(\"mem:a.txt\", \"plain.txt\")", "TRUE"},  // any destination name, in memory
      {"CopyFile(\"mem:a.txt\", \"mem:a.txt\")", "TRUE"},  // onto itself: unchanged
      {"CopyFile(\"mem:a.txt\", \"save:keep.txt\")", "TRUE"},
  });
  EXPECT_EQ(MemoryText("mem:b.txt"), "alpha");
  EXPECT_EQ(MemoryText("plain.txt"), "alpha");
  EXPECT_EQ(MemoryText("mem:a.txt"), "alpha");
  // plain.txt has no mem: prefix yet went to memory only, as the disk check shows.
  EXPECT_FALSE(fs::exists(title + "/plain.txt"));  // nothing on disk
  TVrFileCollection save;
  save.LoadFromFile(root + "/save.dat");
  TMemoryStream kept, slot;
  save.ReadEntry(kept, "save:keep.txt");
  save.ReadEntry(slot, "GAMESAVEDATA1");
  EXPECT_EQ(std::string(kept.Bytes().begin(), kept.Bytes().end()), "alpha");
  EXPECT_EQ(std::string(slot.Bytes().begin(), slot.Bytes().end()), "slot");
  // A damaged save file is set aside with a note (its bytes kept) and the file begun anew.
  WriteAll(root + "/save.dat", "damaged");
  notes.clear();
  EXPECT_EQ(Eval("CopyFile(\"mem:a.txt\", \"save:b.txt\")"), "TRUE");
  EXPECT_EQ(ReadAll(root + "/save.dat.damaged"), "damaged");
  EXPECT_EQ(MemoryText("save:b.txt"), "alpha");
  TVrFileCollection fresh;
  fresh.LoadFromFile(root + "/save.dat");
  TMemoryStream b;
  fresh.ReadEntry(b, "save:b.txt");
  EXPECT_EQ(std::string(b.Bytes().begin(), b.Bytes().end()), "alpha");
  // Exactly one note is expected, and it names the file the damaged bytes were moved to.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("save.dat.damaged"), std::string::npos);
}

TEST_F(FileFunctions, SaveScreenCapturesTheFrame) {
  const std::vector<TColorRef> front = ScreenColours(list.ActiveScreen());
  const std::vector<TColorRef> back = ScreenColours(list.BackScreen());
  ASSERT_EQ(front.size(), 64u * 48u);
  ASSERT_NE(front, back);
  EXPECT_EQ(Eval("SaveScreen(\"mem:shot.zar\")"), "TRUE");
  // Width and height 0 keep the full size; TRUE as fourth argument captures the back screen.
  EXPECT_EQ(Eval("SaveScreen(\"mem:back.zar\", 0, 0, TRUE)"), "TRUE");
  // Decoded, each capture is its screen's picture pixel for pixel, as 24 bits.
  for (auto [name, want] : {std::pair{"mem:shot.zar", &front}, std::pair{"mem:back.zar", &back}}) {
    auto z = DecodeEntry(name);
    ASSERT_EQ(z->Count(), 1) << name;
    const TDIBSurface& img = z->Frame(0).Image;
    ASSERT_EQ(img.Width(), 64);
    ASSERT_EQ(img.Height(), 48);
    EXPECT_EQ(img.BitCount(), 24);
    EXPECT_EQ(z->Compression, ZC_NONE);
    std::vector<TColorRef> got;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) got.push_back(img.PixelToColor(img.GetPixel(x, y)));
    EXPECT_EQ(got, *want) << name;
  }
  // Half the size: each pixel the average of its 2 x 2 block (within rounding).
  EXPECT_EQ(Eval("SaveScreen(\"mem:half.zar\", 32, 24)"), "TRUE");
  {
    auto z = DecodeEntry("mem:half.zar");
    const TDIBSurface& img = z->Frame(0).Image;
    ASSERT_EQ(img.Width(), 32);
    ASSERT_EQ(img.Height(), 24);
    int worst = 0;
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const TColorRef c = img.PixelToColor(img.GetPixel(x, y));
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx) sum += (front[size_t((2 * y + dy) * 64 + 2 * x + dx)] >> (8 * ch)) & 255;
          worst = std::max(worst, std::abs(int((c >> (8 * ch)) & 255) - sum / 4));
        }
      }
    // A tolerance of 1 covers the scaler rounding where integer division truncates.
    EXPECT_LE(worst, 1);
  }
  // On disk, in a folder of the title that does not exist yet.
  EXPECT_EQ(Eval("SaveScreen(\"shots\\\\a.ZAR\")"), "TRUE");
  ASSERT_TRUE(fs::exists(title + "/shots/a.ZAR"));
  {
    auto z = Decode([&] {
      const std::string s = ReadAll(title + "/shots/a.ZAR");
      return std::vector<uint8_t>(s.begin(), s.end());
    }());
    EXPECT_EQ(z->Frame(0).Image.Width(), 64);
  }
  Cases({
      {"SaveScreen(\"a.bmp\")", "FALSE"},  // only Zarn images
      {"SaveScreen(\"mem:x.zar\", -5)", "FALSE"},
      {"SaveScreen(\"mem:x.zar\", 0, -1)", "FALSE"},
      {"SaveScreen(\"mem:x.zar\", 100000, 100000)", "FALSE"},  // far beyond any picture
  });
  EXPECT_FALSE(fs::exists(title + "/a.bmp"));
  // A rejected capture leaves no memory entry behind.
  EXPECT_FALSE(files.FindEntry("mem:x.zar"));
  // Without a base folder on disk nothing is captured, not even into memory.
  files.SetBaseFolder(root + "/missing");
  EXPECT_EQ(Eval("SaveScreen(\"mem:y.zar\")"), "FALSE");
  EXPECT_FALSE(files.FindEntry("mem:y.zar"));
}

TEST_F(FileFunctions, SaveScreenKeepsSaveNamesAndRegistersDiskNames) {
  EXPECT_EQ(Eval("SaveScreen(\"save:thumb.zar\", 16, 12)"), "TRUE");
  TVrFileCollection save;
  save.LoadFromFile(root + "/save.dat");
  TMemoryStream m;
  save.ReadEntry(m, "save:thumb.zar");
  EXPECT_EQ(Decode(m.Bytes())->Frame(0).Image.Width(), 16);
  // The bytes kept in save.dat match what the file manager returns for the same save: name.
  EXPECT_EQ(m.Bytes(), [&] {
    TTpMemoryStream e;
    files.ReadFile(e, "save:thumb.zar");
    return e.Bytes();
  }());
  // Register 1: deleted when the player ends.
  EXPECT_EQ(Eval("SaveScreen(\"temp.zar\", 0, 0, FALSE, 1)"), "TRUE");
  // Saving the same name twice with register 1 must still leave one file that the exit deletes
  // remove.
  EXPECT_EQ(Eval("SaveScreen(\"temp.zar\", 0, 0, FALSE, 1)"), "TRUE");
  EXPECT_TRUE(fs::exists(title + "/temp.zar"));
  files.RunExitDeletes();
  EXPECT_FALSE(fs::exists(title + "/temp.zar"));
  // Register 2: listed once in install.dat's file list.
  TKestInstallSet set;
  // The install set is written with a title first, so the check after registering shows the update
  // keeps existing fields.
  set.Title = "T";
  {
    TMemoryStream out;
    set.SaveToStream(out);
    out.SaveToFile(title + "/install.dat");
  }
  EXPECT_EQ(Eval("SaveScreen(\"kept.zar\", 0, 0, FALSE, 2)"), "TRUE");
  // The second spelling differs only in case, and the list still holds a single entry in the first
  // spelling.
  EXPECT_EQ(Eval("SaveScreen(\"KEPT.zar\", 0, 0, FALSE, 2)"), "TRUE");
  TMemoryStream in;
  in.LoadFromFile(title + "/install.dat");
  TKestInstallSet read;
  read.LoadFromStream(in);
  EXPECT_EQ(read.FileList, std::vector<std::string>{"kept.zar"});
  EXPECT_EQ(read.Title, "T");
}

TEST_F(FileFunctions, MasksOfExtractFile) {
  struct M {
    const char* name;
    const char* mask;
    bool want;
  };
  // The long name ending in b against a mask of many stars ending in c must fail; it exercises
  // matching with repeated stars.
  for (const M& m : std::vector<M>{
           {"a.txt", "*.txt", true},
           {"A.TXT", "*.txt", true},
           {"a.txt", "*.bin", false},
           {"ab.txt", "?.txt", false},
           {"b.txt", "[ab].txt", true},
           {"c.txt", "[ab].txt", false},
           {"c.txt", "[!ab].txt", true},
           {"m.txt", "[a-z].txt", true},
           {"[x.txt", "[x.txt", true},  // an open bracket stands for itself
           {"\x95\x5C.txt", "?.txt", true},  // one double-byte character
           {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", false},
           {"", "*", true},
       })
    EXPECT_EQ(MatchesMask(m.name, m.mask), m.want) << m.name << " " << m.mask;
}

TEST_F(FileFunctions, ExtractFileCopiesAndAsksBeforeOverwriting) {
  Memory("data\\a.txt", "A");
  Memory("data\\b.txt", "B");
  Memory("data\\c.bin", "C");
  // Into a folder of the title; a mask picks the entries.
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\*.txt\", FALSE, \"out\")"), "TRUE");
  EXPECT_EQ(FilesUnder(title + "/out"), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ReadAll(title + "/out/a.txt"), "A");
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\none.txt\", FALSE, \"out\")"), "FALSE");
  // One name asks with Yes and No.
  WriteAll(title + "/out/c.bin", "old");
  // The queued answer No declines the overwrite, so nothing is copied and the result is FALSE.
  boxes.answers = {IDNO};
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\c.bin\", TRUE, \"out\")"), "FALSE");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].buttons, TMsgButtons::YesNo);
  EXPECT_EQ(boxes.shown[0].caption, "Title");
  // The question's text begins with the destination path, up to the first carriage return.
  EXPECT_EQ(boxes.shown[0].text.substr(0, boxes.shown[0].text.find('\r')), title + "/out/c.bin");
  EXPECT_EQ(ReadAll(title + "/out/c.bin"), "old");
  // Several names ask with five buttons. Each run: the answers given, which of the files
  // were replaced, how many questions were asked. The names are a mask over w, x, y, z
  // (Cancel leaves the rest of it) and the file v.
  for (const char* n : {"w", "x", "y", "z"}) Memory(std::string("many\\") + n + ".txt", "new");
  Memory("other\\v.txt", "new");
  TCustomParam& names = Declare("names", PT_STR);
  // A two-element array lets one call name both a mask and a single file.
  names.SetDims({2});
  names.SetStrAt(0, "many\\*.txt");
  names.SetStrAt(1, "other\\v.txt");
  struct Run {
    std::vector<int> answers;
    std::string replaced;
    size_t asked;
  };
  // Traced for the first run: Yes, No, Yes, No, Yes over w, x, y, z, v replaces w, y and v after
  // five questions. Cancel skips x, y and z but still asks about v; No to all asks once and copies
  // nothing; No then Yes to all keeps w and replaces the rest without further questions.
  for (const Run& run : std::vector<Run>{
           {{IDYES, IDNO, IDYES, IDNO, IDYES}, "wyv", 5},
           {{IDCANCEL, IDYES}, "v", 2},
           {{IDNOTOALL}, "", 1},
           {{IDNO, IDYESTOALL}, "xyzv", 2},
       }) {
    // Every destination is reset to "old" before each run, so each run starts with all five files
    // present.
    for (const char* n : {"w", "x", "y", "z", "v"}) WriteAll(title + "/out2/" + n + ".txt", "old");
    boxes.answers = run.answers;
    boxes.shown.clear();
    // The call answers TRUE only when at least one file was replaced.
    EXPECT_EQ(Eval("ExtractFile(names, TRUE, \"out2\")"), run.replaced.empty() ? "FALSE" : "TRUE");
    std::string replaced;
    for (const char* n : {"w", "x", "y", "z", "v"})
      if (ReadAll(title + "/out2/" + n + ".txt") == "new") replaced += n;
    EXPECT_EQ(replaced, run.replaced);
    EXPECT_EQ(boxes.shown.size(), run.asked);
    if (!boxes.shown.empty()) {
      EXPECT_EQ(boxes.shown[0].buttons, TMsgButtons::YesNoCancelAll);
    }
  }
  // Without a folder the user picks one; cancelling extracts nothing.
  dialogs.answers = {root + "/picked", std::nullopt};
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\a.txt\")"), "TRUE");
  EXPECT_EQ(ReadAll(root + "/picked/a.txt"), "A");
  EXPECT_EQ(dialogs.requests.back().kind, TFileDialogKind::Folder);
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\b.txt\")"), "FALSE");
  EXPECT_FALSE(fs::exists(root + "/picked/b.txt"));
}

TEST_F(FileFunctions, ChoosersAndTheFoldersTheUserPicked) {
  TCustomParam& f = Declare("f", PT_STR);
  fs::create_directories(root + "/docs");
  // Four queued answers serve the open, cancelled open, save and folder requests in that order.
  dialogs.answers = {root + "/docs/a b.txt", std::nullopt, root + "/new.sav", root + "/docs"};
  EXPECT_EQ(Eval("SelectOpenFile(f, \"Text|*.txt;*.doc|All|*.*\")"), "TRUE");
  EXPECT_EQ(f.GetStr(), ScriptPathOf(root) + "\\docs\\a b.txt");
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].kind, TFileDialogKind::Open);
  EXPECT_EQ(dialogs.requests[0].folder, root + "/desktop");
  // The filter text is split on | into name and pattern pairs, and each pattern list on
  // semicolons.
  EXPECT_EQ(dialogs.requests[0].filters,
            (std::vector<TFileFilter>{{"Text", {"*.txt", "*.doc"}}, {"All", {"*.*"}}}));
  // Cancelled: FALSE and the variable keeps its text.
  EXPECT_EQ(Eval("SelectOpenFile(f)"), "FALSE");
  EXPECT_EQ(f.GetStr(), ScriptPathOf(root) + "\\docs\\a b.txt");
  EXPECT_TRUE(dialogs.requests[1].filters.empty());
  EXPECT_EQ(Eval("SelectSaveFile(f, \"Save|*.sav\")"), "TRUE");
  EXPECT_EQ(dialogs.requests[2].kind, TFileDialogKind::Save);
  EXPECT_EQ(f.GetStr(), ScriptPathOf(root) + "\\new.sav");
  EXPECT_EQ(Eval("SelectDirectory(f)"), "TRUE");
  // A chosen folder comes back with a trailing backslash, so f ++ "sub" below names the subfolder
  // docs\sub.
  EXPECT_EQ(f.GetStr(), ScriptPathOf(root) + "\\docs\\");
  EXPECT_EQ(dialogs.requests[3].kind, TFileDialogKind::Folder);
  // A folder the user picked may take extracted files, also below it.
  Memory("mem:a.txt", "A");
  EXPECT_EQ(Eval("ExtractFile(\"mem:a.txt\", FALSE, f)"), "TRUE");
  EXPECT_EQ(ReadAll(root + "/docs/a.txt"), "A");
  EXPECT_EQ(Eval("ExtractFile(\"mem:a.txt\", FALSE, f ++ \"sub\")"), "TRUE");
  EXPECT_EQ(ReadAll(root + "/docs/sub/a.txt"), "A");
  // Without a chooser every request is cancelled.
  withDialogs = false;
  // Register runs again so the functions are installed without a chooser.
  Register();
  EXPECT_EQ(Eval("SelectDirectory(f)"), "FALSE");
  EXPECT_EQ(Eval("ExtractFile(\"mem:a.txt\")"), "FALSE");
}

// No function writes outside its folder: not through "..", absolute paths, drive letters,
// a link inside the folder that leads out, or an entry whose name carries a path.
TEST_F(FileFunctions, NothingIsWrittenOutsideItsFolder) {
  // A link inside the title folder that leads to outside, so writes through it would land outside.
  fs::create_directory_symlink(outside, title + "/link");
  Memory("mem:a.txt", "A");
  Memory("mem:../../outside/evil.txt", "E");
  // Entry names carrying a parent step or a path, which extraction must refuse to turn into
  // destinations.
  Memory("data\\..", "E");
  const std::string out = ScriptPathOf(outside);
  for (const std::string& name :
       {std::string("..\\outside\\x.zar"), std::string("../outside/x.zar"), std::string("sub\\..\\..\\outside\\x.zar"),
        out + "\\x.zar", std::string("C:\\x.zar"), std::string("C:x.zar"), std::string("link\\x.zar"),
        std::string("\\\\server\\share\\x.zar")}) {
    EXPECT_EQ(Eval("SaveScreen(" + Quote(name) + ")"), "FALSE") << name;
    // Each name is also tried with register 1, so the deletion path is checked against the same
    // names.
    EXPECT_EQ(Eval("SaveScreen(" + Quote(name) + ", 0, 0, FALSE, 1)"), "FALSE") << name;
  }
  for (const std::string& folder : {std::string(".."), std::string("..\\outside"), std::string("out\\..\\.."),
                                    out, out + "\\", std::string("C:\\"), std::string("link"), std::string("link\\deeper")}) {
    EXPECT_EQ(Eval("ExtractFile(\"mem:a.txt\", FALSE, " + Quote(folder) + ")"), "FALSE") << folder;
  }
  EXPECT_EQ(Eval("ExtractFile(\"mem:../../outside/evil.txt\", FALSE, \"x\")"), "FALSE");
  EXPECT_EQ(Eval("ExtractFile(\"data\\\\..\", FALSE, \"x\")"), "FALSE");
  EXPECT_TRUE(FilesUnder(outside).empty());
  // Only the link and the folder x, left by the refused extractions into x, may appear beside the
  // title; nothing reached outside.
  EXPECT_EQ(FilesUnder(root), (std::vector<std::string>{"outside", "title", "title/link", "title/x"}));
}

TEST_F(FileFunctions, OpenUrlTakesWebAndMailAddressesOnly) {
  // The expected result for these accepted addresses is FALSE; the shell list below is what shows
  // they were accepted.
  for (const char* url : {"http://example.org/a?b=c", "https://example.org", "HTTPS://example.org", "mailto:a@b.c"})
    EXPECT_EQ(Eval(std::string("OpenUrl(\"") + url + "\")"), "FALSE") << url;  // stores nothing: the initial FALSE
  for (const char* url : {"ftp://example.org", "file:///etc/passwd", "javascript:alert(1)", "/home", "", "-x",
                          "httpx://a", "http:/\\n"})
    Eval(std::string("OpenUrl(\"") + url + "\")");
  // Only the four web and mail addresses reach the shell, in call order, so every other scheme,
  // path or empty text was refused.
  EXPECT_EQ(shell.opened, (std::vector<std::string>{"http://example.org/a?b=c", "https://example.org",
                                                    "HTTPS://example.org", "mailto:a@b.c"}));
}

TEST_F(FileFunctions, SetWallPaperWritesTheBitmapAndHandsItToTheDesktop) {
  // The shown screen as a 24-bit bitmap in the player's folder.
  EXPECT_EQ(Eval("SetWallPaper(\"\", 0)"), "TRUE");
  ASSERT_EQ(wallpaper.set.size(), 1u);
  // An empty name takes the shown screen, written as kestwall.bmp in the wallpaper folder and set
  // centred for style 0.
  EXPECT_EQ(wallpaper.set[0].first, root + "/data/kestwall.bmp");
  EXPECT_EQ(wallpaper.set[0].second, TWallpaperStyle::Centred);
  const std::string bmp = ReadAll(root + "/data/kestwall.bmp");
  // 54 bytes are the bitmap file header and info header; width, height and bit count are read at
  // their standard offsets, and one byte suffices because each value is below 256.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(uint8_t(bmp[18]), 64);  // width
  EXPECT_EQ(uint8_t(bmp[22]), 48);  // height
  EXPECT_EQ(uint8_t(bmp[28]), 24);  // bits
  // A picture of the title; any style beyond 1 stretches.
  {
    TZarnFrameList z(0);
    TZarnFrame& fr = z.AddFrame();
    // An 8 x 4 24-bit frame, so the written bitmap's width shows which picture was used.
    fr.Image.SetSize(8, 4, 24);
    TMemoryStream m;
    z.SaveToStream(m, ZC_NONE, 70);
    Memory("mem:pic.zar", std::string(m.Bytes().begin(), m.Bytes().end()));
  }
  EXPECT_EQ(Eval("SetWallPaper(\"mem:pic.zar\", 7)"), "TRUE");
  EXPECT_EQ(wallpaper.set.back().second, TWallpaperStyle::Stretched);
  EXPECT_EQ(uint8_t(ReadAll(root + "/data/kestwall.bmp")[18]), 8);
  EXPECT_EQ(Eval("SetWallPaper(\"mem:pic.zar\", 1)"), "TRUE");
  EXPECT_EQ(wallpaper.set.back().second, TWallpaperStyle::Tiled);
  // A missing picture, a desktop that refuses, no desktop at all: FALSE.
  EXPECT_EQ(Eval("SetWallPaper(\"none.zar\", 0)"), "FALSE");
  // The count stays at three, so a missing picture never reaches the desktop.
  EXPECT_EQ(wallpaper.set.size(), 3u);
  // The fake desktop is told to refuse, which must turn the result into FALSE.
  wallpaper.result = false;
  EXPECT_EQ(Eval("SetWallPaper(\"\", 0)"), "FALSE");
  withWallpaper = false;
  // Registered again without a wallpaper service, so the function has no desktop to hand the
  // bitmap to.
  Register();
  EXPECT_EQ(Eval("SetWallPaper(\"\", 0)"), "FALSE");
}

}  // namespace
}  // namespace kest

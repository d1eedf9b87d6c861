/*
 * Tests the readers and writers of the project settings and install set records, the
 * folder-to-disc lookup, and the trace log lines and file. Project settings are saved at a chosen
 * version, loaded back and compared field by field, which pins down each version's layout and the
 * defaults for the fields it lacks. Hand-built byte strings check exact layouts. Cut, damaged or
 * oversized input must throw and leave the target unchanged. Install sets are written in the is108
 * layout and read from older layouts that are built by hand or cut from a newer record.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/projfile.h"
#include "vfs/records.h"

namespace kest {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string Str(const TMemoryStream& m) { return std::string(m.Bytes().begin(), m.Bytes().end()); }

// Builds a setting with every field away from its default, including a variable of kind 9 that
// none of the TParamData helpers make, so a round trip shows which fields a version keeps.
TProjectSetting Sample(int32_t version) {
  TProjectSetting p;
  p.version = version;
  p.title = "\x83\x65\x83X\x83g";  // テスト
  p.width = 640;
  p.height = 480;
  p.fullWidth = 800;
  p.fullHeight = 600;
  p.startPage = "start.ksb";
  p.exitPage = "exit.ksb";
  p.registryKey = "Maker\\Title";
  p.imageSeed = -7;
  p.storeStatus = true;
  p.unusedFlag = true;
  p.soundExts = "wav.ogg";
  p.pauseWhenInactive = true;
  p.needFirstDisc = true;
  p.discPrompt = "disc %d";
  p.quitPrompt = "quit";
  TParamData odd;
  odd.kind = 9;
  odd.name = "odd";
  p.vars = {TParamData::Int("a", 5), TParamData::Real("f", 2.5L), TParamData::Flag("b", true), TParamData::Str("s", "x"),
            odd};
  p.folderDiscs.Add("DATA\\BGM", 2);
  return p;
}

// Ints are four bytes little-endian and flags one byte each: the leading 0x73 is 115, and "\1\0"
// holds store 1 then flag 0.
TEST(ProjectFile, HandWrittenVersion115) {
  // version 115, title "T", 2x3, full 4x5, start "s", exit "", key "", seed 1, store 1, flag 0,
  // sounds "", pause 1, disc 0, prompts "" "", one int variable n = 258, one folder "D" -> 2.
  const std::string b = std::string("\x73\0\0\0", 4) + std::string("\1\0\0\0T", 5) + std::string("\2\0\0\0\3\0\0\0", 8) +
                        std::string("\4\0\0\0\5\0\0\0", 8) + std::string("\1\0\0\0s", 5) + std::string(4, '\0') +
                        std::string(4, '\0') + std::string("\1\0\0\0", 4) + std::string("\1\0", 2) +
                        std::string(4, '\0') + std::string("\1\0", 2) + std::string(8, '\0') +
                        std::string("\1\0\0\0\1\1\0\0\0n\2\1\0\0", 14) + std::string("\1\0\0\0\1\0\0\0D\2\0\0\0", 13);
  TMemoryStream m(Bytes(b));
  TProjectSetting p;
  p.LoadFromStream(m);
  EXPECT_EQ(m.Remaining(), 0);
  EXPECT_EQ(p.title, "T");
  // Checks width 2 and height 3 in one comparison: 2 * 10 + 3 = 23.
  EXPECT_EQ(p.width * 10 + p.height, 23);
  EXPECT_EQ(p.fullWidth * 10 + p.fullHeight, 45);
  EXPECT_EQ(p.startPage, "s");
  EXPECT_EQ(p.imageSeed, 1);
  EXPECT_TRUE(p.storeStatus);
  EXPECT_FALSE(p.unusedFlag);
  EXPECT_EQ(p.soundExts, "");
  EXPECT_TRUE(p.pauseWhenInactive);
  EXPECT_FALSE(p.needFirstDisc);
  ASSERT_EQ(p.vars.size(), 1u);
  EXPECT_EQ(p.vars[0].name, "n");
  // After the count 1, a kind byte 1 and the name "n", the value bytes 02 01 00 00 read as 2 + 1 *
  // 256 = 258.
  EXPECT_EQ(p.vars[0].intValue, 258);
  // Folder "D" covers "d\x" although the case differs.
  EXPECT_EQ(p.folderDiscs.DiscOf("d\\x"), 2);
  TMemoryStream back;
  p.SaveToStream(back);
  // Saving must give back exactly the bytes read, with no field reordered or padded.
  EXPECT_EQ(Str(back), b);
}

TEST(ProjectFile, EachVersionKeepsItsFieldsAndDefaultsTheRest) {
  struct TCase {
    int32_t version;
    bool exitPage, store, flag, sounds, pause, disc;
  };
  // Each row follows the first version that holds a field: store from 104, unusedFlag from 106,
  // soundExts from 109, exitPage from 110, pauseWhenInactive from 113 and needFirstDisc from 115.
  const TCase cases[] = {
      {100, false, false, false, false, false, false}, {104, false, true, false, false, false, false},
      {106, false, true, true, false, false, false},   {109, false, true, true, true, false, false},
      {110, true, true, true, true, false, false},     {113, true, true, true, true, true, false},
      {115, true, true, true, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    TMemoryStream m;
    Sample(c.version).SaveToStream(m);
    // Saving leaves the position at the end, and loading reads from the current position.
    m.SetPosition(0);
    TProjectSetting p;
    p.LoadFromStream(m);
    EXPECT_EQ(m.Remaining(), 0);
    EXPECT_EQ(p.exitPage, c.exitPage ? "exit.ksb" : "");
    EXPECT_EQ(p.storeStatus, c.store);
    EXPECT_EQ(p.unusedFlag, c.flag);
    // An older record without sound extensions takes this default list, not an empty string.
    EXPECT_EQ(p.soundExts, c.sounds ? "wav.ogg" : ".wav.wma.ogg.mid");
    EXPECT_EQ(p.pauseWhenInactive, c.pause);
    EXPECT_EQ(p.needFirstDisc, c.disc);
    EXPECT_EQ(p.vars, Sample(c.version).vars);
    EXPECT_EQ(p.folderDiscs, Sample(c.version).folderDiscs);
    // Every version down to 100 stores the registry key, the quit prompt, the variables and the
    // folders.
    EXPECT_EQ(p.registryKey, "Maker\\Title");
    EXPECT_EQ(p.quitPrompt, "quit");
  }
}

TEST(ProjectFile, RefusesNewerVersionsAndDamage) {
  TMemoryStream m;
  // The stream holds nothing but the version, so the version alone must cause the refusal.
  WriteInt(m, 116);
  m.SetPosition(0);
  TProjectSetting p;
  try {
    p.LoadFromStream(m);
    FAIL();
  } catch (const EProjectVersion& e) {
    EXPECT_STREQ(e.what(), "\x82\xB1\x82\xCC\x83o\x81[\x83W\x83\x87\x83\x93\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5"
                           "\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1");
  }
  TMemoryStream full;
  Sample(115).SaveToStream(full);
  const std::string whole = Str(full);
  // The cuts fall inside the version (3 bytes), early in the fields (20) and just before the last
  // byte.
  for (size_t cut : {size_t(3), size_t(20), whole.size() - 1}) {
    TMemoryStream t(Bytes(whole.substr(0, cut)));
    TProjectSetting q = Sample(110);
    EXPECT_THROW(q.LoadFromStream(t), EKestBadData) << cut;
    EXPECT_EQ(q, Sample(110));  // nothing replaced
  }
  // A variable count far beyond the bytes left is refused before anything is allocated.
  TProjectSetting small;
  small.version = 100;
  TMemoryStream h;
  small.SaveToStream(h);
  std::string bytes = Str(h);
  // With no variables or folders, the last eight bytes of a version 100 record are the variable
  // count and then the folder count; the variable count becomes 0x7FFFFFFF, which is 2147483647.
  bytes.replace(bytes.size() - 8, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  TMemoryStream hb(Bytes(bytes));
  EXPECT_THROW(small.LoadFromStream(hb), EKestBadData);
  // So is a file of more variables than any title declares, though it holds them all.
  TProjectSetting crowded = small;
  // Running i from 0 to kMaxVars inclusive stores kMaxVars + 1 variables, one past the limit.
  for (int32_t i = 0; i <= TProjectSetting::kMaxVars; ++i) crowded.vars.push_back(TParamData::Flag("v", true));
  TMemoryStream c;
  crowded.SaveToStream(c);
  c.SetPosition(0);
  TProjectSetting q = Sample(110);
  EXPECT_THROW(q.LoadFromStream(c), EKestBadData);
  EXPECT_EQ(q, Sample(110));
}

TEST(FolderDisks, LongestFolderFirstWithoutCase) {
  TFolderDiskList l;
  // DATA and DATA\BGM overlap, so a name under both must take the longer folder's disc.
  l.Add("DATA", 1);
  l.Add("DATA\\BGM", 2);
  l.Add("movie\\", 3);
  l.Add("\x95\x5C\\", 4);  // 表 (its trail byte is "\")
  struct TCase {
    const char* name;
    int32_t disc;
  };
  const TCase cases[] = {{"data\\bgm\\x.png", 2}, {"Data\\se\\a.wav", 1}, {"data", 1},
                         {"MOVIE\\op.mpg", 3},   {"other\\x.png", 0},   {"", 0},
                         {"\x95\x5C\\a.png", 4}, {"\x95\x5C", 4},       {"databgm\\x", 0}};
  // Matching ignores case and needs a backslash or the end of the name right after the folder, so
  // "databgm\x" gets 0. Names outside every folder, the empty one included, also get 0. A folder
  // added with a trailing backslash still matches its bare name.
  for (const TCase& c : cases) EXPECT_EQ(l.DiscOf(c.name), c.disc) << c.name;
}

TEST(InstallSet, ReadsEveryVersionAndWritesIs108) {
  TKestInstallSet s;
  s.discIndex = 1;
  s.Title = "Title";
  s.installerStrings[2] = "c";
  s.installerFlags[1] = true;
  // The 1 << 40 item value needs the 64-bit fields of the is108 layout.
  s.items = {{{1, 2, 3, 4}}, {{5, 6, 7, int64_t(1) << 40}}};
  s.totals = {{9, 9, 9, 9}};
  s.FileList = {"a.txt", "b.txt"};
  s.DataInstalled = true;
  s.secondList = {"", "z"};
  s.installerStrings[9] = "last";
  TMemoryStream m;
  s.SaveToStream(m);
  // The record opens with the five-byte magic, then discIndex 1 as a four-byte int.
  EXPECT_EQ(Str(m).substr(0, 9), std::string("is108\1\0\0\0", 9));
  m.SetPosition(0);
  TKestInstallSet r;
  r.LoadFromStream(m);
  EXPECT_EQ(r, s);
  EXPECT_EQ(m.Remaining(), 0);

  // An old set without the magic: int32 quads, nothing after the field 18 flag.
  TMemoryStream old;
  // Without the magic, the first int is the disc index and the set reads as version 0.
  WriteInt(old, 0);
  WriteString(old, "Old");
  for (int i = 0; i < 3; ++i) WriteString(old, "");
  WriteBool(old, false);
  WriteString(old, "");
  WriteBool(old, false);
  WriteInt(old, 1);  // one item
  WriteString(old, "");
  WriteInt(old, 0);
  WriteBool(old, false);
  WriteBool(old, false);
  WriteString(old, "");
  WriteString(old, "");
  // These are the values 0 to -7: the first four fill the one item and the last four the totals,
  // hence -3 and -7 below.
  for (int i = 0; i < 8; ++i) WriteInt(old, -i);
  WriteBool(old, true);
  old.SetPosition(0);
  TKestInstallSet o;
  o.LoadFromStream(old);
  EXPECT_EQ(o.version, 0);
  EXPECT_EQ(o.Title, "Old");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].v[3], -3);
  EXPECT_EQ(o.totals.v[3], -7);
  EXPECT_TRUE(o.installerFlags[4]);  // the flag after the totals
  // DataInstalled stays false because the old layout ends before it.
  EXPECT_FALSE(o.DataInstalled);
  EXPECT_EQ(old.Remaining(), 0);

  // Version 103: the 108 layout cut after DataInstalled; the file list drops empty names.
  TKestInstallSet w = s;
  w.FileList = {"", "keep"};
  TMemoryStream wm;
  w.SaveToStream(wm);
  const std::string b = Str(wm);
  // After DataInstalled: two flags, the second list ("" and "z"), three strings ("", "", "last").
  const size_t afterData = b.size() - (1 + 1 + 13 + 4 + 4 + 8);
  TMemoryStream v103;
  v103.WriteBuffer("is103", 5);
  // Copies the 108 record from just after its magic up to DataInstalled, under the 103 magic.
  v103.WriteBuffer(b.data() + 5, int64_t(afterData - 5));
  v103.SetPosition(0);
  TKestInstallSet y;
  y.LoadFromStream(v103);
  EXPECT_EQ(y.version, 103);
  EXPECT_EQ(y.FileList, std::vector<std::string>{"keep"});
  EXPECT_TRUE(y.DataInstalled);
  EXPECT_TRUE(y.secondList.empty());
  EXPECT_EQ(v103.Remaining(), 0);

  // Damage: an item count beyond the bytes left.
  std::string bad = b;
  // The item count sits at offset 37: magic 5, disc 4, "Title" 9, the strings "", "" and "c" at 4
  // + 4 + 5, flag 1, string 4, flag 1.
  const size_t countAt = 5 + 4 + 9 + 4 + 4 + 5 + 1 + 4 + 1;
  // The count becomes 0x40000000, which is 1073741824 items, far more than the bytes left.
  bad.replace(countAt, 4, std::string("\0\0\0\x40", 4));
  TMemoryStream bm(Bytes(bad));
  TKestInstallSet z;
  EXPECT_THROW(z.LoadFromStream(bm), EKestBadData);
}

TEST(InstallSet, WritesItsFieldsInTheStoredOrder) {
  // Every installer string and flag distinct, so a field written in the wrong place shows.
  TKestInstallSet s;
  s.discIndex = 2;
  s.Title = "T";
  for (int i = 0; i < TKestInstallSet::kInstallerStrings; ++i) s.installerStrings[i] = std::string(1, char('a' + i));
  // Every third flag from the first is true, so a flag written in another position breaks the
  // pattern.
  for (int i = 0; i < TKestInstallSet::kInstallerFlags; ++i) s.installerFlags[i] = i % 3 == 0;
  s.installerValue = 77;
  s.items = {{{1, 2, 3, 4}}};
  s.totals = {{5, 6, 7, 8}};
  s.FileList = {"f"};
  s.DataInstalled = true;
  s.secondList = {"x"};
  TMemoryStream m;
  s.SaveToStream(m);
  // The record by hand: disc, title, three strings, flag, string, flag, item count,
  // string, value, two flags, two strings, items, totals, flag, flag, file list,
  // DataInstalled, flag, flag, second list, three strings.
  TMemoryStream want;
  want.WriteBuffer("is108", 5);
  WriteInt(want, 2);
  WriteString(want, "T");
  for (const char* t : {"a", "b", "c"}) WriteString(want, t);
  WriteBool(want, true);
  WriteString(want, "d");
  WriteBool(want, false);
  WriteInt(want, 1);
  WriteString(want, "e");
  WriteInt(want, 77);
  WriteBool(want, false);
  WriteBool(want, true);
  WriteString(want, "f");
  WriteString(want, "g");
  // The one item's four values come first, then the totals, each as a 64-bit int.
  for (int64_t x : {1, 2, 3, 4, 5, 6, 7, 8}) WriteInt64(want, x);
  // These are flags 4 and 5, the pair that follows the totals.
  WriteBool(want, false);
  WriteBool(want, false);
  WriteInt(want, 1);
  WriteString(want, "f");
  WriteBool(want, true);
  WriteBool(want, true);
  WriteBool(want, false);
  WriteInt(want, 1);
  WriteString(want, "x");
  for (const char* t : {"h", "i", "j"}) WriteString(want, t);
  EXPECT_EQ(Str(m), Str(want));
}

}  // namespace
}  // namespace kest

#include <filesystem>
#include <fstream>

#include "engine/tracelog.h"

namespace kest {
namespace {

TEST(TraceLog, LinesOfCommandsAndEvents) {
  // The address is printed as eight lowercase hex digits, followed by the page and index in
  // parentheses; event lines put "<Event>" before the name.
  EXPECT_EQ(TraceCommandLine(0x1A2B, "start.ksb", 12), "00001a2b : start.ksb(12)");
  EXPECT_EQ(TraceEventLine(0xFFFFFFFFu, "btn", -1), "ffffffff : <Event>btn(-1)");
  // The process id keeps this log path apart from other runs of the test.
  const std::string path = (std::filesystem::temp_directory_path() / ("kestlog-" + std::to_string(getpid()))).string();
  {
    TKestLog log;
    ASSERT_TRUE(log.Init(path));
    log.Write(TraceCommandLine(15, "\x83\x65\x83X\x83g", 3));  // テスト
    log.Final();
    // Final ends the log, so this line must not reach the file.
    log.Write("after the end");
  }
  std::ifstream f(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file holds only the one line, its CP932 text written as UTF-8 and ended by a newline.
  EXPECT_EQ(text, "0000000f : \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88(3)\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kest

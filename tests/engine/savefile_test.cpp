#include "engine/savefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/types.h"
#include "engine/filefuncs.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/records.h"
#include "vfs/vrfiles.h"

namespace kest {
namespace {

void Fill(TMemoryStream& m, const std::string& b) {
  m.WriteBuffer(b.data(), int64_t(b.size()));
  m.SetPosition(0);
}

std::string Contents(const TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

TEST(SaveHeader, RoundTripKeepsTheTitleAsGivenAndStopsAtTheObjects) {
  TSaveHeader h;
  h.title = std::string("\x8F\xCD 1  \r\n", 7);  // CP932, spaces and line break kept
  h.resumePage = "resume.kpg";
  h.resumeIndex = 12;
  TMemoryStream m;
  WriteSaveHeader(m, h);
  WriteInt(m, 0x55AA);  // what follows belongs to the objects
  m.SetPosition(0);
  const TSaveHeader r = ReadSaveHeader(m);
  EXPECT_EQ(r.version, kGameSaveVersion);
  EXPECT_EQ(r.title, h.title);
  EXPECT_EQ(r.resumePage, "resume.kpg");
  EXPECT_EQ(r.resumeIndex, 12);
  EXPECT_EQ(ReadInt(m), 0x55AA);
}

TEST(SaveHeader, VersionsOutsideTheReadableRangeAreRefusedBeforeTheTitle) {
  struct Case {
    int32_t version;
    bool readable;
    const char* message;
  };
  for (const Case& c : {Case{106, false, kMsgSaveTooOld}, Case{0, false, kMsgSaveTooOld},
                        Case{-1, false, kMsgSaveTooOld}, Case{107, true, ""}, Case{115, true, ""},
                        Case{140, true, ""}, Case{141, false, kMsgSaveUnusable}}) {
    TSaveHeader h;
    h.version = c.version;
    h.title = "t";
    TMemoryStream m;
    WriteSaveHeader(m, h);
    m.SetPosition(0);
    if (c.readable) {
      EXPECT_EQ(ReadSaveHeader(m).version, c.version);
      continue;
    }
    try {
      ReadSaveHeader(m);
      ADD_FAILURE() << "version " << c.version << " was read";
    } catch (const EKest& e) {
      EXPECT_STREQ(e.what(), c.message) << c.version;
      EXPECT_EQ(m.Position(), 4) << c.version;
    }
  }
}

TEST(SaveHeader, EveryCutHeaderRaisesAReadError) {
  TSaveHeader h;
  h.title = "a title";
  h.resumePage = "page";
  TMemoryStream m;
  WriteSaveHeader(m, h);
  const std::string whole = Contents(m);
  for (size_t n = 0; n < whole.size(); ++n) {
    TMemoryStream cut;
    Fill(cut, whole.substr(0, n));
    EXPECT_THROW(ReadSaveHeader(cut), EReadError) << n;
  }
  // A string length beyond the entry is refused without allocating it.
  TMemoryStream huge;
  Fill(huge, std::string("\x8C\0\0\0\xFF\xFF\xFF\x7F", 8));
  EXPECT_THROW(ReadSaveHeader(huge), EReadError);
}

TEST(SaveHeader, TheTitleListReadsAnyVersion) {
  TSaveHeader h;
  h.version = 90;
  h.title = "old";
  TMemoryStream m;
  WriteSaveHeader(m, h);
  m.SetPosition(0);
  const TSaveHeader r = ReadSaveTitle(m);
  EXPECT_EQ(r.version, 90);
  EXPECT_EQ(r.title, "old");
}

TEST(StatusTag, WrittenAsNineBytes) {
  TMemoryStream m;
  WriteStatusTag(m);
  EXPECT_EQ(Contents(m), "Status103");
  m.SetPosition(0);
  EXPECT_EQ(ReadStatusTag(m), 103);
  EXPECT_EQ(m.Position(), 9);
}

TEST(StatusTag, VersionAndWhereTheRecordGoesOn) {
  struct Case {
    std::string bytes;
    int32_t version;
    int64_t position;
  };
  for (const Case& c : {Case{"Status100rest", 100, 9}, Case{"Status000", 0, 9}, Case{"Status1x3rest", 0, 9},
                        Case{std::string("\3\0\0\0abcdefgh", 12), 0, 0}, Case{"Status10", 0, 0},
                        Case{"", 0, 0}, Case{"status103", 0, 0}}) {
    TMemoryStream m;
    Fill(m, c.bytes);
    EXPECT_EQ(ReadStatusTag(m), c.version) << c.bytes;
    EXPECT_EQ(m.Position(), c.position) << c.bytes;
  }
}

TEST(GameSaveEntryName, SlotsReadBackAndOtherNamesAreNoSlot) {
  for (int32_t slot : {0, 3, 42, kMaxSaveSlot}) {
    EXPECT_EQ(ParseGameSaveEntryName(GameSaveEntryName(slot)), slot);
  }
  EXPECT_EQ(GameSaveEntryName(3), "GAMESAVEDATA3");
  EXPECT_EQ(ParseGameSaveEntryName("GAMESAVEDATA007"), 7);
  for (const char* name : {"GAMESAVEDATA", "GAMESAVEDATA-1", "GAMESAVEDATA+1", "GAMESAVEDATAx", "GAMESAVEDATA1 ",
                           "GAMESAVEDATA9999999999", "gamesavedata1", "STATUSSAVEDATA", "save:GAMESAVEDATA1"}) {
    EXPECT_FALSE(ParseGameSaveEntryName(name)) << name;
  }
}

std::string EntryText(const std::string& file, const std::string& name) {
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  if (!save.FindEntry(name)) return "(none)";
  TMemoryStream m;
  save.ReadEntry(m, name);
  return Contents(m);
}

std::vector<uint8_t> Vec(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(SaveFileEntries, OneWriteReplacesSeveralEntriesAndKeepsTheOthers) {
  test::TempDir dir("kestsave");
  const std::string file = dir / "save.dat";
  StoreSaveFileEntries(file, {{"GAMESAVEDATA3", Vec("first")}, {"save:thumb", Vec("picture")},
                              {"STATUSSAVEDATA", Vec("Status103 old")}});
  StoreSaveFileEntries(file, {{"GAMESAVEDATA3", Vec("second")}, {"STATUSSAVEDATA", Vec("Status103 new")}});
  EXPECT_EQ(EntryText(file, "GAMESAVEDATA3"), "second");
  EXPECT_EQ(EntryText(file, "STATUSSAVEDATA"), "Status103 new");
  EXPECT_EQ(EntryText(file, "save:thumb"), "picture");
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  std::vector<std::string> names;
  for (int i = 0; i < save.Count(); ++i)
    if (save.Item(i)->Name()[0] != '\\') names.push_back(save.Item(i)->Name());  // not the end mark
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAMESAVEDATA3", "STATUSSAVEDATA", "save:thumb"}));
  // Nothing is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(SaveFileEntries, AFileThatCannotBeReadIsNeverOverwritten) {
  test::TempDir dir("kestsave");
  const std::string file = dir / "save.dat";
  const std::string damaged = "not an archive at all";
  std::ofstream(file, std::ios::binary) << damaged;
  EXPECT_ANY_THROW(StoreSaveFileEntries(file, {{"GAMESAVEDATA1", Vec("x")}}));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

}  // namespace
}  // namespace kest

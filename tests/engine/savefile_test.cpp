#include "engine/savefile.h"

#include <gtest/gtest.h>

#include "common/types.h"
#include "vfs/records.h"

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

}  // namespace
}  // namespace kest

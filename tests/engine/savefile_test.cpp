#include "engine/savefile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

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

// A damaged save file (the disk filled up, the copy was cut short) would refuse every
// save of the run and of every run after: it goes aside, its bytes kept, and saving works.
TEST(SaveFileEntries, ADamagedFileIsSetAsideAndANewOneBegun) {
  test::TempDir dir("kestsave");
  const std::string file = dir / "save.dat";
  auto text = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::string aside : {"save.dat.damaged", "save.dat.damaged-2"}) {
    const std::string damaged = "not an archive at all: " + aside;
    std::ofstream(file, std::ios::binary) << damaged;
    EXPECT_EQ(StoreSaveFileEntries(file, {{"GAMESAVEDATA1", Vec("x")}}), dir / aside);
    EXPECT_EQ(text(dir / aside), damaged);
    EXPECT_EQ(EntryText(file, "GAMESAVEDATA1"), "x");
    EXPECT_EQ(StoreSaveFileEntries(file, {{"GAMESAVEDATA2", Vec("y")}}), "");  // a sound file stays
    EXPECT_EQ(EntryText(file, "GAMESAVEDATA1"), "x");
  }
  // What cannot be written over is left as it is, and the save fails.
  const std::string folder = dir / "folder.dat";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/inside", std::ios::binary) << "kept";
  EXPECT_ANY_THROW(StoreSaveFileEntries(folder, {{"GAMESAVEDATA1", Vec("x")}}));
  EXPECT_EQ(text(folder + "/inside"), "kept");
}

// The content of generation g of a save: its header names g, and its length and bytes
// follow from g, so a reader can tell a whole entry from a cut or mixed one.
std::vector<uint8_t> Generation(uint32_t g) {
  TMemoryStream m;
  WriteSaveHeader(m, {kGameSaveVersion, "gen " + std::to_string(g), "", 0});
  std::vector<uint8_t> b = m.TakeBytes();
  const size_t n = 100 + (g * 7919u) % 6000u;
  for (size_t k = 0; k < n; ++k) b.push_back(uint8_t(g * 31u + k));
  return b;
}

// The generation an entry holds, or -1 when it is not a whole generation.
int64_t WholeGeneration(const std::string& file, const std::string& name) {
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  TMemoryStream m;
  save.ReadEntry(m, name);
  m.SetPosition(0);
  const std::string title = ReadSaveHeader(m).title;
  if (title.rfind("gen ", 0) != 0) return -1;
  const uint32_t g = uint32_t(std::stoul(title.substr(4)));
  const std::vector<uint8_t> expected = Generation(g);
  if (m.Size() != int64_t(expected.size()) || std::memcmp(m.Memory(), expected.data(), expected.size()) != 0) return -1;
  return g;
}

// A process saving in a loop (a slot of three and the status record in each write) is
// killed at random moments. After every kill save.dat opens, and every entry holds a whole
// save at least as new as the last write the process finished. KEST_SAVE_KILLS sets the
// number of kills (200 by default; the long run is 1,000: KEST_SAVE_KILLS=1000
// build-asan/tests/engine/engine_tests --gtest_filter='SaveFileEntries.AKill*').
TEST(SaveFileEntries, AKillAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
  // In memory where the system has it: a kill tests the order of the writes, not the
  // disk, and the two fsyncs of each write would make the run slow.
  std::error_code ec;
  const test::TempDir dir(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/kestsavekill" : "kestsavekill");
  const std::string file = dir / "save.dat";
  const char* env = std::getenv("KEST_SAVE_KILLS");
  const int kills = env ? std::max(1, std::atoi(env)) : 200;
  std::mt19937 random(20260401);
  uint32_t next = 0;                      // the first generation the next child writes
  std::map<std::string, int64_t> done;    // per entry: the newest generation known written
  for (int k = 0; k < kills; ++k) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (uint32_t g = next;; ++g) {
        const std::vector<uint8_t> b = Generation(g);
        StoreSaveFileEntries(file, {{"GAMESAVEDATA" + std::to_string(g % 3), b}, {"STATUSSAVEDATA", b}});
        if (::write(fds[1], &g, sizeof g) != sizeof g) ::_exit(1);
      }
    }
    ::close(fds[1]);
    uint32_t g;
    auto note = [&] {
      done["GAMESAVEDATA" + std::to_string(g % 3)] = g;
      done["STATUSSAVEDATA"] = g;
      next = g + 1;
    };
    // Once the child has finished a write, the kill comes at a random moment of the next
    // few (one write takes some milliseconds: two fsyncs).
    ASSERT_EQ(::read(fds[0], &g, sizeof g), ssize_t(sizeof g));
    note();
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself";
    while (::read(fds[0], &g, sizeof g) == sizeof g) note();
    ::close(fds[0]);
    for (const auto& [name, newest] : done) {
      int64_t held = -2;
      try {
        held = WholeGeneration(file, name);
      } catch (const std::exception& e) {
        FAIL() << "kill " << k << ": save.dat does not open: " << e.what();
      }
      ASSERT_GE(held, newest) << "kill " << k << ": " << name << " is cut, mixed or older than its last write";
    }
    ++next;  // the killed write may have finished without telling
  }
  // A write killed before its rename leaves its new file beside save.dat; the next write
  // removes those of writers that no longer run: only the last kill's can be left.
  int left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++left;
  EXPECT_LE(left, 2);
  RecordProperty("writes", int(next));
}

}  // namespace
}  // namespace kest

// Whole titles played damaged. The demo and the test titles of this folder are damaged at
// random (bytes changed, the file cut short, two ranges swapped, a range repeated, a range
// zeroed, a number made huge or negative; a file lost, emptied or holding another's
// bytes), in the archive as a whole, in the pages, pictures, sounds and project file inside
// an archive that itself holds together, in the loose files of a title folder, and in the
// demo's save file.
// Each damaged copy (a variant) is played in this process for a few hundred frame steps
// with scripted input: the title's own input script, if it has one, and clicks, keys and
// wheel turns at random steps, so that pages advance and buttons get pressed.
//
// Every variant must
//   - not crash: the sanitizers of the test build watch every read;
//   - not hang: the interpreter's frame guard ends a step that runs away (lowered here to
//     kPassesPerStep commands, so that a looping variant still runs its steps in seconds),
//     and a watchdog ends the process, naming the variant, when one runs longer than
//     kVariantSeconds;
//   - play, or stop with a message: a player that refuses to start has shown a box or
//     written a note saying why; no exception leaves the player;
//   - write nothing outside its own folder (the title's copy, the save folder and the user
//     folders of the fake machine all lie inside it, the process works in the folder above
//     it, and the prepared titles are checked unchanged).
//
// Damage.prepare builds the titles once (the demo's archive is taken from the end of the
// built demo); ctest runs the variants in shards after it (Damage.shard0 ...), each shard
// taking every n-th variant. Variant i is made from seed KEST_DAMAGE_SEED + i alone, so a
// finding is looked at again with KEST_DAMAGE_SEED=<its seed> KEST_DAMAGE_VARIANTS=1.
//
// Environment (each optional):
//   KEST_DAMAGE_VARIANTS=N  how many variants (default 300, what `make test` runs)
//   KEST_DAMAGE_SEED=S      the seed of the first variant (default 1)
//   KEST_DAMAGE_STEPS=N     frame steps per variant (default 300; without it one variant of
//                           the demo in five plays its whole story, kWholeStory steps)
//   KEST_DAMAGE_KEEP=1      keep a copy of every variant's folder in tests/titles/damage/kept
//                           of the build (that of a failed one is kept anyway, in
//                           tests/titles/damage/failed, and named)
// The long run: `KEST_DAMAGE_VARIANTS=20000 KEST_DAMAGE_SEED=100000 ctest -R '^Damage\.' -j 2`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "common/sjis.h"
#include "engine/projectscript.h"
#include "objects/litemex_http.h"
#include "platform/fake/fake_services.h"
#include "platform/headless/headless_host.h"
#include "platform/headless/input_script.h"
#include "shell/player.h"
#include "tests/support/programs.h"
#include "tests/titles/title_source.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/bigstreams.h"
#include "vfs/vrfiles.h"

namespace {

namespace fs = std::filesystem;
using kest::testing_support::RunProgram;

const fs::path kTitles = fs::path(KEST_SOURCE_DIR) / "tests" / "titles";
const fs::path kWork = DAMAGE_WORK;  // the prepared titles: kWork/pristine
const fs::path kPristine = kWork / "pristine";

// The test titles played (the ones whose sounds, movies or server are made by their own
// tests are left out: the demo carries sounds and a movie).
const char* const kTestTitles[] = {"arith", "buttons", "clock",  "control", "dialogs",   "effects", "flip",
                                   "gallery", "history", "input", "labels", "lifecycle", "maps",    "menus",
                                   "mes",   "motions", "name",   "saves",   "scopes",    "slide",   "sliders",
                                   "tables", "waits",  "wipes"};

// A script that runs this many commands in one frame step is stopped there (the player's
// own guard is far higher; a variant that loops would take minutes a step under the
// sanitizers).
constexpr int64_t kPassesPerStep = 200'000;
// A variant running longer than this (it plays in about a second) hangs.
constexpr int kVariantSeconds = 120;
// The steps of the demo's whole story: its input ends it by the quit button at step
// kStoryEnd.
constexpr int kStoryEnd = 1301;
constexpr int kWholeStory = 1320;

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  return end && *end == 0 ? n : fallback;
}

// The bytes of a file from `from` to its end.
std::vector<uint8_t> ReadBytes(const fs::path& p, int64_t from = 0) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  const int64_t size = in ? int64_t(in.tellg()) : 0;
  if (from < 0) from += size;
  std::vector<uint8_t> b(size_t(std::clamp<int64_t>(size - from, 0, size)));
  in.seekg(from);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string ReadText(const fs::path& p) {
  const std::vector<uint8_t> b = ReadBytes(p);
  return std::string(b.begin(), b.end());
}

// A small deterministic generator (the same numbers on every machine and library).
class TRng {
 public:
  explicit TRng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 ... n - 1 (0 when n is 0).
  uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
  bool Chance(int percent) { return Below(100) < uint64_t(percent); }

 private:
  uint64_t s_;
};

// ---- The prepared titles ----

enum class TForm { Loose, Packed, Appended };

struct TTitle {
  std::string name;
  int width = 640, height = 480;
  std::string input;  // the title's own input script
  // The loose form: a built title folder (relative names with "/").
  fs::path folder;
  std::vector<std::string> looseFiles;
  // The archive form: the file, the bytes before its archive (the demo's stand-in for the
  // player), and the archive's entries by name.
  fs::path archive;
  bool appended = false;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  // A save file of the title (the demo's, saved at the sea) and the input that loads it.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> saveEntries;
  std::string loadInput;
};

// The size of a title from its title.ini.
void ReadSize(const fs::path& ini, TTitle& t) {
  const std::string text = ReadText(ini);
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(\n\s*Width\s*=\s*(\d+))"))) t.width = std::stoi(m[1]);
  if (std::regex_search(text, m, std::regex(R"(\n\s*Height\s*=\s*(\d+))"))) t.height = std::stoi(m[1]);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> ArchiveEntries(const fs::path& file, bool appended) {
  kest::TVrFileCollection c;
  if (appended) c.LoadAppended(file.string());
  else c.LoadFromFile(file.string());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (int i = 0; i < c.Count(); ++i) {
    const std::string name = c.Item(i)->Name();
    if (name == kest::TVrFileCollection::kTerminator) continue;
    kest::TMemoryStream m;
    c.ReadEntry(m, name);
    out.emplace_back(name, m.Bytes());
  }
  return out;
}

// The demo's archive without the player in front: the same layout (bytes before it, the
// archive, its start and "kt"), with a few kilobytes standing in for the player.
constexpr size_t kDemoLead = 4096;

void PrepareDemo() {
  const std::vector<uint8_t> trailer = ReadBytes(KESTDEMO, -6);
  ASSERT_EQ(trailer.size(), 6u);
  ASSERT_EQ(trailer[4], 'k');
  int32_t start = 0;
  std::memcpy(&start, trailer.data(), 4);
  const std::vector<uint8_t> tail = ReadBytes(KESTDEMO, start);
  ASSERT_GT(tail.size(), 6u);
  std::vector<uint8_t> out(kDemoLead, 0x7F);
  out.insert(out.end(), tail.begin(), tail.end() - 6);
  const int32_t lead = int32_t(kDemoLead);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&lead), reinterpret_cast<const uint8_t*>(&lead) + 4);
  out.push_back('k');
  out.push_back('t');
  WriteBytes(kPristine / "demo" / "kestdemo.bin", out);
  // A game saved at the sea (step 300 of its input) with the status record beside it.
  const fs::path saves = kPristine / "demo" / "saves";
  fs::create_directories(saves);
  ASSERT_EQ(RunProgram({KESTDEMO, "--headless", "--frames", "310", "--input",
                        (fs::path(KEST_SOURCE_DIR) / "tests" / "demo" / "input.txt").string(), "--save-dir",
                        saves.string()},
                       "", (kWork / "demo-save.log").string()),
            0);
  ASSERT_TRUE(fs::exists(saves / "save.dat"));
}

std::vector<TTitle>& Titles() {
  static std::vector<TTitle> titles;
  if (!titles.empty()) return titles;
  {
    TTitle demo;
    demo.name = "demo";
    ReadSize(fs::path(KEST_SOURCE_DIR) / "demo" / "title" / "title.ini", demo);
    demo.input = ReadText(fs::path(KEST_SOURCE_DIR) / "tests" / "demo" / "input.txt");
    demo.archive = kPristine / "demo" / "kestdemo.bin";
    demo.appended = true;
    demo.entries = ArchiveEntries(demo.archive, true);
    demo.saveEntries = ArchiveEntries(kPristine / "demo" / "saves" / "save.dat", false);
    demo.loadInput = ReadText(fs::path(KEST_SOURCE_DIR) / "tests" / "demo" / "load_input.txt");
    titles.push_back(std::move(demo));
  }
  for (const char* name : kTestTitles) {
    TTitle t;
    t.name = name;
    ReadSize(kTitles / name / "title.ini", t);
    if (fs::exists(kTitles / (t.name + ".input"))) t.input = ReadText(kTitles / (t.name + ".input"));
    t.folder = kPristine / name / "folder";
    for (const auto& e : fs::recursive_directory_iterator(t.folder))
      if (e.is_regular_file()) t.looseFiles.push_back(fs::relative(e.path(), t.folder).generic_string());
    std::sort(t.looseFiles.begin(), t.looseFiles.end());
    t.archive = kPristine / name / "packed" / "game.dat";
    t.entries = ArchiveEntries(t.archive, false);
    titles.push_back(std::move(t));
  }
  return titles;
}

// Every prepared file with its size and time: a variant must leave them as they were.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> PristineState() {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> state;
  for (const auto& e : fs::recursive_directory_iterator(kPristine))
    if (e.is_regular_file()) state[e.path().string()] = {e.file_size(), e.last_write_time()};
  return state;
}

// ---- Damage ----

// What a variant does to the bytes of one file.
std::string Damage(std::vector<uint8_t>& b, TRng& rng, bool headerBiased) {
  std::ostringstream what;
  // A place in the file: anywhere, or (for an archive) near its start or its end, where
  // its header, directory and trailer lie.
  auto place = [&](size_t size) -> size_t {
    if (size == 0) return 0;
    if (headerBiased && rng.Chance(60)) {
      const size_t near = std::min<size_t>(size, 600);
      return rng.Chance(50) ? rng.Below(near) : size - 1 - rng.Below(near);
    }
    return rng.Below(size);
  };
  auto length = [&](size_t size) -> size_t {
    const size_t most = std::max<size_t>(1, std::min<size_t>(size / 4, rng.Chance(70) ? 16 : 512));
    return 1 + rng.Below(most);
  };
  const int ops = 1 + int(rng.Below(3));
  for (int op = 0; op < ops && !b.empty(); ++op) {
    const size_t size = b.size();
    switch (rng.Below(op + 1 == ops ? 7 : 6)) {
      case 0:
      case 1: {  // bytes changed
        const int n = 1 + int(rng.Below(rng.Chance(70) ? 3 : 24));
        what << " changed " << n << " byte" << (n > 1 ? "s" : "") << " from " << place(size);
        for (int i = 0; i < n; ++i) {
          const size_t at = place(size);
          const uint64_t kind = rng.Below(4);
          b[at] = kind == 0 ? uint8_t(b[at] ^ (1u << rng.Below(8)))
                  : kind == 1 ? uint8_t(0xFF)
                  : kind == 2 ? uint8_t(0x80)
                              : uint8_t(rng.Next());
        }
        break;
      }
      case 2: {  // two ranges swapped
        const size_t len = std::min(length(size), size / 2);
        if (len == 0) break;
        const size_t a = rng.Below(size - len + 1), c = rng.Below(size - len + 1);
        what << " swapped " << len << " bytes at " << a << " and " << c;
        std::vector<uint8_t> tmp(b.begin() + a, b.begin() + a + len);
        std::copy(b.begin() + c, b.begin() + c + len, b.begin() + a);
        std::copy(tmp.begin(), tmp.end(), b.begin() + c);
        break;
      }
      case 3: {  // a range repeated after itself
        const size_t at = place(size), len = std::min(length(size), size - at);
        what << " repeated " << len << " bytes at " << at;
        std::vector<uint8_t> copy(b.begin() + at, b.begin() + at + len);
        b.insert(b.begin() + at, copy.begin(), copy.end());
        break;
      }
      case 4: {  // a range zeroed
        const size_t at = place(size), len = std::min(length(size), size - at);
        what << " zeroed " << len << " bytes at " << at;
        std::fill(b.begin() + at, b.begin() + at + len, 0);
        break;
      }
      case 5: {  // a number made extreme: a small integer of 32 bits becomes a huge or
                 // negative one (counts, sizes, offsets, positions)
        static const uint32_t kExtreme[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0x00010000u,
                                            0xFFFF8000u, 0x7FFFu};
        std::vector<size_t> small;
        for (size_t at = 0; at + 4 <= size; ++at)
          if (b[at] != 0 && b[at + 2] == 0 && b[at + 3] == 0) small.push_back(at);
        if (small.empty()) break;
        const size_t at = small[rng.Below(small.size())];
        const uint32_t x = kExtreme[rng.Below(std::size(kExtreme))];
        what << " made the number at " << at << " 0x" << std::hex << x << std::dec;
        for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(x >> (8 * k));
        break;
      }
      default: {  // cut short (always the last)
        const size_t at = place(size);
        what << " cut to " << at << " of " << size << " bytes";
        b.resize(at);
        break;
      }
    }
  }
  return what.str();
}

// What a variant does to one file of a title: mostly its bytes damaged; else the file is
// gone (as from a copy broken off), empty, or holds another file's bytes (as when a
// directory went wrong). Answers the words for it; *gone: the file is to be removed.
std::string DamageFile(std::vector<uint8_t>& b, const std::vector<uint8_t>& other, const std::string& otherName,
                       bool* gone, TRng& rng) {
  *gone = false;
  const uint64_t roll = rng.Below(100);
  if (roll < 8) {
    *gone = true;
    return " gone";
  }
  if (roll < 12) {
    b.clear();
    return " emptied";
  }
  if (roll < 20) {
    b = other;
    return " holds the bytes of " + otherName;
  }
  return Damage(b, rng, false);
}

// Files that steer the title: pages, the project and install files, tables and other data
// its script reads (everything but pictures, sounds, movies, motions and menus).
bool IsScript(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* media : {".zar", ".ogg", ".wav", ".mid", ".mpg", ".kmt", ".pmn"})
    if (e == media) return false;
  return true;
}

// Which entry or file a variant damages: a page most often, then a picture, the project
// file, anything else.
size_t PickFile(const std::vector<std::string>& names, TRng& rng) {
  auto ext = [](const std::string& n) {
    const size_t dot = n.rfind('.');
    std::string e = dot == std::string::npos ? std::string() : n.substr(dot);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
  };
  const uint64_t roll = rng.Below(100);
  const char* want = roll < 45 ? ".ksb" : roll < 75 ? ".zar" : roll < 85 ? ".kpb" : nullptr;
  std::vector<size_t> pick;
  for (size_t i = 0; i < names.size(); ++i)
    if (want ? ext(names[i]) == want : (ext(names[i]) != ".ksb" && ext(names[i]) != ".zar")) pick.push_back(i);
  if (pick.empty()) return rng.Below(names.size());
  return pick[rng.Below(pick.size())];
}

std::vector<uint8_t> WriteArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  kest::TVrFileCollection c;
  c.SetLooseFiles(false);
  for (const auto& [name, bytes] : entries) {
    kest::TVrFile* e = c.AddMemoryEntry(name);
    if (!bytes.empty()) e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    e->Data->SetPosition(0);
    e->CrcOfContent = true;
  }
  kest::TMemoryStream m;
  c.SaveToStream(m);
  return m.Bytes();
}

struct TVariant {
  uint64_t seed = 0;
  const TTitle* title = nullptr;
  std::string what;   // the damage done, for the reader
  fs::path play;      // what the player is given (a folder or an archive file)
  fs::path saves;     // the folder of save.dat
  bool wholeStory = false;
  bool scriptDamaged = false;  // a page, the project file or the archive as a whole  // played to the end of the title's input, not kSteps
  std::string input;  // the input script
};

// Makes variant `seed` in `dir`; `damaged` false: the same title in the same form with the
// same input, undamaged.
TVariant MakeVariant(uint64_t seed, const fs::path& dir, bool damaged = true) {
  TRng rng(seed);
  const std::vector<TTitle>& titles = Titles();
  TVariant v;
  v.seed = seed;
  // The demo is the richest title: two variants in five are of it.
  const TTitle& t = rng.Chance(40) ? titles[0] : titles[1 + rng.Below(titles.size() - 1)];
  v.title = &t;
  const TForm form = t.appended ? TForm::Appended : rng.Chance(50) ? TForm::Loose : TForm::Packed;
  std::ostringstream what;
  what << "seed " << seed << ": " << t.name;
  v.saves = dir / "saves";
  fs::create_directories(v.saves);
  // One variant of the demo in four damages its save file and loads the game; of the
  // others, one in four plays the whole story (the later scenes' music, movie and pictures).
  const bool save = !t.saveEntries.empty() && rng.Chance(25);
  v.wholeStory = t.appended && !save && rng.Chance(25);
  if (save) {
    // A save steers the title as its pages do: a slot that cannot be read has no caption,
    // and the title screen then offers no "continue".
    v.scriptDamaged = true;
    auto entries = t.saveEntries;
    std::vector<uint8_t> file;
    if (rng.Chance(30)) {
      file = WriteArchive(entries);
      std::vector<uint8_t> copy = file;
      what << " (its save), save.dat:" << Damage(copy, rng, true);
      if (damaged) file = std::move(copy);
    } else {
      auto& e = entries[rng.Below(entries.size())];
      what << " (its save), save.dat, " << e.first << ":" << Damage(e.second, rng, false);
      file = WriteArchive(damaged ? entries : t.saveEntries);
    }
    WriteBytes(v.saves / "save.dat", file);
    WriteBytes(dir / t.name / "kestdemo.bin", ReadBytes(t.archive));
    v.play = dir / t.name / "kestdemo.bin";
  } else if (form == TForm::Loose) {
    // Every file copied, one damaged.
    const fs::path out = dir / t.name;
    for (const std::string& f : t.looseFiles) {
      fs::create_directories((out / f).parent_path());
      fs::copy_file(t.folder / f, out / f);
    }
    const std::string& f = t.looseFiles[PickFile(t.looseFiles, rng)];
    const std::string& g = t.looseFiles[rng.Below(t.looseFiles.size())];
    v.scriptDamaged = IsScript(f);
    std::vector<uint8_t> b = ReadBytes(out / f);
    bool gone = false;
    what << " (folder), " << f << ":" << DamageFile(b, ReadBytes(out / g), g, &gone, rng);
    if (damaged && gone) fs::remove(out / f);
    else if (damaged) WriteBytes(out / f, b);
    v.play = out;
  } else {
    std::vector<uint8_t> archive;
    const bool whole = rng.Chance(30);
    v.scriptDamaged = whole;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = t.entries;
    std::string inside;
    if (!whole) {
      std::vector<std::string> names;
      for (const auto& e : entries) names.push_back(e.first);
      const size_t at = PickFile(names, rng);
      const auto& other = entries[rng.Below(entries.size())];
      auto& e = entries[at];
      v.scriptDamaged = IsScript(e.first);
      bool gone = false;
      inside = e.first + ":" + DamageFile(e.second, other.second, other.first, &gone, rng);
      if (gone) entries.erase(entries.begin() + std::ptrdiff_t(at));
    }
    archive = WriteArchive(damaged ? entries : t.entries);
    if (form == TForm::Appended) {
      std::vector<uint8_t> full(kDemoLead, 0x7F);
      full.insert(full.end(), archive.begin(), archive.end());
      const int32_t lead = int32_t(kDemoLead);
      full.insert(full.end(), reinterpret_cast<const uint8_t*>(&lead), reinterpret_cast<const uint8_t*>(&lead) + 4);
      full.push_back('k');
      full.push_back('t');
      archive = std::move(full);
    }
    if (whole) {
      std::vector<uint8_t> copy = archive;
      what << (form == TForm::Appended ? " (appended archive)" : " (game.dat)") << ", the archive:"
           << Damage(copy, rng, true);
      if (damaged) archive = std::move(copy);
    } else {
      what << (form == TForm::Appended ? " (appended archive), " : " (game.dat), ") << inside;
    }
    const fs::path out = dir / t.name;
    fs::create_directories(out);
    if (form == TForm::Appended) {
      WriteBytes(out / "kestdemo.bin", archive);
      v.play = out / "kestdemo.bin";
    } else {
      WriteBytes(out / "game.dat", archive);
      v.play = out;
    }
  }
  // The title's own input, and more at random steps: clicks (mostly the left button),
  // keys that turn pages, close windows and move through menus, the wheel. (Numbers of
  // their own: the same input whatever the damage.)
  rng = TRng(seed ^ 0x5DEECE66Dull);
  std::ostringstream input;
  input << (save ? t.loadInput : t.input) << "\n";
  static const char* const kKeys[] = {"RETURN", "SPACE", "ESCAPE", "UP", "DOWN", "LEFT", "RIGHT", "PRIOR", "NEXT"};
  for (int step = 5 + int(rng.Below(20)); step < 2000; step += 6 + int(rng.Below(30))) {
    const int x = int(rng.Below(uint64_t(std::max(1, t.width)))), y = int(rng.Below(uint64_t(std::max(1, t.height))));
    const uint64_t kind = rng.Below(10);
    if (kind < 5) input << step << " click " << (rng.Chance(85) ? "left" : "right") << " " << x << " " << y << "\n";
    else if (kind < 8) input << step << " key " << kKeys[rng.Below(std::size(kKeys))] << "\n";
    else if (kind < 9) input << step << " wheel " << (rng.Chance(50) ? "up" : "down") << "\n";
    else input << step << " move " << x << " " << y << "\n";
  }
  v.input = input.str();
  if (v.wholeStory) what << " (the whole story)";
  v.what = what.str() + (damaged ? "" : " (undone)");
  return v;
}

// ---- Playing ----

// The watchdog: ends the process when a variant runs past its time.
class TWatchdog {
 public:
  TWatchdog() : thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    done_ = true;
    thread_.join();
  }
  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    what_ = what;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kVariantSeconds);
    armed_ = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = false;
  }

 private:
  void Watch() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard<std::mutex> g(lock_);
      if (armed_ && std::chrono::steady_clock::now() > deadline_) {
        std::fprintf(stderr, "HANG: %s ran longer than %d s\n", what_.c_str(), kVariantSeconds);
        std::fflush(stderr);
        std::_Exit(3);
      }
    }
  }
  std::atomic<bool> done_{false};
  std::mutex lock_;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
  std::thread thread_;
};

TWatchdog& Watchdog() {
  static TWatchdog w;
  return w;
}

enum class TOutcome { Played, Ended, Refused };

struct TResult {
  TOutcome outcome = TOutcome::Played;
  int steps = 0;
  std::vector<std::string> messages;  // boxes and notes, UTF-8
};

TResult Play(const TVariant& v, const fs::path& dir, int steps) {
  TResult r;
  kest::TInputScript script;
  std::string error;
  EXPECT_TRUE(kest::ParseInputScript(v.input, script, &error)) << error;
  kest::TFakeHost f = kest::MakeFakeHost(std::move(script));
  // The machine's folders, inside the variant's own.
  const std::string user = (dir / "user").string();
  f.folders->home = user + "/home";
  f.folders->config = user + "/home/.config";
  f.folders->data = user + "/home/.local/share";
  f.folders->cache = user + "/home/.cache";
  f.folders->temp = user + "/tmp";
  f.folders->runtime = user + "/run";
  kest::SetRandomSeed(0);
  kest::SetHttpWaitsInUpdate(true);
  kest::TPlayerClock clock;
  kest::TPlayerSetup setup;
  setup.titles = {v.play.string()};
  setup.exePath = (dir / "player" / "kestplay").string();  // there is none: nothing beside it
  setup.saveDir = v.saves.string();
  setup.note = [&r](const std::string& s) { r.messages.push_back("note: " + s); };
  try {
    kest::TPlayer player(*f.host, clock, setup);
    if (!player.Start()) {
      r.outcome = TOutcome::Refused;
    } else {
      if (auto* s = dynamic_cast<kest::TCallManScript*>(player.Project()->Script()))
        s->CallMan().MaxPassesPerStep = kPassesPerStep;
      r.steps = player.Run(steps);
      if (r.steps < steps) r.outcome = TOutcome::Ended;
    }
    player.Finish();
  } catch (const std::exception& e) {
    ADD_FAILURE() << v.what << ": an exception left the player: " << kest::Cp932ToUtf8(e.what());
  }
  for (const auto& b : f.messageBoxes->shown)
    r.messages.push_back("box: [" + kest::Cp932ToUtf8(b.caption) + "] " + kest::Cp932ToUtf8(b.text));
  return r;
}

// ---- The tests ----

// Builds the titles the variants are made from.
TEST(DamagePrepare, BuildsTheTitles) {
  fs::remove_all(kPristine);
  fs::create_directories(kPristine);
  PrepareDemo();
  for (const char* name : kTestTitles) {
    SCOPED_TRACE(name);
    const fs::path work = kPristine / name;
    const fs::path src = kest::testing_support::PrepareTitleSource(KESTTOOL, kTitles, name, work);
    ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), (work / "folder").string()}), 0);
    ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), (work / "packed").string(), "--pack"}), 0);
    fs::remove_all(src);
  }
  std::ofstream(kPristine / "ready") << "ready\n";
}

int64_t VariantCount() { return std::max<int64_t>(0, EnvInt("KEST_DAMAGE_VARIANTS", 300)); }

// One shard of the variants: ctest gives each shard its index and their number
// (KEST_DAMAGE_SHARD, KEST_DAMAGE_SHARDS); alone it plays them all.
TEST(Damage, DamagedTitlesPlayOrStopWithAMessage) {
  ASSERT_TRUE(fs::exists(kPristine / "ready")) << "the titles are not prepared: run Damage.prepare first";
  const int64_t count = VariantCount(), first = EnvInt("KEST_DAMAGE_SEED", 1);
  const int steps = int(EnvInt("KEST_DAMAGE_STEPS", 300));
  const bool fixedSteps = EnvInt("KEST_DAMAGE_STEPS", 0) > 0;
  const int64_t shards = std::max<int64_t>(1, EnvInt("KEST_DAMAGE_SHARDS", 1));
  const int64_t shard = EnvInt("KEST_DAMAGE_SHARD", 0);
  const bool keep = EnvInt("KEST_DAMAGE_KEEP", 0) != 0;
  const auto before = PristineState();
  // The process works in a folder of its own: a write meant for the title's folder that
  // lands in the working folder or beside the variant's folder shows here.
  const kest::test::TempDir root("kest damage shard " + std::to_string(shard));
  const fs::path cwd = fs::current_path();
  fs::current_path(root.Path());
  Titles();
  int counts[3] = {0, 0, 0};
  const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int64_t i = shard; i < count; i += shards) {
    const int failures = result.total_part_count();
    const fs::path dir = root.Path() / ("v" + std::to_string(first + i));
    fs::create_directories(dir);
    const TVariant v = MakeVariant(uint64_t(first + i), dir);
    std::printf("%s\n", v.what.c_str());
    std::fflush(stdout);
    Watchdog().Arm(v.what);
    const int n = v.wholeStory && !fixedSteps ? std::max(steps, kWholeStory) : steps;
    const TResult r = Play(v, dir, n);
    Watchdog().Disarm();
    counts[int(r.outcome)] += 1;
    const char* outcome = r.outcome == TOutcome::Played ? "played" : r.outcome == TOutcome::Ended ? "ended" : "refused";
    std::printf("  %s after %d steps", outcome, r.steps);
    for (size_t m = 0; m < r.messages.size() && m < 3; ++m) std::printf("; %s", r.messages[m].c_str());
    std::printf("\n");
    // A title that ended earlier than it does undamaged, and said nothing: a fault when
    // what was damaged steers nothing (a damaged command or save may well change the way a
    // title goes; a damaged picture, sound or movie must not end it).
    if (r.outcome == TOutcome::Ended && r.messages.empty() && !(v.wholeStory && r.steps >= kStoryEnd)) {
      const fs::path whole = dir / "undamaged";
      const TVariant u = MakeVariant(uint64_t(first + i), whole, false);
      Watchdog().Arm(u.what);
      const TResult ru = Play(u, whole, n);
      Watchdog().Disarm();
      std::printf("  undamaged: %d steps\n", ru.steps);
      if (ru.steps > r.steps) {
        std::printf("  silent: the undamaged title played %d steps\n", ru.steps);
        EXPECT_TRUE(v.scriptDamaged) << v.what << ": ended after " << r.steps << " steps without a word; undamaged "
                                     << ru.steps;
      }
    }
    if (r.outcome == TOutcome::Refused) {
      EXPECT_FALSE(r.messages.empty()) << v.what << ": the player refused the title without a word";
    }
    // Nothing written beside the variant's folder or in the working folder.
    for (const auto& e : fs::directory_iterator(root.Path())) {
      EXPECT_EQ(e.path(), dir) << v.what << ": written outside the variant's folder";
    }
    // The others go on; the folder of a variant that failed is kept.
    const bool failed = result.total_part_count() != failures;
    if (failed || keep) {
      const fs::path kept = kWork / (failed ? "failed" : "kept") / dir.filename();
      fs::remove_all(kept);
      fs::create_directories(kept.parent_path());
      fs::copy(dir, kept, fs::copy_options::recursive);
      if (failed) std::fprintf(stderr, "the failed variant's folder is kept: %s\n", kept.c_str());
    }
    fs::remove_all(dir);
  }
  fs::current_path(cwd);
  EXPECT_TRUE(before == PristineState()) << "a variant changed the prepared titles";
  std::printf("%d played their %d steps, %d ended earlier, %d were refused with a message\n", counts[0], steps,
              counts[1], counts[2]);
}

}  // namespace

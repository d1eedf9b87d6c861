// kesttool save: what a title's save.dat holds.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/callman.h"
#include "engine/savefile.h"
#include "gfx/zarnman.h"
#include "history/histories.h"
#include "objects/allkinds.h"
#include "objects/litemex_button.h"
#include "objects/litemex_images.h"
#include "objects/litemex_label.h"
#include "objects/litemex_listbox.h"
#include "objects/litemex_cinema.h"
#include "objects/litemex_mapimg.h"
#include "objects/litemex_prevmenu.h"
#include "objects/litemex_media.h"
#include "objects/litemex_mes.h"
#include "objects/litemex_edit.h"
#include "objects/litemex_slider.h"
#include "objects/litems.h"
#include "objects/litems_timers.h"
#include "script/paramcoll.h"
#include "script/vardump.h"
#include "tables/dbs.h"
#include "tools/kesttool.h"
#include "vfs/vrfiles.h"
#include "vfs/vrmanager.h"

namespace kest::tool {
namespace {

// One line per game save (slot, version, entry size, title), then the status record's
// version and its status variables as "name<TAB>kind<TAB>value". A damaged entry is
// listed with what is wrong, and the listing goes on.
int List(const std::vector<std::string>& a) {
  // -1 marks a wrong argument count, which Run turns into the usage text and status 2.
  if (a.size() != 1) return -1;
  struct stat st;
  // The path must name a regular file. A missing path or a directory answers status 1 before the
  // collection is loaded.
  if (::stat(a[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kesttool save: no such save file: %s\n", a[0].c_str());
    return 1;
  }
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(a[0]);
  struct TSlot {
    int32_t slot;
    std::string name;
  };
  std::vector<TSlot> slots;
  bool hasStatus = false;
  // One pass over the entries collects every name that parses as a game save, with its slot, and
  // notes whether STATUSSAVEDATA is present. Other entries are ignored.
  for (int i = 0; i < save.Count(); ++i) {
    const std::string& name = save.Item(i)->Name();
    if (const std::optional<int32_t> slot = ParseGameSaveEntryName(name)) slots.push_back({*slot, name});
    if (name == "STATUSSAVEDATA") hasStatus = true;
  }
  // Sorting by slot number makes the listing run in slot order, whatever order the entries have in
  // the file.
  std::sort(slots.begin(), slots.end(), [](const TSlot& x, const TSlot& y) { return x.slot < y.slot; });
  int status = 0;
  std::printf("slot\tversion\tbytes\ttitle\n");
  for (const TSlot& s : slots) {
    TMemoryStream m;
    // Each slot is read in its own try, so a damaged entry prints a "damaged" line with its size
    // while the listing goes on, and the final status becomes 1.
    try {
      save.ReadEntry(m, s.name);
      // The position is set back to 0 so that the header is read from the start of the entry.
      m.SetPosition(0);
      const TSaveHeader h = ReadSaveTitle(m);
      // The bytes column is the size of the whole entry, not just its header.
      std::printf("%d\t%d\t%lld\t%s\n", s.slot, h.version, static_cast<long long>(m.Size()),
                  Cp932ToUtf8(h.title).c_str());
    } catch (const std::exception& e) {
      std::printf("%d\t-\t%lld\t(damaged: %s)\n", s.slot, static_cast<long long>(m.Size()),
                  Cp932ToUtf8(e.what()).c_str());
      status = 1;
    }
  }
  if (!hasStatus) {
    std::printf("no status record\n");
    // A save without a status record still answers the status earned by its slots.
    return status;
  }
  TMemoryStream m;
  try {
    save.ReadEntry(m, "STATUSSAVEDATA");
    m.SetPosition(0);
    // The record begins with its version tag, and the status variables follow it in the same
    // stream.
    const int32_t version = ReadStatusTag(m);
    std::printf("status record: version %d, %lld bytes\n", version, static_cast<long long>(m.Size()));
    TParamCollection vars;
    vars.LoadStatus(m);
    std::fputs(DumpVariables(vars).c_str(), stdout);
  } catch (const std::exception& e) {
    std::printf("status record: damaged: %s\n", Cp932ToUtf8(e.what()).c_str());
    status = 1;
  }
  return status;
}

// Turns an object kind into the name printed for it, the table entry at index kind. Kinds outside
// 0 ... kKindCount-1 print "?".
const char* KindName(int32_t kind) {
  static const char* const kNames[kKindCount] = {
      "none",  "audio",  "box",    "button", "cinema",   "edit",   "fire",      "http",    "images", "label",
      "map",   "memo",   "menu",   "mes",    "particle", "timer",  "video",     "sound",   "mapimg", "wave",
      "tile",  "slider", "scrollbar", "gauge", "cglabel", "prevmenu", "propmotion", "cabinet"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : "?";
}

std::string Text(const std::string& cp932) { return Cp932ToUtf8(cp932); }

// Joins the strings into a bracketed list of quoted UTF-8 texts, for example ["a", "b"]. An empty
// array gives [].
std::string Strings(const TArrayString& a) {
  std::string out;
  for (const std::string& x : a) out += (out.empty() ? "" : ", ") + ("\"" + Text(x) + "\"");
  return "[" + out + "]";
}

void PrintFrame(const char* what, const TSavedFrame& f) {
  std::printf("  %s: page \"%s\" index %d, started %d, running %d, return variable \"%s\", args %s, sender \"%s\", "
              "begun state %d bytes",
              what, Text(f.PageName).c_str(), f.ReturnPC, f.Started, f.Running, Text(f.ReturnVar).c_str(),
              Strings(f.Args).c_str(), Text(f.Sender).c_str(), f.StateBytes);
  // The result and its kind are printed only when ResultKind is nonzero.
  if (f.ResultKind) std::printf(", result kind %d \"%s\"", f.ResultKind, Text(f.Result).c_str());
  std::printf("\n");
}

// The objects, the history, the interpreter and the variables and tables of a save
// entry, read by the same readers the player loads it with. The begun command's state
// has no length of its own (its command, on the title's pages, reads it): the variables
// are looked for at the first place after it from which they and the tables read to the
// end of the entry.
struct TRest {
  std::unique_ptr<TParamCollection> vars;
  std::unique_ptr<TDBManager> tables;
};
// Tries reading the variables, and for versions above 122 the tables, from offset at. Each try
// makes new objects, so a failed attempt leaves nothing behind in out's previous contents.
bool ReadRest(TMemoryStream& m, int64_t at, int32_t version, TRest& out) {
  m.SetPosition(at);
  out.vars = std::make_unique<TParamCollection>();
  out.tables = std::make_unique<TDBManager>();
  try {
    out.vars->LoadFromStream(m, version);
    if (version > 122) out.tables->LoadTables(m, TDBManager::kGameMode);
  } catch (const std::exception&) {
    return false;
  }
  // Reading without an exception is not enough: the reads must end exactly at the entry's end. An
  // offset inside the state that happens to parse as variables is not taken unless it uses up the
  // rest of the entry.
  return m.Position() == m.Size();
}

int Dump(const std::vector<std::string>& a) {
  if (a.size() != 2) return -1;
  char* end = nullptr;
  const long slot = std::strtol(a[1].c_str(), &end, 10);
  // The slot must be wholly decimal, since strtol's end pointer has to reach the string's end. So
  // "3x" and an empty word fail, as does a slot above kMaxSaveSlot, each with status 2.
  if (a[1].empty() || *end || slot < 0 || slot > kMaxSaveSlot) {
    std::fprintf(stderr, "kesttool save: not a slot: %s\n", a[1].c_str());
    return 2;
  }
  struct stat st;
  if (::stat(a[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kesttool save: no such save file: %s\n", a[0].c_str());
    return 1;
  }
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(a[0]);
  const std::string entry = GameSaveEntryName(int32_t(slot));
  if (!save.FindEntry(entry)) {
    std::fprintf(stderr, "kesttool save: no game save in slot %ld\n", slot);
    return 1;
  }
  TMemoryStream m;
  save.ReadEntry(m, entry);
  m.SetPosition(0);
  // part and partAt name the section being read and the offset where it starts. The failed lambda
  // reports both, with the entry's size, and answers 1.
  const char* part = "the header";
  int64_t partAt = 0;
  auto failed = [&](const std::exception& e) {
    // stdout is flushed first, so the sections already printed come out before the error when both
    // streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "kesttool save: slot %ld is damaged in %s (at byte %lld of %lld): %s\n", slot, part,
                 static_cast<long long>(partAt), static_cast<long long>(m.Size()), Text(e.what()).c_str());
    return 1;
  };
  // What the objects need to be read: every kind, an image cache over no files.
  RegisterEveryKind();
  TVrFileManager files;
  TZarnSource pictures;
  pictures.Files = &files;
  TZarnCollection images(pictures);
  TKestBaseList objects;
  objects.SetImageCache(&images);
  objects.SetFiles(&files);
  TKestHistoryFormatManager histories;
  try {
    const TSaveHeader h = ReadSaveHeader(m);
    std::printf("slot %ld\nversion %d\ntitle \"%s\"\n", slot, h.version, Text(h.title).c_str());
    if (h.resumePage.empty()) std::printf("resume page: none\n");
    else std::printf("resume page \"%s\" index %d\n", Text(h.resumePage).c_str(), h.resumeIndex);

    part = "the objects";
    partAt = m.Position();
    // Each section is read with the header's version, which the section readers take to know their
    // layout.
    objects.LoadFromStream(m, h.version);
    std::printf("objects: %d (active screen %d, %dx%d)\n", objects.GetObjectCount(), objects.ActiveIndex(),
                objects.Width(), objects.Height());
    for (int32_t i = 0; i < objects.GetObjectCount(); ++i) {
      const TKestObject* o = objects.GetObject(i);
      std::string parent;
      if (const TKestControl* p = o->Parent())
        parent = p == objects.Screen(0) ? "screen 0" : p == objects.Screen(1) ? "screen 1" : "\"" + Text(p->Name()) + "\"";
      std::printf("  %s\t\"%s\"%s%s\n", KindName(o->Kind()), Text(o->Name()).c_str(), parent.empty() ? "" : " in ",
                  parent.c_str());
    }

    part = "the history";
    partAt = m.Position();
    // Saves before version 135 hold one history; later saves hold a set of history formats.
    if (h.version < 135) histories.LoadSingleHistory(m, h.version);
    else histories.LoadFormats(m, h.version);
    std::printf("history formats: %d\n", histories.Count());
    for (int32_t i = 0; i < histories.Count(); ++i) {
      const TKestHistoryFormat& f = histories.Format(i);
      std::printf("  \"%s\": %d entries\n", Text(f.Name).c_str(), f.History().HistoryCount());
    }

    part = "the interpreter";
    partAt = m.Position();
    const TSavedInterpreter t = ReadSavedInterpreter(m, h.version);
    if (t.PageName.empty()) std::printf("interpreter: no page\n");
    else
      std::printf("interpreter: page \"%s\" index %d, running %d, started %d\n", Text(t.PageName).c_str(), t.PC,
                  t.Running, t.Started);
    std::printf("  mode %d, level %d, sender \"%s\", args %s\n", t.Mode, t.Level, Text(t.Sender).c_str(),
                Strings(t.Args).c_str());
    PrintFrame("spare frame", t.Spare);
    std::printf("call stack: %zu frames\n", t.Stack.size());
    for (size_t i = 0; i < t.Stack.size(); ++i) PrintFrame(std::to_string(i + 1).c_str(), t.Stack[i]);

    part = "the variables";
    partAt = m.Position();
    TRest rest;
    // The first try reads the variables right after the interpreter, which is where they sit when
    // no command's state lies between.
    bool found = ReadRest(m, partAt, h.version, rest);
    // Only a started command leaves state between the interpreter and the variables, so the search
    // runs only then.
    if (!found && t.Started) {
      // A begun command's state lies between; it is at most a few hundred bytes.
      constexpr int64_t kMaxStateBytes = 1 << 16;
      // Offsets partAt+1, partAt+2 and so on are tried, up to 65536 bytes on and short of the
      // entry's end. The first at which the rest reads exactly to the end is taken, and k is the
      // state's size: variables that parse from partAt+12 mean a state of 12 bytes.
      for (int64_t k = 1; !found && k <= kMaxStateBytes && partAt + k < m.Size(); ++k)
        if (ReadRest(m, partAt + k, h.version, rest)) {
          std::printf("  begun command's state: %lld bytes (read by its command on the title's pages)\n",
                      static_cast<long long>(k));
          found = true;
        }
    }
    // When no offset works, the variables and tables are read again from the first place without
    // the guard. Their exception, with part and partAt, then says where reading broke; if both
    // read without an error, the bytes left after them are reported instead.
    if (!found) {
      // The first reading says what is wrong.
      m.SetPosition(partAt);
      TParamCollection vars;
      vars.LoadFromStream(m, h.version);
      part = "the tables";
      partAt = m.Position();
      TDBManager tables;
      if (h.version > 122) tables.LoadTables(m, TDBManager::kGameMode);
      throw EKestBadData("bytes left over after the tables");
    }
    std::printf("variables:\n");
    std::fputs(DumpVariables(*rest.vars).c_str(), stdout);
    // Only saves of version 123 and later hold tables.
    if (h.version > 122) {
      std::printf("tables: %d\n", rest.tables->Count());
      for (int32_t i = 0; i < rest.tables->Count(); ++i) {
        const TDBTable* tb = rest.tables->Table(i);
        std::printf("  \"%s\": %d records%s\n", Text(tb->Name()).c_str(), tb->RecordCount(),
                    i == rest.tables->ActiveIndex() ? " (active)" : "");
      }
    } else {
      std::printf("tables: none in saves of this version\n");
    }
  } catch (const std::exception& e) {
    return failed(e);
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  int rc = -1;
  try {
    // Only list and dump are recognized; any other word leaves rc at -1.
    if (!args.empty() && args[0] == "list") rc = List({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "dump") rc = Dump({args.begin() + 1, args.end()});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kesttool save: %s\n", Cp932ToUtf8(e.what()).c_str());
    return 1;
  }
  if (rc == -1) {
    std::fprintf(stderr, "usage: kesttool save list SAVE.DAT\n       kesttool save dump SAVE.DAT SLOT\n");
    return 2;
  }
  return rc;
}

const RegisterFamily kRegister({"save",
                                "  kesttool save list SAVE.DAT         each game save (slot, version, size, title)\n"
                                "                                      and the status record's variables\n"
                                "  kesttool save dump SAVE.DAT SLOT    a game save's title, resume point, objects,\n"
                                "                                      history, call stack, variables and tables",
                                Run});

}  // namespace
}  // namespace kest::tool

// kesttool save: what a title's save.dat holds.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/savefile.h"
#include "script/paramcoll.h"
#include "script/vardump.h"
#include "tools/kesttool.h"
#include "vfs/vrfiles.h"

namespace kest::tool {
namespace {

// One line per game save (slot, version, entry size, title), then the status record's
// version and its status variables as "name<TAB>kind<TAB>value". A damaged entry is
// listed with what is wrong, and the listing goes on.
int List(const std::vector<std::string>& a) {
  if (a.size() != 1) return -1;
  struct stat st;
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
  for (int i = 0; i < save.Count(); ++i) {
    const std::string& name = save.Item(i)->Name();
    if (const std::optional<int32_t> slot = ParseGameSaveEntryName(name)) slots.push_back({*slot, name});
    if (name == "STATUSSAVEDATA") hasStatus = true;
  }
  std::sort(slots.begin(), slots.end(), [](const TSlot& x, const TSlot& y) { return x.slot < y.slot; });
  int status = 0;
  std::printf("slot\tversion\tbytes\ttitle\n");
  for (const TSlot& s : slots) {
    TMemoryStream m;
    try {
      save.ReadEntry(m, s.name);
      m.SetPosition(0);
      const TSaveHeader h = ReadSaveTitle(m);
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
    return status;
  }
  TMemoryStream m;
  try {
    save.ReadEntry(m, "STATUSSAVEDATA");
    m.SetPosition(0);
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

int Run(const std::vector<std::string>& args) {
  int rc = -1;
  try {
    if (!args.empty() && args[0] == "list") rc = List({args.begin() + 1, args.end()});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kesttool save: %s\n", Cp932ToUtf8(e.what()).c_str());
    return 1;
  }
  if (rc == -1) {
    std::fprintf(stderr, "usage: kesttool save list SAVE.DAT\n");
    return 2;
  }
  return rc;
}

const RegisterFamily kRegister({"save",
                                "  kesttool save list SAVE.DAT         each game save (slot, version, size, title)\n"
                                "                                      and the status record's variables",
                                Run});

}  // namespace
}  // namespace kest::tool

// A title's save file from untrusted bytes, through the player's own paths: the first byte
// chooses the entry. 0: a game save in slot 1, loaded by the load request of a running
// title; it either loads (and the title runs on some frames) or stops the title with the
// warning. 1: the status record, read when the title starts; a damaged one is noted and
// the title runs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/filefuncs.h"
#include "engine/page.h"
#include "engine/pagetext.h"
#include "engine/projfile.h"
#include "engine/project.h"
#include "platform/fake/fake_services.h"
#include "shell/player.h"
#include "vfs/streams.h"

namespace {

using namespace kest;

// A small title: a box, a message window, and a handler called from the start page.
const std::string& TitleFolder() {
  static const std::string dir = [] {
    // In memory where the machine has it: every input writes the save file and the status
    // record, each flushed to the disk.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/kestfuzzsave-XXXXXX" : "/tmp/kestfuzzsave-XXXXXX";
    const std::string d = mkdtemp(tmpl.data());
    TProjectSetting p;
    p.title = "Fuzz";
    p.width = 64;
    p.height = 48;
    p.startPage = "start.ksb";
    p.storeStatus = true;
    TMemoryStream m;
    p.SaveToStream(m);
    m.SaveToFile(d + "/kest.kpb");
    // The scene of the round trip test of the player, whose save is this target's seed.
    auto page = [&](const std::string& name, const std::string& text) {
      TPage pg;
      AssemblePage(text, pg);
      TMemoryStream b;
      pg.SaveToStream(b);
      b.SaveToFile(d + "/" + name);
    };
    page("start.ksb",
         "chain on\n"
         "BoxNew PR_NAME={\"bg\"} PR_WIDTH={64} PR_HEIGHT={48} PR_COLOR={4727832}\n"
         "MesNew PR_NAME={\"main\"} PR_TOP={8} PR_WIDTH={64} PR_HEIGHT={32} PR_FONTHEIGHT={12} "
         "PR_FONTCOLOR={16777215} PR_TEXTDELAY={0} PR_PRIORITY={5}\n"
         "EntryHist {\"main\"} {\"log\"}\n"
         "VarNew \"score\" int {7}\n"
         "VarNew \"go\" int {0}\n"
         "VarNew \"back\" int {0}\n"
         "Call \"scene.ksb\" 0\n"
         "Calc {back = back + 1}\n"
         "Wait {} {600000}\n");
    page("scene.ksb",
         "chain on\n"
         "TextIns markup \"AB<CLEAR>CD<CLEAR>EF\" {\"main\"} {TRUE} {FALSE}\n"
         "SetProp {\"main\"} {44} {1}\n"
         "Wait {go == 0} {600000}\n"
         "SetProp {\"main\"} {44} {2}\n"
         "Calc {score = score + 2}\n");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& dir = TitleFolder();
  const std::string file = dir + "/save.dat";
  const bool status = data[0] & 1;
  std::vector<uint8_t> entry(data + 1, data + size);
  std::filesystem::remove(file);
  StoreSaveFileEntries(file, {{status ? "STATUSSAVEDATA" : "GAMESAVEDATA1", entry}});
  TFakeHost f = MakeFakeHost();
  f.folders->data = dir + "/data";
  TPlayerClock clock;
  TPlayerSetup s;
  s.titles = {dir};
  s.exePath = "/opt/kest/kestplay";
  TPlayer player(*f.host, clock, s);
  if (!player.Start()) return 0;
  player.Run(2);
  if (!status) {
    player.Project()->PendingLoad = 1;
    player.Run(4);
  }
  return 0;
}

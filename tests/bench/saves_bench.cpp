// A game save and a game load of a scene of 200 boxes, 5,000 variables and 500 entries of
// message history, in a save.dat that holds 50 slots, against the least an atomic save of
// the same file must do (its bytes written to a new file, flushed, renamed over the old
// one) and the least a load must do (the file read). In /dev/shm where the system has it, so the disk's own speed
// is left out of both sides.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/gamesave.h"
#include "engine/projfile.h"
#include "engine/project.h"
#include "history/histories.h"
#include "objects/litems.h"
#include "platform/fake/fake_services.h"
#include "script/paramcoll.h"
#include "shell/player.h"
#include "tests/history/history_rig.h"
#include "vfs/streams.h"

namespace {

using namespace kest;
namespace fs = std::filesystem;

struct Scene {
  std::string dir;
  TFakeHost f = MakeFakeHost();
  TPlayerClock clock;
  std::unique_ptr<TPlayer> player;
  std::vector<uint8_t> fileBytes;  // save.dat as the scene's save left it
  Scene() {
    std::error_code ec;
    std::string tmpl = (fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                       "/kestsavebench-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    TProjectSetting p;
    p.title = "Bench";
    p.width = 320;
    p.height = 240;
    p.startPage = "start.ksb";
    p.storeStatus = true;
    TMemoryStream m;
    p.SaveToStream(m);
    m.SaveToFile(dir + "/kest.kpb");
    f.folders->data = dir + "/data";
    TPlayerSetup s;
    s.titles = {dir};
    s.exePath = "/opt/kest/kestplay";
    player = std::make_unique<TPlayer>(*f.host, clock, s);
    player->Start();
    TKestBaseList& objects = *player->Objects();
    for (int i = 0; i < 200; ++i) {
      TKestObject* o = objects.CreateByKind(LT_BOX);
      o->SetName("box" + std::to_string(i));
      static_cast<TKestControl*>(o)->SetParent(objects.ActiveScreen());
    }
    TParamCollection& vars = *player->Params();
    for (int i = 0; i < 5000; ++i) {
      TParamCollectionItem* v = vars.AddItem(i % 2 ? PT_INT : PT_STR);
      vars.SetItemName(v, "v" + std::to_string(i));
      if (i % 2) v->Value()->SetInt(i);
      else v->Value()->SetStr("text of variable " + std::to_string(i));
    }
    // A reader some 500 window pages into the story: 40 of each scenario page.
    test::TRigWindow window("mes", nullptr, 640, 160);
    for (int i = 0; i < 500; ++i) {
      player->Histories()->BeginEntry(window, "scene" + std::to_string(i / 40) + ".ksb", "", i % 4, (i % 4) * 100,
                                      (i % 4) * 100 + 99, (i / 4) % 10);
      player->Histories()->EndEntry("mes");
    }
    if (player->Histories()->DefaultFormat()->History().HistoryCount() != 500) std::abort();
    for (int slot = 0; slot < 50; ++slot) player->Saves()->GameSave(slot, "", "slot " + std::to_string(slot), 0);
    TMemoryStream all;
    all.LoadFromFile(dir + "/save.dat");
    fileBytes = all.TakeBytes();
  }
  ~Scene() {
    player.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void SaveBaselineWriteRename(benchmark::State& st) {
  Scene& s = TheScene();
  const std::string tmp = s.dir + "/copy.tmp", target = s.dir + "/copy.dat";
  for (auto _ : st) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, s.fileBytes.data(), s.fileBytes.size()) != ssize_t(s.fileBytes.size())) st.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    std::rename(tmp.c_str(), target.c_str());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.fileBytes.size()));
}
BENCHMARK(SaveBaselineWriteRename)->Name("GameSave/baseline_write_flush_rename")->Unit(benchmark::kMicrosecond);

void SaveSlotOfFifty(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) benchmark::DoNotOptimize(s.player->Saves()->GameSave(7, "", "slot 7", 0));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.fileBytes.size()));
}
BENCHMARK(SaveSlotOfFifty)->Name("GameSave/slot_of_50")->Unit(benchmark::kMicrosecond);

void LoadBaselineReadFile(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) {
    TMemoryStream m;
    m.LoadFromFile(s.dir + "/save.dat");
    benchmark::DoNotOptimize(m.Memory());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.fileBytes.size()));
}
BENCHMARK(LoadBaselineReadFile)->Name("GameLoad/baseline_read_file")->Unit(benchmark::kMicrosecond);

void LoadSlotOfFifty(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) {
    s.player->Saves()->GameLoad(7);
    if (s.player->Project()->LoadFailed) st.SkipWithError("the load failed");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.fileBytes.size()));
}
BENCHMARK(LoadSlotOfFifty)->Name("GameLoad/slot_of_50")->Unit(benchmark::kMicrosecond);

}  // namespace

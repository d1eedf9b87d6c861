// kestplay: the player.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "common/types.h"
#include "platform/headless/headless_host.h"
#include "platform/png.h"
#include "common/random.h"
#include "objects/litemex_http.h"
#include "platform/sdl/sdl_host.h"
#include "shell/command_line.h"
#include "shell/formconfig.h"
#include "shell/idle_frames.h"
#include "shell/player.h"
#include "shell/startup.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) { g_stop = true; }

int Fail(const std::string& text, int status) {
  std::fprintf(stderr, "kestplay: %s\n", text.c_str());
  return status;
}

std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.string();
  return std::filesystem::absolute(argv0 ? argv0 : "kestplay", ec).string();
}

// Milliseconds of the time of day: ((hour * 60 + minute) * 60 + second) * 1000 + ms.
uint32_t TimeOfDayMs(kest::TClock& clock) {
  const kest::TCalendarTime t = clock.LocalTime();
  return uint32_t(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kest;
  TPlayerOptions opt;
  std::string error;
  switch (ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), opt, &error)) {
    case TCommandLineResult::Help: std::fputs(PlayerUsage(), stdout); return 0;
    case TCommandLineResult::Error:
      std::fprintf(stderr, "kestplay: %s\n%s", error.c_str(), PlayerUsage());
      return 2;
    case TCommandLineResult::Run: break;
  }
  const std::string exePath = ExecutablePath(argc > 0 ? argv[0] : nullptr);

  // Ctrl+C and a termination request close the player like its window's close box.
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  TInputScript script;
  if (!opt.input.empty()) {
    if (!LoadInputScript(opt.input, script, &error)) return Fail(error, 2);
    opt.headless = true;
  }
  // No title named and none beside the player: the demo, when the build put it here.
  if (opt.titles.empty() && !TitleBesideExecutable(exePath)) {
    const std::string demo = DemoBesideExecutable(exePath);
    if (!demo.empty()) opt.titles.push_back(demo);
  }
  const bool title = !opt.titles.empty() || TitleBesideExecutable(exePath);

  // The machine: a display when there is one, else headless.
  std::unique_ptr<THost> host;
  if (!opt.headless) {
    host = MakeSdlHost(&error);
    if (!host) std::fprintf(stderr, "kestplay: no display (%s); running headless\n", error.c_str());
  }
  const bool headless = !host;
  // A headless run takes a request's end in the frame step that made it, so it repeats
  // exactly whatever the network's speed.
  SetHttpWaitsInUpdate(headless);
  if (!host) {
    THeadlessOptions h;
    h.script = std::move(script);
    h.paced = opt.frames == 0;  // a run without an end goes at the speed of a real one
    host = MakeHeadlessHost(std::move(h));
  }
  if (opt.date) host->clock->StartTimeAt(*opt.date);
  // Everything the device sends out goes to --audio-out from the start.
  if (!opt.audioOut.empty() && !host->audio->RecordTo(opt.audioOut, &error)) return Fail(error, 1);
  // Headless runs repeat exactly: a fixed seed unless one is given.
  SetRandomSeed(opt.seeded ? opt.seed : headless ? 0u : TimeOfDayMs(*host->clock));

  int status = 0;
  std::unique_ptr<TWindow> idleWindow;
  TPlayerClock state;
  std::unique_ptr<TPlayer> player;
  TWindow* window = nullptr;
  if (opt.config) {
    // Only the settings dialog: the game.ini of the title (or beside the player).
    std::string note;
    if (EntryChecks(*host, opt.titles, exePath, &note, true) == TEntryResult::Quit) return 0;
    if (!note.empty()) std::fprintf(stderr, "kestplay: %s\n", note.c_str());
    idleWindow = RunSettingsDialog(*host, state, opt.titles, exePath, opt.frames, &g_stop, &error);
    if (!idleWindow) return Fail(error, 1);
    window = idleWindow.get();
  } else if (title) {
    std::string note;
    switch (EntryChecks(*host, opt.titles, exePath, &note)) {
      case TEntryResult::Quit: return 0;
      case TEntryResult::Config:  // not here: "/config" never stays among the titles
      case TEntryResult::Run: break;
    }
    if (!note.empty()) std::fprintf(stderr, "kestplay: %s\n", note.c_str());
    TPlayerSetup setup;
    setup.titles = opt.titles;
    setup.exePath = exePath;
    setup.trace = opt.trace;
    setup.logPath = opt.log;
    setup.dumpVarsPath = opt.dumpVars;
    setup.saveDir = opt.saveDir;
    setup.stop = &g_stop;
    setup.comforts.voice = opt.voice;
    // A window on a desktop comes back where it was; a headless run reads and keeps nothing
    // of the user's.
    if (!headless && host->folders) setup.comforts.windowFolder = host->folders->Config() + "/kest/windows";
    setup.note = [](const std::string& s) { std::fprintf(stderr, "kestplay: %s\n", s.c_str()); };
    player = std::make_unique<TPlayer>(*host, state, std::move(setup));
    if (!player->Start()) {
      status = 1;
    } else {
      player->Run(opt.frames);
    }
    window = player->Window();
  } else {
    try {
      idleWindow = host->windows->CreateWindow(TIdleFrames::kWidth, TIdleFrames::kHeight, "Kest");
    } catch (const EKest& e) {
      return Fail(e.what(), 1);
    }
    TIdleFrames loop(*host->clock, *idleWindow, state);
    loop.SetStopFlag(&g_stop);
    // Without a title nothing plays; a recording still gets the silence of the run.
    if (host->audio->Recording()) {
      host->audio->Start(nullptr);
      loop.SetAudio(host->audio.get());
    }
    loop.Run(opt.frames);
    window = idleWindow.get();
    // Without a title there are no variables: the dump is empty.
    if (!opt.dumpVars.empty() && !std::ofstream(opt.dumpVars, std::ios::binary | std::ios::trunc))
      status = Fail("the variables could not be written to " + opt.dumpVars, 1);
  }

  if (status == 0 && !opt.screenshot.empty()) {
    if (!window || window->LastFrame().Empty()) status = Fail("no frame was presented; " + opt.screenshot + " not written", 1);
    else if (!WritePng(opt.screenshot, window->LastFrame().View(), true, &error)) status = Fail(error, 1);
  }
  if (player) {
    player->Finish();
    if (player->DumpFailed()) status = 1;
  }
  player.reset();
  if (!host->audio->FinishRecording(&error)) status = Fail(error, 1);
  idleWindow.reset();
  host.reset();
  return status;
}

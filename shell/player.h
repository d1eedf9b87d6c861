// The player's main window and its life: start-up in a fixed order, one frame step per
// tick, input routed to the screen layers, activation, the exit question, shutdown in the
// reverse order.
#pragma once
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/gamesave.h"
#include "engine/project.h"
#include "engine/tracelog.h"
#include "gfx/screenman.h"
#include "media/mediaitems.h"
#include "media/sound.h"
#include "platform/host.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "shell/comforts.h"
#include "shell/frame_loop.h"
#include "shell/gameini.h"
#include "vfs/vrmanager.h"

namespace kest {

class TDBManager;
class TKestBaseList;
class TZarnCollection;
class TKestHistoryFormatManager;
class TKestReadList;
class TScenarioPages;

struct TPlayerSetup {
  std::vector<std::string> titles;  // title folders and archives (native), as given
  std::string exePath;              // the player's own file (native)
  bool trace = false;               // print every start-up and shutdown step
  FILE* traceOut = stderr;
  std::string logPath;              // the interpreter's trace log ("" none)
  std::string dumpVarsPath;         // every variable is written here when the run ends ("" none)
  std::string saveDir;              // the folder of save.dat ("" the title's, or the user's data folder)
  // Where notes go (problems that do not stop the title), UTF-8 lines.
  std::function<void(const std::string&)> note;
  const std::atomic<bool>* stop = nullptr;  // raised by a signal: the loop ends
  // Fast-forward, screen shots, pads, the window's place, the help, self-voicing.
  TComfortSetup comforts;
};

// What the window hands the screen layers (filled by the layers once they exist).
class TLayerInput {
 public:
  virtual ~TLayerInput() = default;
  virtual void MouseDown(TMouseButton button) = 0;  // held on both layers, clicked on the current
  virtual void MouseUp() = 0;                        // held flags cleared on both
  virtual void MouseMove(int x, int y) = 0;          // to both layers, panel coordinates
  virtual void Wheel(int notches) = 0;               // > 0 up, < 0 down
  virtual void KeyDown(int vk) = 0;                  // held and pressed
  virtual void KeyUp(int vk) = 0;
  virtual void Text(const std::string& cp932) { (void)cp932; }              // typed text
  virtual void Composition(const std::string& cp932, int caret) {  // the input method's so far
    (void)cp932;
    (void)caret;
  }
  virtual void ReleaseHeld() = 0;                    // keys and buttons let go
};

// The phases of a frame step that other subsystems fill. The update and draw phases have
// the player's own work as default: the owner list's update pass, and drawing both screens
// and presenting what changed.
struct TFramePhases {
  std::function<void()> input;         // the layers' input phase
  std::function<void()> update;        // replaces the update pass over every object
  std::function<void()> draw;          // replaces drawing both screens and presenting
  std::function<void()> afterPresent;  // the video overlay
};

// The exit question: "「%s」を終了しますか？" for a Japanese user, else the English text.
std::string ExitQuestion(const std::string& titleCp932, bool japanese);
// Whether the user's language is Japanese (LC_ALL, LC_MESSAGES, LANG).
bool UserLanguageJapanese();

class TPlayer {
  friend class TComforts;

 public:
  TPlayer(THost& host, TPlayerClock& clock, TPlayerSetup setup);
  ~TPlayer();

  // FormCreate and InitializePlayer. Answers false when start-up ended the player (a box
  // was shown, or the title cannot run); Terminating is set then.
  bool Start();
  // The frame loop; answers the number of frame steps.
  int Run(int maxSteps);
  // FinalizePlayer (also run by the destructor when not done yet). The variables are
  // written to the dump file (when asked for) after the exit page, before they are freed.
  void Finish();
  // The variable dump was asked for and could not be written.
  bool DumpFailed() const { return dumpFailed_; }

  // Frame step and window handlers (public for the loop and for tests).
  void FrameStep();
  // An event of the window: the comforts' keys and pads first, the rest to the title.
  void HandleEvent(const TInputEvent& e);
  // An event straight to the title's side (the close box, activation, full screen, input).
  void HandleTitleEvent(const TInputEvent& e);
  // The frame loop while Run runs, else nullptr.
  TFrameLoop* Loop() const;
  // The comforts (made by Start).
  TComforts* Comforts() const { return comforts_.get(); }
  void ConfirmExit();
  void Activate();
  void Deactivate();
  void Trace(const char* step);

  TWindow* Window() const { return window_.get(); }
  TScreenManager* Screen() const { return screen_.get(); }
  // The full-screen switch (Alt+Return, F11, @FullScr).
  void ToggleFullScreen();
  void SetFullScreen(bool full);
  // After @DisplayModeIndex changed the preferred mode: full screen moves to it.
  void ApplyScreenMode();
  bool ScreenSwitching = false;  // true while SetFullScreen runs
  TProject* Project() const { return project_.get(); }
  TVrFileManager& Files() { return *files_; }
  TParamCollection* Params() const { return params_.get(); }
  TSysFuncMan* Funcs() const { return funcs_.get(); }
  TKestBaseList* Objects() const { return objects_.get(); }
  TZarnCollection* Images() const { return images_.get(); }
  // The message history's formats and the read-state list.
  TKestHistoryFormatManager* Histories() const { return histories_.get(); }
  TKestReadList* ReadList() const { return readList_.get(); }
  // The tables of the title.
  TDBManager* Tables() const { return tables_.get(); }
  // The game saves and the status record of the title.
  TGameSaves* Saves() const { return saves_.get(); }
  // Draws both screens into the screen manager's surface and presents what changed (a
  // black frame when the title has no screen).
  void DrawFrame();
  const TGameIni& Settings() const { return settings_; }
  // The sound path (made at the media step of start-up, freed at its end) and the device
  // it plays on.
  TSoundSystem* Sound() const { return sound_.get(); }
  TAudioDevice* Audio() const { return audio_; }
  // The media managers the sounds and movies play through (made at the media step).
  TMediaManagers* Media() const { return media_.get(); }
  // The native folder CD tracks are played from.
  std::string CdAudioFolder() const;
  TKestLog& Log() { return log_; }
  void RequestClose();

  TFramePhases phases;
  // Where the window's input goes: the owner list of the page objects once it exists.
  TLayerInput* layers = nullptr;
  bool Active = true;
  int32_t DrawPhase = 0;
  int32_t SkipDraw = 0;

 private:
  class TLoop;
  void FormCreate();
  void InitializePlayer();
  void RegisterTitleArchives();
  void MakeWindow(const TProject& p);
  void Note(const std::string& s) const {
    if (setup_.note) setup_.note(s);
  }
  std::string TitleFolder() const;

  THost& host_;
  TPlayerClock& clock_;
  TPlayerSetup setup_;
  TGameIni settings_;
  std::string iniFolder_;  // the folder of the game.ini read (the title folder when none)
  std::unique_ptr<TVrFileManager> files_;
  std::unique_ptr<TDBManager> tables_;  // outlives the functions that work on it
  std::unique_ptr<TParamCollection> params_;
  std::unique_ptr<TSysFuncMan> funcs_;
  std::unique_ptr<TZarnCollection> images_;  // outlives the objects that hold its pictures
  std::unique_ptr<TKestBaseList> objects_;
  std::unique_ptr<TScenarioPages> historyPages_;  // where the history reads scenario pages
  std::unique_ptr<TKestHistoryFormatManager> histories_;
  std::unique_ptr<TKestReadList> readList_;
  std::unique_ptr<TProject> project_;
  std::unique_ptr<TGameSaves> saves_;  // the status record (and the game saves) of the project
  void BindScreenVariables();
  void RegisterDesktopFunctions();
  // @LClick, @RClick, @LPush, @RPush, @MouseX, @MouseY, @KeyPush, @KeyClick, @KeyRepeat,
  // @WheelDown, @WheelUp, @ActiveCompo: the input state of the owner list.
  void BindInputVariables();
  // @SoundON: the owner list's sound switch.
  void BindSoundVariables();
  class TObjectLayers;
  class TCursorFiles;
  std::unique_ptr<TObjectLayers> objectLayers_;
  std::unique_ptr<TCursorFiles> cursorFiles_;
  // After a display switch: the screens' pictures follow a new surface layout.
  void ReloadSurfacesIfLayoutChanged(int32_t bitsBefore);
  std::unique_ptr<TWindow> window_;
  std::unique_ptr<TScreenManager> screen_;  // presents the composed frame in the window
  std::unique_ptr<TLoop> loop_;
  std::unique_ptr<TComforts> comforts_;
  TAudioDevice* audio_ = nullptr;            // the host's, else ownAudio_
  std::unique_ptr<TAudioDevice> ownAudio_;   // for a host without a sound device
  std::unique_ptr<TSoundSystem> sound_;
  std::unique_ptr<TMediaManagers> media_;  // goes before the sound path, after the objects
  TKestLog log_;
  std::vector<uint32_t> blank_;
  bool alt_ = false;
  int pointerX_ = INT32_MIN, pointerY_ = INT32_MIN;  // last fed to the layers
  bool finished_ = false;
  bool started_ = false;
  bool dumpFailed_ = false;
  void DumpVariables();
};

// Whether a title lies beside the executable: an archive appended to it, or install.dat,
// game.dat or kest.kpb in its folder.
bool TitleBesideExecutable(const std::string& exePath);
// The demo title the build puts beside the player (a copy of the player with the demo
// appended, named "kestdemo"), or "" when there is none.
std::string DemoBesideExecutable(const std::string& exePath);

}  // namespace kest

#include "shell/player.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/sjis.h"
#include "engine/filefuncs.h"
#include "engine/modules/histcmds.h"
#include "engine/projectscript.h"
#include "gfx/screenman.h"
#include "gfx/zarnman.h"
#include "history/histfuncs.h"
#include "history/histories.h"
#include "history/readlist.h"
#include "media/midiitems.h"
#include "media/movieitems.h"
#include "objects/allkinds.h"
#include "objects/litemex_button.h"
#include "objects/litemex_label.h"
#include "objects/litemex_mapimg.h"
#include "objects/litemex_cinema.h"
#include "objects/litemex_edit.h"
#include "objects/litemex_prevmenu.h"
#include "objects/litemex_slider.h"
#include "objects/litemex_images.h"
#include "objects/litemex_listbox.h"
#include "objects/litemex_effects.h"
#include "objects/litemex_http.h"
#include "objects/litemex_media.h"
#include "objects/litemex_mes.h"
#include "objects/litems.h"
#include "objects/litems_timers.h"
#include "objects/objfuncs.h"
#include "platform/cursor_file.h"
#include "script/basicfuncs.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "script/sysvars.h"
#include "script/vardump.h"
#include "shell/kestdll.h"
#include "tables/dbfuncs.h"
#include "tables/dbs.h"
#include "text/fontpixels.h"
#include "vfs/paths.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool EndsWithKt(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  if (f.tellg() < 6) return false;
  f.seekg(-2, std::ios::end);
  char b[2] = {0, 0};
  f.read(b, 2);
  return f && b[0] == 'k' && b[1] == 't';
}

bool IsFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string FolderOfFile(const std::string& p) {
  std::error_code ec;
  std::string f = fs::absolute(fs::path(p), ec).parent_path().string();
  return f.empty() ? "." : f;
}

}  // namespace

bool TitleBesideExecutable(const std::string& exePath) {
  if (exePath.empty()) return false;
  if (EndsWithKt(exePath)) return true;
  const std::string dir = FolderOfFile(exePath);
  for (const char* n : {"install.dat", "game.dat", "kest.kpb"})
    if (ResolveLooseFile(dir, n)) return true;
  return false;
}

std::string DemoBesideExecutable(const std::string& exePath) {
  if (exePath.empty()) return std::string();
  std::error_code ec;
  const fs::path demo = fs::path(FolderOfFile(exePath)) / "kestdemo";
  if (!fs::is_regular_file(demo, ec) || fs::equivalent(demo, fs::path(exePath), ec)) return std::string();
  return EndsWithKt(demo.string()) ? demo.string() : std::string();
}

bool UserLanguageJapanese() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "ja", 2) == 0;
  }
  return false;
}

std::string ExitQuestion(const std::string& title, bool japanese) {
  // 「%s」を終了しますか？
  if (japanese) return "\x81u" + title + "\x81v\x82\xF0\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H";
  return "Do you want to exit " + title + "?";
}

// The frame loop over the player's window.
class TPlayer::TLoop : public TFrameLoop {
 public:
  TLoop(TClock& clock, TWindow& window, TPlayerClock& state, TPlayer& player)
      : TFrameLoop(clock, window, state), player_(player) {}

 protected:
  void HandleEvent(const TInputEvent& e) override { player_.HandleEvent(e); }
  void FrameStep() override {
    TComforts* comforts = player_.Comforts();
    if (comforts) comforts->BeforeStep();
    player_.FrameStep();
    if (comforts) comforts->AfterStep();
  }

 private:
  TPlayer& player_;
};

// The window's input into the owner list and its screens.
class TPlayer::TObjectLayers : public TLayerInput {
 public:
  explicit TObjectLayers(TKestBaseList& list) : list_(list) {}
  void MouseDown(TMouseButton button) override { list_.Input().ButtonDown(button); }
  void MouseUp() override { list_.Input().ButtonUp(); }
  void MouseMove(int x, int y) override { list_.Input().PointerMoved(x, y); }
  void Wheel(int notches) override {
    if (notches > 0) list_.Input().WheelUp();
    else if (notches < 0) list_.Input().WheelDown();
  }
  void KeyDown(int vk) override { list_.Input().KeyMessageDown(vk, false); }
  void KeyUp(int vk) override { list_.Input().KeyMessageUp(vk); }
  void Text(const std::string& cp932) override { list_.Input().TypeText(cp932); }
  void Composition(const std::string& cp932, int caret) override { list_.Input().Compose(cp932, caret); }
  void ReleaseHeld() override { list_.Input().ReleaseHeld(); }

 private:
  TKestBaseList& list_;
};

// Cursor files of the title, read through its file manager and shown in the window.
class TPlayer::TCursorFiles : public TCursorHost {
 public:
  explicit TCursorFiles(TPlayer& player) : player_(player) {}

  bool ShowCustom(const std::string& name) override {
    TWindow* window = player_.Window();
    const TCursorImage* image = Load(name);
    if (window) window->SetCursor(image);
    return image != nullptr;
  }
  void ShowDefault() override {
    if (TWindow* window = player_.Window()) window->SetCursor(nullptr);
  }

 private:
  // A cursor file is a few kilobytes; anything beyond this is no cursor.
  static constexpr int64_t kMaxFileBytes = 4 << 20;
  static constexpr size_t kMaxCached = 32;

  const TCursorImage* Load(const std::string& name) {
    const std::string key = FoldCase(name);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second.Empty() ? nullptr : &it->second;
    if (cache_.size() >= kMaxCached) cache_.clear();
    TCursorImage& image = cache_[key];
    std::string why;
    try {
      TVrFileManager& files = player_.Files();
      if (!files.Exists(name)) {
        why = "not found";
      } else {
        std::unique_ptr<TStream> in = files.OpenRange(name);
        const int64_t size = in->Size();
        if (size > kMaxFileBytes) {
          why = "too large for a cursor";
        } else {
          std::vector<uint8_t> bytes(static_cast<size_t>(size));
          in->SetPosition(0);
          if (size > 0) in->ReadBuffer(bytes.data(), size);  // a stream may answer in parts
          ReadCursorFile(bytes.data(), bytes.size(), image, &why);
        }
      }
    } catch (const EKest& e) {
      why = Cp932ToUtf8(e.what());
    }
    if (image.Empty()) {
      image = TCursorImage{};
      player_.Note("the cursor " + Cp932ToUtf8(name) + ": " + why + "; the default cursor shows");
      return nullptr;
    }
    return &image;
  }

  TPlayer& player_;
  std::map<std::string, TCursorImage> cache_;  // by folded name; failures are kept empty
};

TPlayer::TPlayer(THost& host, TPlayerClock& clock, TPlayerSetup setup)
    : host_(host), clock_(clock), setup_(std::move(setup)) {}

TPlayer::~TPlayer() {
  try {
    Finish();
  } catch (...) {
  }
}

void TPlayer::Trace(const char* step) {
  if (setup_.trace && setup_.traceOut) std::fprintf(setup_.traceOut, "kestplay: trace %s\n", step);
}

std::string TPlayer::TitleFolder() const { return TitleFolderOf(setup_.titles, setup_.exePath); }

void TPlayer::RegisterTitleArchives() {
  TVrFileManager& files = *files_;
  files.AddArchive("");
  if (!setup_.titles.empty()) {
    files.SetBaseFolder(TitleFolder());
    for (const std::string& a : setup_.titles) {
      const std::string folder = IsFile(a) ? std::string() : a;
      if (!folder.empty())
        if (auto game = ResolveLooseFile(folder, "game.dat")) files.AddArchive(*game);
      if (IsFile(a) && EndsWithKt(a)) files.AddAppendedArchive(a);
    }
  } else {
    files.SetBaseFolder(FolderOfFile(setup_.exePath));
    // (An archive among the program's resources has no counterpart here: the archive
    // appended to the executable takes its place.)
    if (EndsWithKt(setup_.exePath)) files.AddAppendedArchive(setup_.exePath);
  }
}

void TPlayer::FormCreate() {
  Trace("FormCreate");
  // game.ini of the title's folder, else the one beside the executable; the folders it
  // names are taken from its own folder.
  const std::string folder = TitleFolder();
  std::string iniText;
  const TGameIniPlace ini = LocateGameIni(folder, FolderOfFile(setup_.exePath));
  iniFolder_ = ini.exists ? FolderOfFile(ini.path) : folder;
  if (ini.exists) {
    std::string why;
    if (ReadIniFile(ini.path, iniText, &why)) settings_ = ReadGameIni(iniText);
    else Note(why + "; the settings keep their defaults");
  }
  // The discs: mounted optical volumes, then the folders game.ini names.
  TDrives* drives = host_.drives.get();
  auto discs = std::make_shared<TCombinedDiscs>(
      [drives]() {
        std::vector<std::string> roots;
        if (drives)
          for (const TDrive& d : drives->List())
            if (d.kind == TDriveKind::CdRom) roots.push_back(d.root);
        return roots;
      },
      DiscFoldersFromIni(iniText, iniFolder_));
  files_ = std::make_unique<TVrFileManager>(discs);
  RegisterTitleArchives();
  Trace("TBasePanel.Create");
  params_ = std::make_unique<TParamCollection>();
  // The date and time variables read the host's clock: the machine's date, or in a headless
  // run a fixed start that goes on with the virtual clock.
  if (TClock* c = host_.clock.get())
    params_->SetDateTimeSource([c] {
      const TCalendarTime t = c->LocalTime();
      return TLocalDateTime{t.year, t.month, t.day, t.week, t.hour, t.minute, t.second};
    });
  funcs_ = std::make_unique<TSysFuncMan>(*params_);
  // The owner of the page objects with its two screens, and the image cache they share.
  objects_ = std::make_unique<TKestBaseList>();
  TZarnSource pictures;
  pictures.Files = files_.get();
  // A picture asked for by name that is not there shows nothing: a note says so, once a
  // name (a title may ask for a lost picture every frame).
  pictures.ExistsOrAskDisc = [this, told = std::make_shared<std::set<std::string>>()](const std::string& name) {
    const bool there = project_ ? project_->FileExistsOrAskDisc(name) : files_->Exists(name);
    if (!there) {
      std::string key = name;
      FoldCaseInPlace(key);
      if (told->insert(key).second) Note("picture " + Cp932ToUtf8(name) + " is not in the title");
    }
    return there;
  };
  pictures.IdentificationCode = [this] { return project_ ? project_->ImageSeed : 0; };
  images_ = std::make_unique<TZarnCollection>(std::move(pictures));
  objects_->SetImageCache(images_.get());
  objects_->SetFiles(files_.get());
  objectLayers_ = std::make_unique<TObjectLayers>(*objects_);
  if (!layers) layers = objectLayers_.get();
  cursorFiles_ = std::make_unique<TCursorFiles>(*this);
  objects_->Input().SetCursorHost(cursorFiles_.get());
  objects_->Input().GlobalCursor = [this] { return params_ ? params_->Cursor : std::string(); };
  objects_->SetClock(&clock_);
  objects_->SetFuncs(funcs_.get());
  objects_->OnNote = [this](const std::string& text) { Note(Cp932ToUtf8(text)); };
  // The message history's formats and the read-state list, beside the owner list.
  historyPages_ = std::make_unique<TScenarioPages>(*files_, funcs_.get());
  historyPages_->ImageCode = [this] { return project_ ? project_->ImageSeed : 0; };
  histories_ = std::make_unique<TKestHistoryFormatManager>(historyPages_.get());
  histories_->Env().Note = [this](const std::string& text) { Note(Cp932ToUtf8(text)); };
  readList_ = std::make_unique<TKestReadList>();
  // Message windows feed both.
  objects_->SetHistory(histories_.get(), readList_.get());
  RegisterHistoryFunctions(*funcs_, *histories_);
  RegisterEveryKind();
  RegisterBasicFunctions(*funcs_);
  RegisterListBoxFunctions(*funcs_, *objects_);
  TDBFileAccess tableFiles;
  tableFiles.exists = [this](const std::string& name) {
    return project_ ? project_->FileExistsOrAskDisc(name) : files_->Exists(name);
  };
  tableFiles.read = [this](TStream& dest, const std::string& name) { files_->ReadFile(dest, name); };
  RegisterTableFunctions(*funcs_, *tables_, std::move(tableFiles));
  RegisterObjectFunctions(*funcs_, *objects_);
  RegisterHttpFunctions(*funcs_, *objects_);
  RegisterDesktopFunctions();
  BindScreenVariables();
  BindInputVariables();
  BindSoundVariables();
  params_->AttachClock(&clock_);
  InitializePlayer();
}

void TPlayer::MakeWindow(const TProject& p) {
  if (window_) {
    window_->SetCaption(p.Title);
    window_->SetClientSize(p.Width, p.Height);
    return;
  }
  // The client area is the title's size (there is no tool bar above it).
  window_ = host_.windows->CreateWindow(p.Width > 0 ? p.Width : 1, p.Height > 0 ? p.Height : 1, p.Title);
  if (!window_) return;
  window_->SetScaleMode(ParseScaleMode(settings_.Scale));
  screen_ = std::make_unique<TScreenManager>(*window_, p.Height, p.Width, p.Height, p.Width);
  images_->SetSurfaceBitCount(screen_->SurfaceBitCount());
  objects_->SetScreenManager(screen_.get());
  // Text boxes reach the input method and the clipboard through the window.
  objects_->Input().SetTextHost(window_.get());
  objects_->SetWipeDefaults(&p.WipeDefaults);
  objects_->SetWidth(p.Width);
  objects_->SetHeight(p.Height);
}

void TPlayer::ReloadSurfacesIfLayoutChanged(int32_t bitsBefore) {
  // Pictures are in memory and survive a switch; only a new layout makes them again.
  if (!screen_ || !objects_ || screen_->SurfaceBitCount() == bitsBefore) return;
  objects_->ReleaseSurfaces();
  objects_->RestoreSurfaces();
}

// The system variables and the function of the display: @FullScr, @DisplayModeCount,
// @DisplayModeIndex, GetDisplayMode.
void TPlayer::BindScreenVariables() {
  TSysVarBinding full;
  full.getBool = [this] { return screen_ ? screen_->IsFullScreen() : (window_ && window_->IsFullScreen()); };
  full.setBool = [this](bool on) { SetFullScreen(on); };
  params_->BindSystem(SV_FULLSCR, full);
  TSysVarBinding count;
  count.getInt = [this] { return screen_ ? screen_->DisplayModeCount() : 0; };
  params_->BindSystem(SV_DISPLAYMODECOUNT, count);
  TSysVarBinding index;
  index.getInt = [this] { return screen_ ? screen_->PreferredMode() : -1; };
  index.setInt = [this](int32_t i) {
    if (!screen_) return;
    screen_->SetPreferredMode(i);
    ApplyScreenMode();
  };
  params_->BindSystem(SV_DISPLAYMODEINDEX, index);
  // @CGDither: the image cache's mode; a change decodes the pictures again and redraws.
  TSysVarBinding dither;
  dither.getBool = [this] { return images_ && images_->ImageMode() != 0; };
  dither.setBool = [this](bool on) {
    if (objects_) objects_->SetImageCacheMode(on ? 1 : 0);
  };
  params_->BindSystem(SV_CGDITHER, dither);
  // GetDisplayMode (index, var width, var height, var bits, var refresh).
  funcs_->Register(F_GetDisplayMode, [this](TSysFuncCall& c) {
    const int32_t i = c.Arg(0).GetInt();
    if (!screen_ || i < 0 || i >= screen_->DisplayModeCount()) {
      c.result.SetBool(false);
      return;
    }
    const TDisplayMode m = screen_->DisplayMode(i);
    c.Arg(1).SetInt(m.width);
    c.Arg(2).SetInt(m.height);
    c.Arg(3).SetInt(m.bitCount);
    c.Arg(4).SetInt(m.refreshRate);
    c.result.SetBool(true);
  });
}

// The functions of files, captures, the wallpaper, web addresses and the choosers, and
// the variables read from the machine: @PCTickCount, @Fonts, @FixedFonts.
void TPlayer::RegisterDesktopFunctions() {
  TFileFuncEnv env;
  env.files = files_.get();
  env.objects = objects_.get();
  env.images = images_.get();
  env.boxes = host_.messageBoxes.get();
  env.dialogs = host_.fileDialogs.get();
  env.wallpaper = host_.wallpaper.get();
  env.shellOpen = host_.shellOpen.get();
  env.existsOrAskDisc = [this](const std::string& name) {
    return project_ ? project_->FileExistsOrAskDisc(name) : files_->Exists(name);
  };
  env.saveFileName = [this] {
    if (!project_) throw EKest("save.dat");
    return project_->SaveFileName();
  };
  env.caption = [this] { return project_ ? project_->Title : std::string(); };
  if (TUserFolders* folders = host_.folders.get()) {
    env.wallpaperFolder = folders->Data() + "/kestplay";
    const std::string home = folders->Home();
    std::error_code ec;
    env.desktopFolder = fs::is_directory(home + "/Desktop", ec) ? home + "/Desktop" : home;
  }
  env.note = [this](const std::string& text) { Note(text); };
  RegisterFileFunctions(*funcs_, std::move(env));
  // The game saves' titles, as the project listed them at start and as saves since added.
  funcs_->Register(F_GetSaveCaption, [this](TSysFuncCall& c) {
    c.result.SetStr(project_ ? project_->GetSaveTitle(c.Arg(0).GetInt()) : std::string());
  });
  funcs_->Register(F_ListSaveCaption, [this](TSysFuncCall& c) {
    static const std::vector<TProject::TSaveTitle> none;
    const std::vector<TProject::TSaveTitle>& list = project_ ? project_->SaveTitles : none;
    const int32_t n = int32_t(std::min<size_t>(list.size(), size_t(INT32_MAX)));
    // An empty list makes an array of no elements, which the variables refuse: the
    // element-count error stops the script, as a wrong size does everywhere.
    if (c.Count() > 0) {
      TCustomParam& titles = c.Arg(0);
      titles.SetDims({n});
      for (int32_t i = 0; i < n; ++i) titles.SetStrAt(i, list[size_t(i)].title);
    }
    if (c.Count() > 1) {
      TCustomParam& slots = c.Arg(1);
      slots.SetDims({n});
      for (int32_t i = 0; i < n; ++i) slots.SetIntAt(i, list[size_t(i)].slot);
    }
    c.result.SetInt(n);
  });
  // The machine's millisecond timer: the host clock (virtual in a headless run), wrapping
  // at 32 bits.
  params_->BindSystem(SV_PCTICKCOUNT, {.getInt = [this] {
                        return host_.clock ? int32_t(host_.clock->NowMs()) : 0;
                      }});
  params_->BindSystem(SV_FONTS, {.getStr = [] { return TFontPixelManager::Instance().FaceList(false); }});
  params_->BindSystem(SV_FIXEDFONTS, {.getStr = [] { return TFontPixelManager::Instance().FaceList(true); }});
}

void TPlayer::BindInputVariables() {
  auto mouse = [this]() -> TScreenMouse* { return objects_ ? &objects_->ActiveScreen()->Mouse : nullptr; };
  // The clicks of this frame that no object took; a script may take or give them.
  params_->BindSystem(SV_LCLICK, {.getBool = [mouse] { return mouse() && mouse()->SeenLeft; },
                                  .setBool = [mouse](bool b) {
                                    if (mouse()) mouse()->SeenLeft = b;
                                  }});
  params_->BindSystem(SV_RCLICK, {.getBool = [mouse] { return mouse() && mouse()->SeenRight; },
                                  .setBool = [mouse](bool b) {
                                    if (mouse()) mouse()->SeenRight = b;
                                  }});
  // Held and not captured by an object.
  params_->BindSystem(SV_LPUSH, {.getBool = [mouse] {
                        return mouse() && mouse()->LeftHeld && !(mouse()->Capture & TScreenMouse::kCaptureLeft);
                      }});
  params_->BindSystem(SV_RPUSH, {.getBool = [mouse] {
                        return mouse() && mouse()->RightHeld && !(mouse()->Capture & TScreenMouse::kCaptureRight);
                      }});
  // Writing moves the pointer; the other coordinate stays.
  params_->BindSystem(SV_MOUSEX, {.getInt = [mouse] { return mouse() ? mouse()->X : 0; },
                                  .setInt = [this, mouse](int32_t x) {
                                    if (window_ && mouse()) window_->WarpMouse(x, mouse()->Y);
                                  }});
  params_->BindSystem(SV_MOUSEY, {.getInt = [mouse] { return mouse() ? mouse()->Y : 0; },
                                  .setInt = [this, mouse](int32_t y) {
                                    if (window_ && mouse()) window_->WarpMouse(mouse()->X, y);
                                  }});
  params_->BindSystem(SV_WHEELDOWN, {.getBool = [mouse] { return mouse() && mouse()->SeenWheelDown; }});
  params_->BindSystem(SV_WHEELUP, {.getBool = [mouse] { return mouse() && mouse()->SeenWheelUp; }});
  // The key tables: 256 keys, then the wheel turned down and up this frame.
  auto table = [this, mouse](bool (TSceneInput::*key)(int32_t) const) {
    return [this, mouse, key](int32_t k) {
      if (!objects_) return false;
      if (k == 256) return mouse()->SeenWheelDown;
      if (k == 257) return mouse()->SeenWheelUp;
      return (objects_->Input().*key)(k);
    };
  };
  params_->BindSystem(SV_KEYPUSH, {.boolAt = table(&TSceneInput::IsKeyHeld)});
  params_->BindSystem(SV_KEYCLICK, {.boolAt = table(&TSceneInput::IsKeyClicked)});
  params_->BindSystem(SV_KEYREPEAT, {.boolAt = table(&TSceneInput::IsKeyRepeated)});
  // The focused object; writing gives the named control the focus when it takes keys.
  params_->BindSystem(SV_ACTIVECOMPO,
                      {.getStr = [this] {
                         TKestControl* c = objects_ ? objects_->Input().FocusedControl() : nullptr;
                         return c ? c->Name() : std::string();
                       },
                       .setStr = [this](const std::string& name) {
                         if (!objects_ || name.empty()) return;
                         TKestObject* o = objects_->FindObject(name);
                         if (!o || !o->IsControl()) return;
                         auto* c = static_cast<TKestControl*>(o);
                         if (c->HandleKey() && !c->IsPaused()) objects_->Input().SetFocus(c);
                       }});
}

void TPlayer::BindSoundVariables() {
  params_->BindSystem(SV_SOUNDON, {.getBool = [this] { return !objects_ || objects_->SoundOn() != 0; },
                                   .setBool = [this](bool on) {
                                     if (objects_) objects_->SetSoundOn(on ? 1 : 0);
                                   }});
  // The MIDI ports: the selected one by name, and the list (the mapper first).
  auto midi = [this]() -> TMidiManager* { return media_ ? media_->MidiManager() : nullptr; };
  params_->BindSystem(SV_MIDIPORT, {.getStr = [midi] { return midi() ? midi()->PortName(midi()->GetPort()) : std::string(); },
                                    .setStr = [midi](const std::string& name) {
                                      if (midi()) midi()->SetPort(name);
                                    }});
  params_->BindSystem(SV_MIDIPORTS, {.count = [midi] { return midi() ? int32_t(midi()->PortCount()) : 0; },
                                     .strAt = [midi](int32_t i) { return midi() ? midi()->PortName(i) : std::string(); }});
}

std::string TPlayer::CdAudioFolder() const {
  // A folder game.ini names is taken from the folder of game.ini.
  const std::string& set = settings_.CDAudioFolder;
  if (set.empty()) return TitleFolder() + "/cdda";
  return set[0] == '/' ? set : (iniFolder_.empty() ? TitleFolder() : iniFolder_) + "/" + set;
}

void TPlayer::ToggleFullScreen() {
  if (window_) SetFullScreen(!(screen_ ? screen_->IsFullScreen() : window_->IsFullScreen()));
}

void TPlayer::SetFullScreen(bool full) {
  if (!window_ || ScreenSwitching) return;
  Trace("SetFullScreen");
  ScreenSwitching = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{ScreenSwitching};
  if (!screen_) {
    window_->SetFullScreen(full);
    return;
  }
  const int32_t bitsBefore = screen_->SurfaceBitCount();
  if (full) {
    Trace("SetFullScreen.Full");
    if (screen_->PreferredMode() < 0) return;
    Trace("SetFullScreen.Full.MediaSuspend");
    if (media_ && media_->Video()) media_->Video()->SuspendVideo();
    Trace("SetFullScreen.Full.ScreenMan.FreeDX");
    Trace("SetFullScreen.Full.StoreWindow");
    Trace("SetFullScreen.Full.SetScreenManIndex");
    if (!screen_->SetFullScreen(true)) Trace("SetFullScreen.Full.SetScreenManIndexFail");
  } else {
    Trace("SetFullScreen.Normal");
    Trace("SetFullScreen.Normal.MediaSuspend");
    if (media_ && media_->Video()) media_->Video()->SuspendVideo();
    Trace("SetFullScreen.Normal.ScreenMan.FreeDX");
    Trace("SetFullScreen.Normal.RestoreWindow");
    screen_->SetFullScreen(false);
  }
  Trace("SetFullScreen.SetBounds");
  Trace("SetFullScreen.Bases.Reload");
  ReloadSurfacesIfLayoutChanged(bitsBefore);
  Trace("SetFullScreen.MediaResume");
  if (media_ && media_->Video()) media_->Video()->ResumeVideo();
}

void TPlayer::ApplyScreenMode() {
  if (!screen_ || !screen_->IsFullScreen()) return;
  const int32_t preferred = screen_->PreferredMode();
  if (preferred < 0 || preferred == screen_->ModeIndex()) return;
  const int32_t bitsBefore = screen_->SurfaceBitCount();
  screen_->ReleaseDevice();
  screen_->SetModeIndex(preferred);
  ReloadSurfacesIfLayoutChanged(bitsBefore);
}

void TPlayer::InitializePlayer() {
  Trace("DXSound.Initialize");
  Trace("KestInitialize");
  Trace("TProject.Create");
  TProjectEnv env;
  env.files = files_.get();
  env.params = params_.get();
  env.clock = &clock_;
  env.boxes = host_.messageBoxes.get();
  env.unattended = host_.Headless();
  env.folders = host_.folders.get();
  env.args = setup_.titles;
  env.exeFolder = FolderOfFile(setup_.exePath);
  env.saveFolder = setup_.saveDir;
  env.onSettings = [this](const TProject& p) { MakeWindow(p); };
  env.note = setup_.note;
  env.log = &log_;
  if (!setup_.logPath.empty() && !log_.Init(setup_.logPath)) Note("the log file " + setup_.logPath + " cannot be made");
  // The interpreter runs the pages and the handlers of the events the objects queue.
  env.makeScript = [this](TProject& p) -> std::unique_ptr<TProjectScript> {
    auto script = std::make_unique<TCallManScript>(p, *funcs_, &log_, &objects_->EventQueue(), &objects_->Senders());
    script->CallMan().Objects = objects_.get();
    // The reset command starts the page objects afresh: both screens, every object.
    script->CallMan().ResetHooks.screens = [this] {
      if (objects_) objects_->Reset();
    };
    // The game tables go; the persistent ones stay.
    script->CallMan().ResetHooks.tables = [this] { tables_->DropGameTables(); };
    // The history commands work on the formats and the read list; the reset command
    // leaves only the default format, new.
    script->CallMan().HistoryFormats = histories_.get();
    script->CallMan().ReadList = readList_.get();
    script->CallMan().ResetHooks.history = [this] {
      if (histories_) histories_->ResetFormats();
    };
    historyPages_->Interpreter = &script->CallMan();
    return script;
  };
  // The status record: its variables are read by the project, the rest here.
  env.loadStatusRest = [this](TStream& s, int32_t version) {
    if (saves_) saves_->LoadStatusRest(s, version);
  };
  project_ = std::make_unique<TProject>(std::move(env));
  TGameSaves::TParts parts{params_.get(), readList_.get(), images_.get(), tables_.get(), objects_.get(),
                           histories_.get(), {}};
  parts.interpreter = [this]() -> TCallMan* {
    auto* script = project_ ? dynamic_cast<TCallManScript*>(project_->Script()) : nullptr;
    return script ? &script->CallMan() : nullptr;
  };
  saves_ = std::make_unique<TGameSaves>(*project_, std::move(parts));
  project_->saveStatus = [this] {
    if (saves_) saves_->SaveStatus();
  };
  project_->gameLoad = [this](int32_t slot) {
    if (saves_) saves_->GameLoad(slot);
  };
  project_->gameSave = [this](int32_t slot, const std::string& page, const std::string& title, int32_t index) {
    if (saves_) saves_->GameSave(slot, page, title, index);
  };
  files_->DiscMatches = [this](const std::string& path, int index) {
    return project_ && project_->InstallSetMatches(path, index);
  };
  files_->OnQuit = [this] {
    clock_.Terminating = true;
    RequestClose();
  };
  project_->Create();

  Trace("MediaInit");
  TKestDll& dll = TKestDll::Instance();
  TKestInitParams ip;
  ip.streams = TKestDll::Callbacks();
  dll.Init(ip);
  dll.SetOggUseThread(true);
  // The sound path on the host's device (a host without one gets a silent device that
  // keeps time); DirectSound in game.ini chooses the companion library's players or the
  // own wave output, both on the same device.
  audio_ = host_.audio.get();
  if (!audio_) {
    ownAudio_ = std::make_unique<TPulledAudioDevice>(*host_.clock);
    audio_ = ownAudio_.get();
  }
  sound_ = std::make_unique<TSoundSystem>(*audio_, *host_.clock,
                                          TSoundSettings{settings_.DirectSound, settings_.DelayTime}, ip.streams);
  sound_->Library().kestOggmanSetUseThread(dll.OggUseThread());
  if (const std::string p = audio_->Problem(); !p.empty()) Note(p);
  // The media managers: sounds and CD tracks now; MIDI, Windows Media and movies register
  // theirs here as they come.
  TMediaEnv media;
  media.files = files_.get();
  media.sound = sound_.get();
  media.cdFolder = CdAudioFolder();
  media.existsOrAskDisc = [this](const std::string& name) {
    return project_ ? project_->FileExistsOrAskDisc(name) : files_->Exists(name);
  };
  media.note = [this](const std::string& text) { Note(text); };
  media_ = std::make_unique<TMediaManagers>(std::move(media));
  // Movies and Windows Media sound through FFmpeg; movies that are not grabbed show in
  // the screen manager's overlay layer.
  InstallMovieManagers(*media_, screen_ ? &screen_->Overlays() : nullptr);
  objects_->SetMedia(media_.get());
  Trace("KestInitColor");
}

bool TPlayer::Start() {
  started_ = true;
  Trace("TDBManager.Create");
  tables_ = std::make_unique<TDBManager>();
  try {
    FormCreate();
  } catch (const EKest& e) {
    host_.messageBoxes->Show(kCaptionWarning, e.what(), TMsgButtons::Ok, TMsgIcon::Warning);
    clock_.Terminating = true;
  }
  if (clock_.Terminating) return false;
  if (!window_) {  // a project of no size still gets a window to run in
    window_ = host_.windows->CreateWindow(1, 1, project_->Title);
  }
  Active = true;
  comforts_ = std::make_unique<TComforts>(*this, setup_.comforts);
  comforts_->WindowMade();
  if (setup_.comforts.voice) comforts_->SetVoicing(true);
  return true;
}

int TPlayer::Run(int maxSteps) {
  if (!window_ || clock_.Terminating) return 0;
  loop_ = std::make_unique<TLoop>(*host_.clock, *window_, clock_, *this);
  loop_->SetStopFlag(setup_.stop);
  loop_->SetAudio(audio_);
  loop_->SetFastForward(comforts_ && comforts_->FastForward());
  const int steps = loop_->Run(maxSteps);
  if (loop_->FastSteps() > 0)
    Note(std::to_string(loop_->FastSteps()) + " of " + std::to_string(steps) + " frame steps were fast-forwarded");
  return steps;
}

TFrameLoop* TPlayer::Loop() const { return loop_.get(); }

void TPlayer::RequestClose() {
  if (loop_) loop_->RequestClose();
}

void TPlayer::Finish() {
  if (finished_ || !started_) return;
  finished_ = true;
  clock_.Terminating = true;
  // The window's place is kept; the speech leaves the sound bus before it goes.
  if (comforts_) comforts_->Closing();
  comforts_.reset();
  loop_.reset();
  Trace("Project.Free");
  if (project_) {
    try {
      project_->Destroy();
    } catch (const EKest& e) {
      Note(std::string("the exit page failed: ") + Cp932ToUtf8(e.what()));
    }
    project_.reset();
  }
  if (historyPages_) historyPages_->Interpreter = nullptr;  // went with the project
  DumpVariables();
  Trace("SysFuncMan.Free");
  Trace("ParamMan.Free");
  funcs_.reset();
  params_.reset();
  tables_.reset();
  if (layers == objectLayers_.get()) layers = nullptr;
  // The message windows go before the history and the read list they feed.
  objectLayers_.reset();
  objects_.reset();
  readList_.reset();
  histories_.reset();
  historyPages_.reset();
  images_.reset();
  Trace("KestFinalize");
  Trace("MediaFinal");
  media_.reset();
  sound_.reset();
  TKestDll::Instance().Final();
  log_.Final();
  if (files_) {
    files_->RunExitDeletes();
    files_.reset();
  }
  Trace("FormClose");
}

void TPlayer::DumpVariables() {
  if (setup_.dumpVarsPath.empty() || !params_) return;
  const std::string text = kest::DumpVariables(*params_);
  std::ofstream out(setup_.dumpVarsPath, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  out.close();
  if (!out) {
    dumpFailed_ = true;
    Note("the variables could not be written to " + setup_.dumpVarsPath);
  }
}

void TPlayer::FrameStep() {
  if (!project_) return;
  files_->Maintain();
  if (phases.input)
    phases.input();
  else if (objects_)
    objects_->Input().ProcessInput(clock_.ClockDelta);
  project_->Step();
  if (clock_.Terminating) return;
  if (phases.update)
    phases.update();
  else if (objects_)
    objects_->Update();
  clock_.FrameCount += 1;
  if (project_->ProcessPending()) SkipDraw = 1;
  if (SkipDraw > 0) {
    --SkipDraw;
    return;
  }
  const int32_t divisor = clock_.FpsDivisor > 0 ? clock_.FpsDivisor : 1;
  DrawPhase = (DrawPhase + 1) % divisor;
  if (DrawPhase != 0) return;
  if (phases.draw)
    phases.draw();
  else
    DrawFrame();
  if (phases.afterPresent) phases.afterPresent();
  else if (media_ && media_->Video()) media_->Video()->Update();
}

void TPlayer::DrawFrame() {
  if (screen_ && objects_) {
    objects_->Draw();
    objects_->Present();  // only what changed; the dirty lists are cleared
  } else if (window_) {
    // A title without a screen: the window's black background.
    const int w = project_ && project_->Width > 0 ? project_->Width : 1;
    const int h = project_ && project_->Height > 0 ? project_->Height : 1;
    if (blank_.size() != size_t(w) * size_t(h)) blank_.assign(size_t(w) * size_t(h), 0xFF000000u);
    window_->Present({blank_.data(), w, h, w});
  }
}

void TPlayer::ConfirmExit() {
  const bool was = clock_.Terminating;
  clock_.Terminating = true;
  const std::string title = project_ ? project_->Title : std::string();
  if (host_.messageBoxes->Show(title, ExitQuestion(title, UserLanguageJapanese()), TMsgButtons::YesNo,
                               TMsgIcon::Question) == IDYES) {
    RequestClose();
  } else {
    clock_.Terminating = was;
  }
}

void TPlayer::Activate() {
  if (!project_ || project_->PauseWhenInactive) {
    if (loop_) loop_->SetSuspended(false);
    if (layers) Active = true;
    // What the deactivation paused plays on.
    if (media_) media_->ResumeAll();
  } else if (layers) {
    Active = true;
  }
}

void TPlayer::Deactivate() {
  // Keys and buttons held when the window loses the keyboard never see their release: they
  // are let go now, also for a title that goes on playing while inactive (else a key held
  // over the switch would repeat for ever).
  if (layers) layers->ReleaseHeld();
  if (project_ && !project_->PauseWhenInactive) return;
  if (loop_) loop_->SetSuspended(true);
  if (layers) Active = false;
  // What plays pauses until the window is active again.
  if (media_) media_->SuspendAll();
}

void TPlayer::HandleEvent(const TInputEvent& e) {
  // While a text box has the keyboard, Tab is the box's (it moves to the next box), not
  // fast-forward; its release still ends a fast-forward it began before.
  const bool boxTab = (e.kind == TEventKind::KeyDown || e.kind == TEventKind::KeyUp) && e.vk == kFastForwardKey &&
                      window_ && window_->TextInputActive();
  if (comforts_ && boxTab) {
    if (e.kind == TEventKind::KeyUp) comforts_->HandleEvent(e);
  } else if (comforts_ && comforts_->HandleEvent(e)) {
    return;
  }
  HandleTitleEvent(e);
}

void TPlayer::HandleTitleEvent(const TInputEvent& e) {
  switch (e.kind) {
    case TEventKind::Close:
      // The window's close box asks first, as the tool bar's exit button did.
      ConfirmExit();
      return;
    case TEventKind::Activate: Activate(); return;
    case TEventKind::Deactivate: Deactivate(); return;
    default: break;
  }
  if (e.kind == TEventKind::KeyDown || e.kind == TEventKind::KeyUp) {
    if (e.vk == 0x12) alt_ = e.kind == TEventKind::KeyDown;  // VK_MENU
    // Alt+Return (the tool bar's button) and F11 switch between the window and full screen.
    if (e.kind == TEventKind::KeyDown && ((e.vk == 0x0D && alt_) || e.vk == 0x7A)) {  // VK_RETURN, VK_F11
      if (!e.repeat) ToggleFullScreen();
      return;
    }
  }
  if (!layers) return;
  // Presses and releases carry the pointer's position: a change reaches the layers first.
  if ((e.kind == TEventKind::MouseDown || e.kind == TEventKind::MouseUp) && (e.x != pointerX_ || e.y != pointerY_))
    layers->MouseMove(e.x, e.y);
  if (e.kind == TEventKind::MouseMove || e.kind == TEventKind::MouseDown || e.kind == TEventKind::MouseUp) {
    pointerX_ = e.x;
    pointerY_ = e.y;
  }
  switch (e.kind) {
    case TEventKind::MouseDown:
      if (Active) layers->MouseDown(e.button);
      break;
    case TEventKind::MouseUp: layers->MouseUp(); break;
    case TEventKind::MouseMove: layers->MouseMove(e.x, e.y); break;
    case TEventKind::MouseWheel: layers->Wheel(e.wheel); break;
    case TEventKind::KeyDown:
      // The window system's own repeats of a held key are not the player's: it repeats
      // keys itself.
      if (Active && e.vk >= 0 && e.vk < 256 && !e.repeat) layers->KeyDown(e.vk);
      break;
    case TEventKind::KeyUp:
      if (e.vk >= 0 && e.vk < 256) layers->KeyUp(e.vk);
      break;
    case TEventKind::Text:
      if (Active) layers->Text(e.text);
      break;
    case TEventKind::Composition:
      if (Active) layers->Composition(e.text, e.caret);
      break;
    default: break;
  }
}

}  // namespace kest

/*
 * TProject loads a title's settings from kest.kpb, finds its install data and discs, and runs its
 * start and exit pages. Create works in a fixed order: locate the install (when no path is given),
 * read and copy the settings, require the first disc if asked, restore status and saved files from
 * save.dat, declare project variables, load save titles, then start the script. clock.Terminating
 * stays true through setup, so every early return leaves the player stopping; it is cleared only
 * once loading has succeeded. The save file's path is chosen once and then cached, and Destroy
 * runs the exit page for one step before releasing the script.
 */
#include "engine/project.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/sjis.h"
#include "engine/savefile.h"
#include "vfs/paths.h"
#include "vfs/records.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Checks the real file system for a regular file, without going through the virtual file manager.
bool NativeFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

// A folder path without a trailing "/" (except "/" itself).
std::string TrimSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Matches whole path components only: "/usr" matches "/usr" and "/usr/share" but not "/usrlocal".
bool UnderPrefix(const std::string& path, const std::string& prefix) {
  return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                            path[prefix.size()] == '/');
}

}  // namespace

// Folders under these prefixes never hold save.dat; SaveFileName uses the per-user data folder
// instead.
const std::vector<std::string>& TProject::SystemPrefixes() {
  static const std::vector<std::string> p = {"/usr", "/opt", "/snap", "/nix", "/gnu", "/app", "/bin", "/sbin", "/lib"};
  return p;
}

// Walks the title by CharLen, so a double-byte character is copied whole even when its second byte
// equals '\\'. Single-byte reserved characters and control characters become '_'. A name that is
// empty or only dots gets a leading '_': "" gives "_" and ".." gives "_..".
std::string SafeTitleFolderName(const std::string& title) {
  std::string out;
  for (size_t i = 0; i < title.size();) {
    const size_t n = CharLen(title, i);
    if (n == 1 && std::string_view("\\/:,;*?\"<>|").find(title[i]) != std::string_view::npos) out += '_';
    else if (n == 1 && (unsigned char)title[i] < 0x20) out += '_';
    else out.append(title, i, n);
    i += n;
  }
  if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out;
}

TProject::TProject(TProjectEnv env) : env_(std::move(env)) {}

TProject::~TProject() = default;

// Used to place save.dat. Without arguments it is the executable's folder; a directory argument is
// made absolute and normalised.
std::string TProject::TitleFolder() const {
  if (!env_.args.empty()) {
    // An archive named on the command line stands for the folder that holds it.
    std::error_code ec;
    const std::string& a = env_.args[0];
    if (fs::is_regular_file(a, ec)) return TrimSlash(fs::absolute(fs::path(a).parent_path(), ec).string());
    return TrimSlash(fs::absolute(a, ec).lexically_normal().string());
  }
  return TrimSlash(env_.exeFolder);
}

void TProject::Create() {
  TPlayerClock& clock = *env_.clock;
  // Set first so that every early return below leaves the player stopping.
  clock.Terminating = true;
  SaveTitles.clear();
  FolderDiscs = TFolderDiskList();

  // With no path argument the install must be located first; its prompts may already have given
  // up.
  if (env_.args.empty() && !LocateInstall()) return;

  TVrFileManager& files = *env_.files;
  TMemoryStream kpb;
  if (!files.Exists(kProjectFile)) {
    env_.boxes->Show(kCaptionWarning, projtext::kNoProject, TMsgButtons::Ok, TMsgIcon::Warning);
    return;
  }
  try {
    files.ReadFile(kpb, kProjectFile);
  } catch (const EKest& e) {
    // An unreadable project closes the player without a box.
    Note(std::string("kest.kpb cannot be read: ") + Cp932ToUtf8(e.what()));
    return;
  }
  if (kpb.Size() == 0) {
    env_.boxes->Show(kCaptionWarning, projtext::kNoProject, TMsgButtons::Ok, TMsgIcon::Warning);
    return;
  }
  TProjectSetting ps;
  try {
    ps.LoadFromStream(kpb);
  } catch (const EKest& e) {
    // The box shows the reader's words; the note says which file they are about.
    Note(std::string("kest.kpb is damaged: ") + Cp932ToUtf8(e.what()));
    // Rethrown so the caller can show the reader's message; the note records which file it
    // concerns.
    throw;
  }

  ProjectVersion = ps.version;
  Title = ps.title;
  Width = ps.width;
  Height = ps.height;
  WipeDefaults.SetSceneSize(Width, Height);
  FullWidth = ps.fullWidth;
  FullHeight = ps.fullHeight;
  StartPage = ps.startPage;
  ExitPage = ps.exitPage;
  RegistryKey = ps.registryKey;
  ImageSeed = ps.imageSeed;
  StoreStatus = ps.storeStatus;
  UnusedFlag = ps.unusedFlag;
  SoundExts = ps.soundExts;
  PauseWhenInactive = ps.pauseWhenInactive;
  NeedFirstDisc = ps.needFirstDisc;
  DiscPrompt[0] = ps.discPrompt;
  DiscPrompt[1] = ps.quitPrompt;
  FolderDiscs = ps.folderDiscs;
  // The prompts are passed on before anything below can ask for a disc.
  files.SetDiscPrompts(DiscPrompt[0], DiscPrompt[1]);
  files.SetCaption(Title);
  if (env_.onSettings) env_.onSettings(*this);

  if (NeedFirstDisc) {
    // Asks until the disc is found or the user cancels. Unattended runs give up after one prompt
    // that did not bring the disc.
    while (!FirstDiscPresent()) {
      if (env_.boxes->Show(Title, projtext::kInsertFirstDisc, TMsgButtons::OkCancel, TMsgIcon::Information) != IDOK)
        return;
      if (env_.unattended && !FirstDiscPresent()) {
        Note("the title's first disc is not in a drive, and nobody is there to insert it");
        return;
      }
    }
  }

  // DeclareVariables skips names that already exist, so it runs after the status record is
  // restored.
  RestoreFromSaveFile();
  DeclareVariables(ps.vars);

  clock.Terminating = false;
  LoadSaveTitles();

  if (files.Exists("/original_kest.kpb")) {
    // A patched project keeps the disc layout of the shipped one.
    try {
      TMemoryStream orig;
      files.ReadFile(orig, "/original_kest.kpb");
      TProjectSetting o;
      o.LoadFromStream(orig);
      FolderDiscs = o.folderDiscs;
    } catch (const EKest& e) {
      Note(std::string("/original_kest.kpb is not usable: ") + Cp932ToUtf8(e.what()));
    }
  }

  if (env_.makeScript) script_ = env_.makeScript(*this);
  // Without an existing start page there is nothing to run, so a warning is shown and the player
  // is left terminating.
  if (!StartPage.empty() && files.Exists(StartPage)) {
    if (script_) script_->Start(StartPage);
    else Note("the start page " + Cp932ToUtf8(StartPage) + " is there, but this player cannot run pages yet");
  } else {
    env_.boxes->Show(kCaptionWarning, projtext::kNoStartPage, TMsgButtons::Ok, TMsgIcon::Warning);
    clock.Terminating = true;
  }
}

void TProject::Destroy() {
  TPlayerClock& clock = *env_.clock;
  // The exit page gets a single Step with Terminating cleared, and the flag is set again even when
  // that Step throws.
  if (!ExitPage.empty() && script_ && !LoadFailed) {
    script_->Start(ExitPage);
    clock.Terminating = false;
    try {
      script_->Step();
    } catch (...) {
      clock.Terminating = true;
      throw;
    }
    clock.Terminating = true;
  }
  if (saveStatus) saveStatus();
  script_.reset();
  SaveTitles.clear();
  FolderDiscs = TFolderDiskList();
}

// Each request is cleared before its callback runs, so a new request made inside a callback is
// kept for the next call. The result says a load was requested, even when no gameLoad is set.
bool TProject::ProcessPending() {
  bool loaded = false;
  if (PendingLoad >= 0) {
    const int32_t slot = PendingLoad;
    PendingLoad = -1;
    if (gameLoad) gameLoad(slot);
    loaded = true;
  }
  if (PendingSave >= 0) {
    const int32_t slot = PendingSave;
    PendingSave = -1;
    if (gameSave) gameSave(slot, PendingSavePage, PendingSaveTitle, PendingSaveIndex);
  }
  return loaded;
}

// --- Install and discs ------------------------------------------------------------

bool TProject::InstallSetMatches(const std::string& path, int index) const {
  try {
    TMemoryStream m;
    m.LoadFromFile(path);
    TKestInstallSet set;
    set.LoadFromStream(m);
    // Compares with the installed title when there is one, else with the project title; an index
    // of -1 accepts any disc of the set. An unreadable install.dat counts as no match.
    const std::string& want = InstallTitle.empty() ? Title : InstallTitle;
    return set.Title == want && (index < 0 || set.discIndex == index);
  } catch (const EKest&) {
    return false;
  }
}

bool TProject::SearchDiscForGameDat() {
  TVrFileManager& files = *env_.files;
  files.RefreshDiscRoots();
  for (const std::string& root : files.DiscRoots()) {
    auto game = ResolveLooseFile(root, "game.dat");
    auto install = ResolveLooseFile(root, "install.dat");
    // A root counts only when it holds both files and its install set matches. An archive that
    // fails to load is noted, and the next root is tried.
    if (!game || !install || !InstallSetMatches(*install, -1)) continue;
    try {
      files.AddArchive(*game);
      return true;
    } catch (const EKest& e) {
      Note("the disc archive " + *game + " cannot be used: " + Cp932ToUtf8(e.what()));
    }
  }
  return false;
}

// Returns true when game data is available, either installed or from a disc, and false when the
// user or an unattended run gives up.
bool TProject::LocateInstall() {
  TVrFileManager& files = *env_.files;
  const std::string exe = TrimSlash(env_.exeFolder);
  // Uses the executable's folder as the base when none is set and it holds install.dat.
  if (files.BaseFolder().empty() && ResolveLooseFile(exe, "install.dat")) files.SetBaseFolder(exe);
  if (!files.Exists("install.dat")) {
    env_.boxes->Show(kCaptionInformation, projtext::kReinstall, TMsgButtons::Ok, TMsgIcon::Information);
    return false;
  }
  TKestInstallSet set;
  {
    TMemoryStream m;
    files.ReadFile(m, "install.dat");
    set.LoadFromStream(m);
  }
  InstallTitle = set.Title;
  DataInstalled = set.DataInstalled;

  if (auto game = ResolveLooseFile(exe, "game.dat")) {
    files.AddArchive(*game);
    if (DataInstalled) return true;
  } else if (files.Count() >= 1 && DataInstalled) {
    return true;
  }
  // Searches before any prompt. OK on the insert-disc box searches again. Cancel shows the quit
  // prompt, where OK gives up and Cancel goes back to searching. Unattended runs stop after the
  // second search.
  for (bool asked = false;; asked = true) {
    if (SearchDiscForGameDat()) return true;
    if (asked && env_.unattended) {
      Note("the title's disc is not in a drive, and nobody is there to insert it");
      return false;
    }
    if (env_.boxes->Show(kCaptionInformation, projtext::kInsertDisc, TMsgButtons::OkCancel, TMsgIcon::Information) ==
        IDOK)
      continue;
    if (env_.boxes->Show(InstallTitle, DiscPrompt[1], TMsgButtons::OkCancel, TMsgIcon::Information) == IDOK)
      return false;
  }
}

bool TProject::FirstDiscPresent() {
  TVrFileManager& files = *env_.files;
  files.RefreshDiscRoots();
  for (const std::string& root : files.DiscRoots()) {
    auto install = ResolveLooseFile(root, "install.dat");
    if (!install) continue;
    try {
      TMemoryStream m;
      m.LoadFromFile(*install);
      TKestInstallSet set;
      set.LoadFromStream(m);
      if (set.Title == Title) return true;
    } catch (const EKest&) {
      // The first unreadable install.dat stops the search, even if a later root would match.
      return false;  // an unreadable set ends the search
    }
  }
  return false;
}

bool TProject::FileExistsOrAskDisc(const std::string& name) {
  if (name.empty()) return false;
  TVrFileManager& files = *env_.files;
  if (files.Exists(name)) return true;
  // A disc number of 0 or less means no disc holds the file, so there is nothing to ask for.
  const int32_t disc = DiscOf(name);
  if (disc <= 0) return false;
  // Sounds never ask for a disc.
  const std::string ext = FoldCase(ExtractFileExt(name)) + ".";
  // A '.' is appended to the extension and to the list, so an extension that is only the start of
  // a listed one does not match.
  if (ext.size() > 1 && FoldCase(SoundExts + ".").find(ext) != std::string::npos) return false;
  return files.RequestDisc(disc);
}

// --- Save file --------------------------------------------------------------------

std::string TProject::SaveFileName() {
  if (saveFileCached_) return saveFileCache_;
  if (!env_.saveFolder.empty()) {
    if (!MakeFolders(env_.saveFolder)) throw EKest(projtext::kCannotCreateData);
    saveFileCache_ = env_.saveFolder + "/save.dat";
    saveFileCached_ = true;
    return saveFileCache_;
  }
  const std::string folder = TitleFolder();
  const std::string local = folder + "/save.dat";
  bool system = false;
  for (const std::string& p : SystemPrefixes()) system = system || UnderPrefix(folder, p);
  std::string answer;
  if (!system && env_.folders->IsWritable(folder)) answer = local;
  if (answer.empty()) {
    const std::string user = env_.folders->Data() + "/kestplay/" + Cp932ToUtf8(SafeTitleFolderName(Title));
    if (!MakeFolders(user)) throw EKest(projtext::kCannotCreateData);
    answer = user + "/save.dat";
    // A save.dat left in the title folder is copied once to the per-user folder when none exists
    // there yet; a failed copy is only noted.
    if (NativeFileExists(local) && !NativeFileExists(answer)) {
      std::error_code ec;
      fs::copy_file(local, answer, ec);
      if (ec) Note("save.dat could not be copied to " + user + ": " + ec.message());
    }
  }
  saveFileCache_ = answer;
  saveFileCached_ = true;
  return answer;
}

void TProject::RestoreFromSaveFile() {
  const std::string path = SaveFileName();
  if (!NativeFileExists(path)) return;
  TVrFileCollection save;
  save.SetLooseFiles(false);
  try {
    save.LoadFromFile(path);
  } catch (const EKest& e) {
    Note("save.dat is damaged and is not read: " + Cp932ToUtf8(e.what()));
    return;
  }
  // The status tag is read first; its version is passed to loadStatusRest after the parameters are
  // loaded.
  if (save.FindEntry(kStatusEntry)) {
    try {
      TMemoryStream m;
      save.ReadEntry(m, kStatusEntry);
      const int32_t version = ReadStatusTag(m);
      env_.params->LoadStatus(m);
      if (env_.loadStatusRest) env_.loadStatusRest(m, version);
    } catch (const EKest& e) {
      Note("the status record in save.dat is damaged and is not read: " + Cp932ToUtf8(e.what()));
    }
  }
  TVrFileCollection& mem = env_.files->MemoryCollection();
  // Entries named "save:..." (the case of the prefix does not matter) become memory entries; one
  // that fails to read is deleted, so no partial entry is left.
  for (int i = 0; i < save.Count(); ++i) {
    const std::string name = save.Item(i)->Name();
    if (!StartsWithNoCase(name, "save:")) continue;
    TVrFile* e = mem.AddMemoryEntry(name);
    try {
      save.ReadEntry(*e->Data, name);
    } catch (const EKest& ex) {
      mem.DeleteEntry(name);
      Note("the saved file " + Cp932ToUtf8(name) + " cannot be restored: " + Cp932ToUtf8(ex.what()));
    }
  }
}

void TProject::DeclareVariables(const std::vector<TParamData>& vars) {
  TParamCollection& params = *env_.params;
  for (const TParamData& d : vars) {
    // Entries with an unknown kind, an invalid name or a name already present are skipped.
    if (d.kind < PT_INT || d.kind > PT_STR) continue;  // no value kind to make
    if (params.FindItem(d.name) || !TParamCollection::ValidName(d.name)) continue;
    TParamCollectionItem* item = params.AddItem(d.kind);
    params.SetItemName(item, d.name);
    item->status = 1;  // project variables live in the status record
    TCustomParam* v = item->Value();
    switch (d.kind) {
      case PT_INT: v->SetInt(d.intValue); break;
      case PT_FLOAT: v->SetFloat(d.floatValue); break;
      case PT_BOOL: v->SetBool(d.boolValue); break;
      case PT_STR: v->SetStr(d.strValue); break;
    }
  }
}

// --- Save titles ------------------------------------------------------------------

void TProject::LoadSaveTitles() {
  SaveTitles.clear();
  const std::string path = SaveFileName();
  if (!NativeFileExists(path)) return;
  TVrFileCollection save;
  save.SetLooseFiles(false);
  try {
    save.LoadFromFile(path);
  } catch (const EKest&) {
    return;
  }
  for (int i = 0; i < save.Count(); ++i) {
    const std::string name = save.Item(i)->Name();
    const std::optional<int32_t> slot = ParseGameSaveEntryName(name);
    if (!slot) continue;
    try {
      TMemoryStream m;
      save.ReadEntry(m, name);
      SaveTitles.push_back({ReadSaveTitle(m).title, *slot});
    } catch (const EKest& e) {
      // A damaged slot has no title (and does not load): say which.
      Note("slot " + std::to_string(*slot) + " of the save file cannot be read: " + Cp932ToUtf8(e.what()));
    }
  }
}

std::string TProject::GetSaveTitle(int32_t slot) const {
  for (const TSaveTitle& t : SaveTitles)
    if (t.slot == slot) return t.title;
  return std::string();
}

// Replaces the title of an existing slot, or adds the slot when it is not yet listed.
void TProject::SetSaveTitle(int32_t slot, const std::string& title) {
  for (TSaveTitle& t : SaveTitles)
    if (t.slot == slot) {
      t.title = title;
      return;
    }
  SaveTitles.push_back({title, slot});
}

}  // namespace kest

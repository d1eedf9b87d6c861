#include "engine/filefuncs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "common/sjis.h"
#include "engine/projfile.h"
#include "gfx/dibx.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litems.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/shell_open.h"
#include "script/params.h"
#include "script/strfuncs.h"
#include "script/sysfuncs.h"
#include "vfs/paths.h"
#include "vfs/streams.h"
#include "vfs/vrfiles.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

// "%s\r\n\r\n既に同名のファイルが存在します。上書きしますか？" (a file of the same name
// already exists; overwrite?)
constexpr const char* kOverwrite =
    "%s\r\n\r\n\x8A\xF9\x82\xC9\x93\xAF\x96\xBC\x82\xCC\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x91\xB6\x8D\xDD\x82\xB5"
    "\x82\xDC\x82\xB7\x81\x42\x8F\xE3\x8F\x91\x82\xAB\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H";

std::string Str(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetStr(); }
bool Has(const TSysFuncCall& c, int32_t i) { return c.Count() > i; }

bool StartsNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}
bool IsMemoryName(const std::string& s) { return StartsNoCase(s, "mem:") || StartsNoCase(s, "save:"); }

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Whether a path lies inside a folder once every link on the way is followed (the part of
// the path that does not exist yet is taken as it stands).
bool InsideFolder(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi)
    if (pi == p.end() || *pi != *fi) return false;
  return true;
}

// The in-memory content of a name: the entry any collection holds (its content emptied), or
// a new entry of the memory collection.
TTpMemoryStream& MemoryEntry(TVrFileManager& files, const std::string& name) {
  TVrFile* e = files.FindEntry(name);
  if (!e) e = files.MemoryCollection().AddMemoryEntry(name);
  if (!e->Data) e->Data = std::make_unique<TTpMemoryStream>();
  e->Data->Clear();
  return *e->Data;
}

std::vector<uint8_t> StreamBytes(const TTpMemoryStream& m) { return m.Bytes(); }

// The file names a names argument holds: its elements, or a scalar's text.
std::vector<std::string> Elements(const TCustomParam& v) {
  std::vector<std::string> out;
  const int32_t n = v.GetCount();
  if (n <= 0) {
    out.push_back(v.GetStr());
    return out;
  }
  for (int32_t i = 0; i < n; ++i) out.push_back(v.GetStrAt(i));
  return out;
}

// A file name fit to stand alone in a folder of this machine.
bool SafeBareName(const std::string& bare) {
  if (bare.empty() || bare == "." || bare == "..") return false;
  return bare.find('/') == std::string::npos && bare.find('\0') == std::string::npos;
}

// The characters of a text: a double-byte pair is one.
std::vector<std::string_view> Chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) out.push_back(s.substr(i, CharLen(s, i)));
  return out;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct TMaskToken {
  enum Kind { Literal, Any, Star, Set } kind = Literal;
  std::string_view ch;  // Literal
  std::string set;      // Set: the characters and ranges, folded
  bool negate = false;
};

bool InSet(const TMaskToken& t, std::string_view ch) {
  bool hit = false;
  if (ch.size() == 1) {
    const char c = Fold(ch[0]);
    for (size_t i = 0; i < t.set.size() && !hit; ++i) {
      if (i + 2 < t.set.size() && t.set[i + 1] == '-') {
        hit = (unsigned char)c >= (unsigned char)t.set[i] && (unsigned char)c <= (unsigned char)t.set[i + 2];
        i += 2;
      } else {
        hit = c == t.set[i];
      }
    }
  }
  return hit != t.negate;
}

bool TokenMatches(const TMaskToken& t, std::string_view ch) {
  switch (t.kind) {
    case TMaskToken::Any: return true;
    case TMaskToken::Set: return InSet(t, ch);
    case TMaskToken::Literal:
      return ch.size() == t.ch.size() && (ch.size() == 1 ? Fold(ch[0]) == Fold(t.ch[0]) : ch == t.ch);
    default: return false;
  }
}

}  // namespace

std::string ScriptPathOf(const std::string& nativePath) {
  std::string s = Utf8ToCp932(nativePath);
  for (size_t i = 0; i < s.size(); i = NextChar(s, i))
    if (s[i] == '/' && CharLen(s, i) == 1) s[i] = '\\';
  return s;
}

std::string NativePathOf(const std::string& scriptPath) {
  std::string s = scriptPath;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i))
    if (s[i] == '\\' && CharLen(s, i) == 1) s[i] = '/';
  return Cp932ToUtf8(s);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  std::vector<TMaskToken> tokens;
  const std::vector<std::string_view> m = Chars(mask);
  for (size_t i = 0; i < m.size(); ++i) {
    TMaskToken t;
    if (m[i] == "*") {
      t.kind = TMaskToken::Star;
    } else if (m[i] == "?") {
      t.kind = TMaskToken::Any;
    } else if (m[i] == "[") {
      size_t j = i + 1;
      while (j < m.size() && m[j] != "]") ++j;
      if (j < m.size()) {
        t.kind = TMaskToken::Set;
        size_t k = i + 1;
        if (k < j && m[k] == "!") {
          t.negate = true;
          ++k;
        }
        for (; k < j; ++k)
          if (m[k].size() == 1) t.set += Fold(m[k][0]);
        i = j;
      } else {
        t.ch = m[i];
      }
    } else {
      t.ch = m[i];
    }
    tokens.push_back(t);
  }
  // Greedy with one remembered star: each star only moves forward.
  const std::vector<std::string_view> n = Chars(name);
  size_t ni = 0, ti = 0, starT = SIZE_MAX, starN = 0;
  while (ni < n.size()) {
    if (ti < tokens.size() && tokens[ti].kind == TMaskToken::Star) {
      starT = ti++;
      starN = ni;
    } else if (ti < tokens.size() && TokenMatches(tokens[ti], n[ni])) {
      ++ti;
      ++ni;
    } else if (starT != SIZE_MAX) {
      ti = starT + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == TMaskToken::Star) ++ti;
  return ti == tokens.size();
}

void WriteFileReplacing(const std::string& nativePath, const uint8_t* data, size_t size) {
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  std::unique_ptr<TFileStream> f;
  for (int attempt = 0; !f; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~kt%d-%u.tmp", int(::getpid()), counter++);
    tmp = nativePath + suffix;
    try {
      f = std::make_unique<TFileStream>(tmp, TFileAccess::CreateNew);
    } catch (const EStreamError&) {
      if (!IsExistingFile(tmp) || attempt > 100) throw;  // not a name clash
    }
  }
  try {
    if (size) f->WriteBuffer(data, int64_t(size));
    f->Flush();
    f.reset();
    if (::rename(tmp.c_str(), nativePath.c_str()) != 0) throw EStreamError("rename " + nativePath);
  } catch (...) {
    f.reset();
    ::unlink(tmp.c_str());
    throw;
  }
}

std::string StoreSaveFileEntry(const std::string& saveFile, const std::string& name, const std::vector<uint8_t>& bytes) {
  return StoreSaveFileEntries(saveFile, {{name, bytes}});
}

namespace {

// Moves a damaged save file to the first free name of "FILE.damaged", "FILE.damaged-2", ...
// beside it. Raises EStreamError when it cannot.
std::string SetDamagedSaveAside(const std::string& saveFile) {
  for (int k = 1; k < 1000; ++k) {
    const std::string aside = saveFile + ".damaged" + (k > 1 ? "-" + std::to_string(k) : std::string());
    std::error_code ec;
    if (std::filesystem::exists(aside, ec) || ec) continue;
    if (::rename(saveFile.c_str(), aside.c_str()) != 0) break;
    return aside;
  }
  throw EStreamError("the damaged save file could not be set aside: " + saveFile);
}

}  // namespace

std::string DamagedSaveSetAsideNote(const std::string& aside) {
  return "the save file was damaged: it is kept as " + aside + " and a new one was begun";
}

std::string StoreSaveFileEntries(const std::string& saveFile, const std::vector<TSaveFileEntry>& entries) {
  TVrFileCollection save;
  save.SetLooseFiles(false);
  std::string aside;
  // A save file that cannot be opened or read raises here, before anything is written; a
  // damaged one goes aside and a new one is begun.
  if (IsExistingFile(saveFile)) {
    try {
      save.LoadFromFile(saveFile);
    } catch (const EKestBadData&) {
      save.LoadFromFile("");
      aside = SetDamagedSaveAside(saveFile);
    }
  }
  // Every other entry is kept as it is: its stored bytes are copied from the old file into
  // the new one, which takes the old one's place only once it is whole.
  for (const TSaveFileEntry& n : entries) {
    save.DeleteEntry(n.name);
    TVrFile* e = save.AddMemoryEntry(n.name);
    if (!n.bytes.empty()) e->Data->WriteBuffer(n.bytes.data(), int64_t(n.bytes.size()));
  }
  save.SaveToFile(saveFile);
  return aside;
}

void RegisterFileFunctions(TSysFuncMan& f, TFileFuncEnv envIn) {
  struct TState {
    TFileFuncEnv env;
    // Folders the user chose in a chooser of this run (canonical native paths): files may
    // be extracted into them.
    std::vector<std::string> chosenFolders;
    void Note(const std::string& s) const {
      if (env.note) env.note(s);
    }
    bool ExistsOrAskDisc(const std::string& name) const {
      if (name.empty()) return false;
      return env.existsOrAskDisc ? env.existsOrAskDisc(name) : env.files->Exists(name);
    }
    void RememberFolder(const std::string& folder) {
      std::error_code ec;
      const fs::path p = fs::canonical(folder, ec);
      if (!ec && std::find(chosenFolders.begin(), chosenFolders.end(), p.string()) == chosenFolders.end())
        chosenFolders.push_back(p.string());
    }
    bool InChosenFolder(const std::string& path) const {
      for (const std::string& c : chosenFolders)
        if (InsideFolder(path, c)) return true;
      return false;
    }
    // A "save:" file is kept in the save file too; failures are noted (the memory file
    // holds the content for this run).
    void UpdateSaveFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
      if (!StartsNoCase(name, "save:") || !env.saveFileName) return;
      try {
        const std::string aside = StoreSaveFileEntry(env.saveFileName(), name, bytes);
        if (!aside.empty()) Note(DamagedSaveSetAsideNote(aside));
      } catch (const EKest& e) {
        Note("the save file could not keep " + Cp932ToUtf8(name) + ": " + Cp932ToUtf8(e.what()));
      }
    }
    std::optional<std::string> Choose(TFileDialogKind kind, const std::string& filter) {
      if (!env.dialogs) return std::nullopt;
      TFileDialogRequest r;
      r.kind = kind;
      r.filters = ParseFileFilter(filter);
      if (kind != TFileDialogKind::Folder) r.folder = env.desktopFolder;
      return env.dialogs->Choose(r);
    }
    // The folder ExtractFile writes into, from the script's text: inside the title's
    // folder, or inside a folder the user chose.
    std::optional<std::string> ScriptFolder(const std::string& text) const {
      const std::string native = NativePathOf(text);
      if (!native.empty() && native[0] == '/') {
        if (InChosenFolder(native)) return native;
        return std::nullopt;
      }
      const std::string& base = env.files->BaseFolder();
      if (base.empty()) return std::nullopt;
      if (text.empty()) return base;
      auto path = MapLooseFileForWrite(base, text);
      if (!path || !InsideFolder(*path, base)) return std::nullopt;
      return path;
    }
  };
  auto st = std::make_shared<TState>();
  st->env = std::move(envIn);
  TVrFileManager& files = *st->env.files;

  f.Register(F_FileExists, [&files](TSysFuncCall& c) {
    const std::string name = Str(c, 0);
    c.result.SetBool(!name.empty() && files.Exists(name));
  });

  // LoadTextFile (arr, name): the lines of a file. A line break at the very end gives no
  // empty last line, as StringToArray splits lines; so an empty file has no line (FALSE).
  f.Register(F_LoadTextFile, [st, &files](TSysFuncCall& c) {
    const std::string name = Str(c, 1);
    c.result.SetBool(false);
    if (!st->ExistsOrAskDisc(name)) return;
    TTpMemoryStream m;
    files.ReadFile(m, name);
    // One line past the most an array holds is enough to refuse the file as before.
    const std::vector<std::string> lines = strfn::SplitLines(
        std::string_view(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())), size_t(kMaxArrayElements) + 1);
    if (lines.empty()) return;
    TCustomParam& a = c.Arg(0);
    const int32_t n = int32_t(std::min<size_t>(lines.size(), size_t(INT32_MAX)));
    a.SetDims({n});
    for (int32_t i = 0; i < n; ++i) a.SetStrAt(i, lines[size_t(i)]);
    c.result.SetBool(true);
  });

  f.Register(F_CopyFile, [st, &files](TSysFuncCall& c) {
    const std::string source = Str(c, 0), dest = Str(c, 1);
    c.result.SetBool(false);
    if (!IsMemoryName(source)) return;
    TVrFile* from = files.FindEntry(source);
    if (!from) return;
    // The content first: the destination may be the source itself.
    TTpMemoryStream content;
    files.ReadFile(content, source);
    const std::vector<uint8_t> bytes = StreamBytes(content);
    TTpMemoryStream& to = MemoryEntry(files, dest);
    if (!bytes.empty()) to.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    to.SetPosition(0);
    st->UpdateSaveFile(dest, bytes);
    c.result.SetBool(true);
  });

  // ExtractFile (names, ask, folder).
  f.Register(F_ExtractFile, [st, &files](TSysFuncCall& c) {
    TFileFuncEnv& env = st->env;
    c.result.SetBool(false);
    std::string folder;
    if (Has(c, 2)) {
      auto d = st->ScriptFolder(Str(c, 2));
      if (!d) {
        st->Note("ExtractFile: the folder " + Cp932ToUtf8(Str(c, 2)) +
                 " is outside the title's folder and was not chosen by the user; nothing is extracted");
        return;
      }
      folder = *d;
    } else {
      auto d = st->Choose(TFileDialogKind::Folder, std::string());
      if (!d) return;
      folder = *d;
      st->RememberFolder(folder);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!IsFolder(folder)) return;
    bool ask = Has(c, 1) ? c.Arg(1).GetBool() : true;
    const std::vector<std::string> names = Elements(c.Arg(0));
    const TMsgButtons buttons = names.size() == 1 ? TMsgButtons::YesNo : TMsgButtons::YesNoCancelAll;
    bool noToAll = false;
    for (const std::string& text : names) {
      std::vector<std::string> entries;
      if (text.find('*') != std::string::npos || text.find('?') != std::string::npos) {
        const std::string mask = BareName(text);
        std::vector<std::string> listed;
        files.ListFolder(TVrFileManager::FolderOf(text), listed);
        for (const std::string& e : listed)
          if (MatchesMask(BareName(e), mask)) entries.push_back(e);
      } else {
        entries.push_back(text);
      }
      for (const std::string& entry : entries) {
        const std::string bare = Cp932ToUtf8(BareName(entry));
        if (!SafeBareName(bare)) continue;
        const std::string target = (fs::path(folder) / bare).string();
        if (!files.Exists(entry)) continue;
        if (!InsideFolder(target, folder)) continue;
        if (ask && IsExistingFile(target)) {
          if (noToAll) continue;
          const std::string caption = env.caption ? env.caption() : std::string();
          const int a = env.boxes ? env.boxes->Show(caption, FormatMessage(kOverwrite, Utf8ToCp932(target)), buttons,
                                                    TMsgIcon::Question)
                                  : IDNO;
          if (a == IDNO) continue;
          if (a == IDCANCEL) break;
          if (a == IDNOTOALL) {
            noToAll = true;
            continue;
          }
          if (a == IDYESTOALL) ask = false;
        }
        TTpMemoryStream m;
        files.ReadFile(m, entry);
        try {
          WriteFileReplacing(target, m.Memory(), size_t(m.Size()));
        } catch (const EKest& e) {
          st->Note("ExtractFile: " + target + " could not be written: " + Cp932ToUtf8(e.what()));
          continue;
        }
        files.Loose().Invalidate();  // the title may read what it extracted into its folder
        c.result.SetBool(true);
      }
    }
  });

  // SaveScreen (name, width, height, otherScreen, register).
  f.Register(F_SaveScreen, [st, &files](TSysFuncCall& c) {
    TFileFuncEnv& env = st->env;
    const std::string name = Str(c, 0);
    c.result.SetBool(false);
    if (!IsFolder(files.BaseFolder()) || FoldCase(ExtractFileExt(name)) != ".zar" || !env.objects) return;
    int32_t w = 0, h = 0;
    try {
      TKestBaseList& list = *env.objects;
      const int32_t W = list.Width(), H = list.Height();
      TZarnFrameList capture(0);
      TZarnFrame& frame = capture.AddFrame();
      frame.TransparentPixel = -1;
      frame.Image.SetSize(W, H, 24);
      TKestBase* screen = Has(c, 3) && c.Arg(3).GetBool() ? list.BackScreen() : list.ActiveScreen();
      screen->Draw();
      if (const TCustomDIBX* surface = screen->GetSurface()) {
        const TDIBSurface shown = surface->ToImage();
        frame.Image.CopyRect(0, 0, TRect{0, 0, W, H}, shown);
      }
      w = Has(c, 1) && c.Arg(1).GetInt() != 0 ? c.Arg(1).GetInt() : W;
      h = Has(c, 2) && c.Arg(2).GetInt() != 0 ? c.Arg(2).GetInt() : H;
      if (w <= 0 || h <= 0) return;
      if (w != W || h != H) frame.Image.Resize(w, h, true, CLR_NONE, true);
      TTpMemoryStream zarn;
      capture.SaveToStream(zarn, ZC_NONE, 70);
      const std::vector<uint8_t> bytes = StreamBytes(zarn);
      if (IsMemoryName(name)) {
        TTpMemoryStream& m = MemoryEntry(files, name);
        m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        m.SetPosition(0);
        st->UpdateSaveFile(name, bytes);
      } else {
        auto path = files.LooseWritePath(name);
        if (!path || !InsideFolder(*path, files.BaseFolder())) {
          st->Note("SaveScreen: " + Cp932ToUtf8(name) + " would leave the title's folder; nothing is written");
          return;
        }
        fs::create_directories(fs::path(*path).parent_path());
        WriteFileReplacing(*path, bytes.data(), bytes.size());
        files.Loose().Invalidate();
      }
      if (env.images) env.images->Drop(name);
      c.result.SetBool(true);
    } catch (const EKest& e) {
      // A capture that could not be made or written answers FALSE (and is noted).
      st->Note("SaveScreen: " + Cp932ToUtf8(name) + ": " + Cp932ToUtf8(e.what()));
      return;
    } catch (const std::bad_alloc&) {
      st->Note("SaveScreen: " + Cp932ToUtf8(name) + ": not enough memory for " + std::to_string(w) + " x " +
               std::to_string(h));
      return;
    }
    if (!Has(c, 4) || IsMemoryName(name)) return;
    const int32_t reg = c.Arg(4).GetInt();
    if (reg == 1) {
      files.AddExitDelete(name);
    } else if (reg == 2) {
      // Listed in install.dat's file list (once), which the uninstaller removes.
      const auto install = ResolveLooseFile(files.BaseFolder(), "install.dat");
      if (!install) return;
      try {
        TKestInstallSet set;
        {
          TFileStream in(*install, TFileAccess::Read);
          set.LoadFromStream(in);
        }
        for (const std::string& n : set.FileList)
          if (SameText(n, name)) return;
        set.FileList.push_back(name);
        TTpMemoryStream out;
        set.SaveToStream(out);
        WriteFileReplacing(*install, out.Memory(), size_t(out.Size()));
      } catch (const EKest& e) {
        st->Note("SaveScreen: install.dat could not list " + Cp932ToUtf8(name) + ": " + Cp932ToUtf8(e.what()));
      }
    }
  });

  // SetWallPaper (image, style): the picture (or the shown screen) written as a bitmap in
  // the player's own folder, then handed to the desktop.
  f.Register(F_SetWallPaper, [st](TSysFuncCall& c) {
    TFileFuncEnv& env = st->env;
    const std::string image = Str(c, 0);
    const int32_t style = c.Arg(1).GetInt();
    c.result.SetBool(false);
    if (!env.wallpaper || env.wallpaperFolder.empty()) return;
    const std::string path = (fs::path(env.wallpaperFolder) / "kestwall.bmp").string();
    try {
      std::error_code ec;
      fs::create_directories(env.wallpaperFolder, ec);
      if (!image.empty()) {
        if (!st->ExistsOrAskDisc(image) || !env.images) return;
        static const int owner = 0;
        TZarnItem* item = env.images->Acquire(&owner, image, false, false);
        const TZarnItemFrame* frame = item ? item->Frame(0) : nullptr;
        const bool written = frame && frame->Picture && frame->Picture->SaveToFile(path);
        env.images->ReleaseItem(item, &owner);
        if (!written) return;
      } else {
        const TCustomDIBX* shown = env.objects ? env.objects->ActiveScreen()->GetSurface() : nullptr;
        if (!shown || !shown->SaveToFile(path)) return;
      }
    } catch (const EKest& e) {
      st->Note("SetWallPaper: " + Cp932ToUtf8(image) + ": " + Cp932ToUtf8(e.what()));
      return;
    }
    const TWallpaperStyle s =
        style == 0 ? TWallpaperStyle::Centred : style == 1 ? TWallpaperStyle::Tiled : TWallpaperStyle::Stretched;
    c.result.SetBool(env.wallpaper->Set(path, s));
  });

  // OpenUrl (target): web and mail addresses only, opened by the desktop's own program.
  // It stores no result.
  f.Register(F_OpenUrl, [st](TSysFuncCall& c) {
    const std::string target = Str(c, 0);
    if (!st->env.shellOpen) return;
    if (!StartsNoCase(target, "http://") && !StartsNoCase(target, "https://") && !StartsNoCase(target, "mailto:"))
      return;
    for (unsigned char ch : target)
      if (ch < 0x20 || ch == 0x7F) return;  // no line breaks or controls in an address
    st->env.shellOpen->Open(Cp932ToUtf8(target));
  });

  auto chooseFile = [st](TFileDialogKind kind) {
    return [st, kind](TSysFuncCall& c) {
      const auto path = st->Choose(kind, Has(c, 1) ? Str(c, 1) : std::string());
      c.result.SetBool(path.has_value());
      if (path) c.Arg(0).SetStr(ScriptPathOf(*path));
    };
  };
  f.Register(F_SelectOpenFile, chooseFile(TFileDialogKind::Open));
  f.Register(F_SelectSaveFile, chooseFile(TFileDialogKind::Save));
  f.Register(F_SelectDirectory, [st](TSysFuncCall& c) {
    const auto path = st->Choose(TFileDialogKind::Folder, std::string());
    c.result.SetBool(path.has_value());
    if (!path) return;
    st->RememberFolder(*path);
    std::string s = ScriptPathOf(*path);
    if (s.empty() || s.back() != '\\') s += '\\';
    c.Arg(0).SetStr(s);
  });
}

}  // namespace kest

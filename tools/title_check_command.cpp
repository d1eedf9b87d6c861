// kesttool title check / title info: whether a title is complete (every page and motion
// file reads, every file and page it names is there), and what a title is made of.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/page.h"
#include "engine/project.h"
#include "gfx/frms.h"
#include "platform/user_folders.h"
#include "script/sysfuncs.h"
#include "text/tpwords.h"
#include "tools/kesttool.h"
#include "tools/title_files.h"
#include "vfs/streams.h"

namespace kest::tool {
namespace {

namespace fs = std::filesystem;

std::string U8(const std::string& cp932) { return Cp932ToUtf8(cp932); }

// Compares the last strlen(ext) bytes without regard to letter case, and only when the name is
// longer than the extension: "a.kmt" (5 bytes) matches ".kmt", while ".kmt" alone does not.
bool HasExt(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  return name.size() > n && SameText(std::string_view(name).substr(name.size() - n), ext);
}

// Properties whose text names a file of the title.
bool IsFileProperty(int32_t p) {
  // A linear search over a fixed list of property numbers; a property added here has its literal
  // text checked by Command as a file name.
  static const int32_t kFiles[] = {2,  54, 55, 56, 57, 58,  59,  60,  61, 62,
                                   69, 70, 83, 84, 106, 121, 122, 133};
  return std::find(std::begin(kFiles), std::end(kFiles), p) != std::end(kFiles);
}

// A file named by a literal; "CD_n" is a disc's audio track, not a file.
bool NamesFile(const std::string& s) { return !s.empty() && !(s.size() > 3 && s.compare(0, 3, "CD_") == 0); }

// Collects problems as message lines in the order they are found; Page caches each page it reads,
// File counts every name it checks, and the motion file names in motions are read later by Check.
struct TChecker {
  explicit TChecker(TTitleFiles& t) : title(t) {}
  TTitleFiles& title;
  std::vector<std::string> problems;
  std::set<std::string, NoCaseLess> motions;  // motion files named or held
  // checked counts names looked up in the title; computed counts names held by an expression
  // rather than a literal, which cannot be checked before the title runs.
  size_t checked = 0, computed = 0;
  // A null entry records a page that is missing or did not load, so it is neither read nor
  // reported a second time.
  std::map<std::string, std::unique_ptr<TPage>, NoCaseLess> pages;  // read pages (null: does not read)

  void Problem(const std::string& s) { problems.push_back(s); }

  // A page read once; damage is reported where it lies.
  TPage* Page(const std::string& name) {
    auto it = pages.find(name);
    if (it != pages.end()) return it->second.get();
    std::unique_ptr<TPage> page;
    // A missing page gets a null entry without a problem, because the missing name is reported by
    // the command that names it.
    if (title.Exists(name)) {
      TMemoryStream m;
      auto p = std::make_unique<TPage>(name);
      // Whatever the outcome, p is dropped unless it loaded; after a throw, p->Count() is the
      // index of the command that failed, since the commands before it were read.
      try {
        title.Files().ReadFile(m, name);
        switch (p->LoadFromStream(m)) {
          case TPage::TLoadResult::Loaded:
            // A page of 1000 bytes whose reading stops at byte 990 is kept, but it is reported as
            // having 10 bytes after the last command.
            if (m.Position() != m.Size())
              Problem(U8(name) + ": " + std::to_string(m.Size() - m.Position()) + " bytes after the last command");
            page = std::move(p);
            break;
          case TPage::TLoadResult::TooNew: Problem(U8(name) + ": page version above 115 (the player runs nothing of it)"); break;
          case TPage::TLoadResult::TooOld: Problem(U8(name) + ": page version below 103 (the player asks for a rebuild)"); break;
        }
      } catch (const EKest& e) {
        // The commands before the damage were read.
        Problem(U8(name) + ": command " + std::to_string(p->Count()) + " cannot be read (at byte " +
                std::to_string(m.Position()) + "): " + U8(e.what()));
      }
    }
    return pages.emplace(name, std::move(page)).first->second.get();
  }

  // Motion file names are recorded even when the file is missing; Motion skips those, so each
  // missing file is reported only once, here.
  void File(const std::string& from, const std::string& name) {
    if (!NamesFile(name)) return;
    ++checked;
    if (HasExt(name, ".kmt")) motions.insert(name);
    if (!title.Exists(name)) Problem(from + ": the file " + U8(name) + " is missing");
  }

  // Files named by system functions with literal arguments: tables and text files.
  void ExprFiles(const std::string& from, const TExpr& e) {
    if (!e.parser) return;
    for (const TOpeData& r : e.parser->Records()) {
      if (r.code != OP_CALL) continue;
      // The file name is the first operand of F_DBLoadTsvFile and the second operand of
      // F_LoadTextFile; other calls, and calls with too few operands, are skipped.
      const size_t arg = r.funcId == F_DBLoadTsvFile ? 0 : r.funcId == F_LoadTextFile ? 1 : SIZE_MAX;
      if (arg == SIZE_MAX || arg >= r.operands.size()) continue;
      const TCustomParam& o = *r.operands[arg];
      // A variable or an operand that is not a string cannot be checked, so it is only counted.
      if (o.AsVar() || o.GetKind() != PT_STR) ++computed;
      else File(from, o.GetStr());
    }
  }

  void Command(TPage& page, int32_t i) {
    TCommand& c = *page.At(i);
    const std::string at = U8(page.Name) + ":" + std::to_string(i) + " (" + c.Spec().name + ")";
    for (const TPageRef& r : PageRefsOf(c)) {
      ++checked;
      if (!title.Exists(r.page)) {
        Problem(at + ": " + r.where + " names the page " + U8(r.page) + ", which is missing");
        continue;
      }
      TPage* target = Page(r.page);
      // If the named page exists but did not read, target is null and the label is not checked;
      // Page has already reported the damage.
      if (target && !r.label.empty() && target->FindLabel(r.label) < 0)
        Problem(at + ": " + r.where + " names the label \"" + U8(r.label) + "\" of " + U8(r.page) + ", which has none");
    }
    // Jumps and calls land on a command of the page they name.
    if (c.Code() == CMD_JUMP || c.Code() == CMD_CALL) {
      // The page field is expected to be directly followed by the field holding the command index
      // (pf + 1).
      const size_t pf = c.Code() == CMD_JUMP ? size_t(fld::JUMP_PAGE) : size_t(fld::CALL_PAGE);
      const std::string& name = c.Fields[pf].str;
      // An empty page name lands on the command's own page; a missing page leaves target null, so
      // no index check is made.
      TPage* target = name.empty() ? &page : (title.Exists(name) ? Page(name) : nullptr);
      const int32_t index = c.Fields[pf + 1].num;
      // An index equal to Count is accepted: a page of 5 commands takes indexes 0 to 5, while 6 or
      // -1 is reported.
      if (target && (index < 0 || index > target->Count()))
        Problem(at + ": jumps to command " + std::to_string(index) + " of " + U8(target->Name) + ", which has " +
                std::to_string(target->Count()));
    }
    for (const TField& f : c.Fields) {
      if (!f.present) continue;
      if (f.kind == TFieldKind::Expr) ExprFiles(at, f.expr);
      for (const TExpr& e : f.list) ExprFiles(at, e);
      for (const auto& [p, e] : f.props) {
        ExprFiles(at, e);
        // Expressions of every property are scanned for file calls, but only file properties have
        // their literal text checked as a name; an empty expression is neither a name nor
        // computed.
        if (!IsFileProperty(p)) continue;
        std::string name;
        if (LiteralText(e, name)) File(at + " " + PropertyInfo(p)->name, name);
        else if (!e.Empty()) ++computed;
      }
    }
    int32_t p;
    std::string name;
    // The property number must itself be a literal; when the value is not literal text, it is
    // counted as computed even if it is empty.
    if (c.Code() == CMD_SETPROP && LiteralInt(c.Fields[fld::PROP_PROP].expr, p) && IsFileProperty(p)) {
      if (LiteralText(c.Fields[fld::PROP_VALUE].expr, name)) File(at + " " + PropertyInfo(p)->name, name);
      else ++computed;
    }
    // Pictures inside message text.
    if (c.Code() == CMD_TEXTINS && !c.Fields[0].str.empty()) {
      TTpWord w;
      const std::string& g = c.Fields[0].str;
      try {
        w.LoadGlyphs(reinterpret_cast<const uint8_t*>(g.data()), g.size());
      } catch (const EKest& e) {
        Problem(at + ": the glyph text cannot be read: " + U8(e.what()));
        return;
      }
      // Every image glyph in the message text names a file; a glyph text that does not read ends
      // this command's checks.
      for (int32_t k = 0; k < w.GlyphCount(); ++k)
        if (w.Glyph(k)->Kind == TWdKind::Img) File(at + " IMG", static_cast<const TWdImg*>(w.Glyph(k))->FileName);
    }
  }

  // A damaged motion file is reported, but the tracks that were read are still checked; names are
  // resolved against the motion file's own folder, and any ".kmt" name found this way joins
  // motions for Check's loop.
  void Motion(const std::string& name) {
    if (!title.Exists(name)) return;  // reported where it is named
    TMotionFile file;
    try {
      const std::vector<uint8_t> bytes = title.Read(name);
      const TMotionReadResult r = ReadMotionFile(bytes, file);
      if (!r.IsMotion) {
        Problem(U8(name) + ": not a motion file");
        return;
      }
      if (!r.Damage.empty()) Problem(U8(name) + ": damaged: " + r.Damage);
    } catch (const EKest& e) {
      Problem(U8(name) + ": cannot be read: " + U8(e.what()));
      return;
    }
    const std::string folder = FolderOf(name);
    for (size_t t = 0; t < file.Tracks.size(); ++t)
      if (NamesFile(file.Tracks[t].File))
        File(U8(name) + ": track " + std::to_string(t), ResolvePath(file.Tracks[t].File, folder));
  }
};

// Returns exit status 2 for wrong arguments, 1 when any problem is found, and 0 otherwise.
int Check(const std::vector<std::string>& a) {
  if (a.size() != 1) {
    std::fprintf(stderr, "usage: kesttool title check TITLE\n");
    return 2;
  }
  TTitleFiles title(a[0], true);
  TChecker ck(title);
  if (!title.Project()) {
    ck.Problem(std::string(TProject::kProjectFile) + ": " + title.ProjectError());
  } else {
    // Empty names are skipped; comparing the pointer against startPage picks the word used in the
    // message.
    for (const std::string* p : {&title.Project()->startPage, &title.Project()->exitPage}) {
      if (p->empty()) continue;
      ++ck.checked;
      if (!title.Exists(*p))
        ck.Problem(std::string(TProject::kProjectFile) + ": the " + (p == &title.Project()->startPage ? "start" : "exit") +
                   " page " + U8(*p) + " is missing");
    }
  }
  // The archive's entries: each lies inside it, inflates and matches its CRC.
  if (TVrFileCollection* c = title.Archive())
    for (int i = 0; i < c->Count(); ++i) {
      const TVrFile& e = *c->Item(i);
      // The terminator entry is not a file and is not checked.
      if (e.Name() == TVrFileCollection::kTerminator) continue;
      const std::string why = c->CheckEntry(e);
      if (!why.empty()) ck.Problem(fs::path(title.ArchivePath()).filename().string() + ": " + U8(e.Name()) + ": " + why);
    }
  const std::vector<std::string> order = title.PagesInOrder();
  size_t commands = 0;
  std::vector<std::string> done;
  for (size_t k = 0; k < order.size(); ++k) {
    // Command may read the pages it references through the same cache first, so each page is read
    // only once whatever the order; a page that does not read contributes no commands.
    TPage* page = ck.Page(order[k]);
    if (!page) continue;
    for (int32_t i = 0; i < page->Count(); ++i) ck.Command(*page, i);
    commands += size_t(page->Count());
  }
  // Every motion file the title holds is added, so unreferenced motion files are checked too.
  for (const std::string& n : title.AllNames())
    if (HasExt(n, ".kmt")) ck.motions.insert(n);
  // Motion files may name motion files: each is read once.
  std::set<std::string, NoCaseLess> read;
  // Iterates over a copy because Motion may add names to ck.motions: if a.kmt names b.kmt, pass 1
  // reads a and adds b, pass 2 reads b, and pass 3 finds nothing new and stops.
  for (bool more = true; more;) {
    more = false;
    const std::set<std::string, NoCaseLess> now = ck.motions;
    for (const std::string& m : now)
      if (read.insert(m).second) ck.Motion(m), more = true;
  }
  for (const std::string& p : ck.problems) std::printf("%s\n", p.c_str());
  // The motion file count includes files that are named but missing.
  std::printf("%zu pages, %zu commands, %zu motion files; %zu names checked, %zu computed while the title runs "
              "(not checked); %zu problems\n",
              order.size(), commands, ck.motions.size(), ck.checked, ck.computed, ck.problems.size());
  return ck.problems.empty() ? 0 : 1;
}

// --- info ---

int Info(const std::vector<std::string>& a) {
  if (a.size() != 1) {
    std::fprintf(stderr, "usage: kesttool title info TITLE\n");
    return 2;
  }
  TTitleFiles title(a[0], true);
  const char* form = title.Form() == TTitleFiles::TForm::Folder    ? "a title folder"
                     : title.Form() == TTitleFiles::TForm::Archive ? "a title's archive"
                                                                   : "a player with its title appended";
  std::printf("title file:   %s (%s)\n", a[0].c_str(), form);
  const TProjectSetting* p = title.Project();
  if (!p) {
    std::printf("project:      %s\n", title.ProjectError().c_str());
  } else {
    std::printf("title:        %s\n", U8(p->title).c_str());
    std::printf("project file: version %d\n", p->version);
    std::printf("screen:       %d x %d", p->width, p->height);
    // The full screen size is shown only when either of its dimensions is nonzero.
    if (p->fullWidth || p->fullHeight) std::printf(" (full screen %d x %d)", p->fullWidth, p->fullHeight);
    std::printf("\nstart page:   %s\n", U8(p->startPage).c_str());
    if (!p->exitPage.empty()) std::printf("exit page:    %s\n", U8(p->exitPage).c_str());
    if (!p->registryKey.empty()) std::printf("registry key: %s\n", U8(p->registryKey).c_str());
    std::printf("sound types:  %s\n", U8(p->soundExts).c_str());
    std::printf("status kept:  %s\n", p->storeStatus ? "yes" : "no");
    std::printf("variables:    %zu declared by the project\n", p->vars.size());
    if (!p->folderDiscs.items.empty()) std::printf("discs:        %zu folders on discs\n", p->folderDiscs.items.size());
  }
  if (TVrFileCollection* c = title.Archive()) {
    int64_t stored = 0;
    int entries = 0;
    // Sums the stored sizes of real entries, skipping the terminator; the archive's size on disk
    // is added only when it can be read.
    for (int i = 0; i < c->Count(); ++i) {
      const TVrFile& e = *c->Item(i);
      if (e.Name() == TVrFileCollection::kTerminator) continue;
      ++entries;
      stored += e.Size;
    }
    std::error_code ec;
    const auto size = fs::file_size(title.ArchivePath(), ec);
    std::printf("archive:      %s, version %d, %d files, %lld bytes stored", title.ArchivePath().c_str(), c->Version(),
                entries, (long long)stored);
    if (!ec) std::printf(" (the file: %lld bytes)", (long long)size);
    std::printf("\n");
  } else {
    std::printf("archive:      none\n");
  }
  if (title.Form() == TTitleFiles::TForm::Folder) {
    int64_t bytes = 0;
    size_t files = 0;
    std::error_code ec;
    // The walk stops at the first error; the archive file is left out when it lies inside the
    // folder, and nothing is left out when ArchivePath is empty.
    for (auto it = fs::recursive_directory_iterator(title.Folder(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec) && !(title.ArchivePath().size() && fs::equivalent(it->path(), title.ArchivePath(), ec))) {
        ++files;
        bytes += int64_t(it->file_size(ec));
      }
    std::printf("loose files:  %zu, %lld bytes\n", files, (long long)bytes);
  }
  // Pages and their commands by kind.
  const std::vector<std::string> pages = title.PagesInOrder();
  std::map<std::string, size_t> kinds;
  size_t commands = 0, unreadable = 0;
  for (const std::string& n : pages) {
    try {
      const auto page = title.LoadPage(n);
      // Pages that do not read are counted separately; their commands are not included in the
      // totals.
      for (const auto& c : page->Commands) ++kinds[c->Spec().name];
      commands += size_t(page->Count());
    } catch (const EKest&) {
      ++unreadable;
    }
  }
  std::printf("pages:        %zu (%zu commands", pages.size(), commands);
  if (unreadable) std::printf("; %zu pages do not read: see kesttool title check", unreadable);
  std::printf(")\n");
  std::vector<std::pair<std::string, size_t>> byCount(kinds.begin(), kinds.end());
  // Sorts by count, largest first; because the sort is stable, kinds with equal counts keep the
  // alphabetical order of the map.
  std::stable_sort(byCount.begin(), byCount.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  for (const auto& [name, n] : byCount) std::printf("  %-14s %zu\n", name.c_str(), n);
  // Where the player keeps the title's saves.
  std::error_code ec;
  // The folder searched for saves is the title folder itself, or else the folder containing the
  // archive or player file.
  const fs::path folder = title.Form() == TTitleFiles::TForm::Folder ? fs::absolute(title.Folder(), ec)
                                                                     : fs::absolute(title.Path(), ec).parent_path();
  TXdgFolders xdg;
  // Trailing slashes are removed so that prefix tests compare like with like; a lone "/" is kept.
  std::string folderText = folder.lexically_normal().string();
  while (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
  bool system = false;
  // A prefix matches the folder exactly, or when it is followed by '/': "/usr" matches
  // "/usr/share" but not "/usrlocal".
  for (const std::string& prefix : TProject::SystemPrefixes())
    system = system || folderText == prefix ||
             (folderText.size() > prefix.size() && folderText.compare(0, prefix.size(), prefix) == 0 &&
              folderText[prefix.size()] == '/');
  // Saves go beside the title only when its folder is outside the system prefixes and writable;
  // otherwise they go under the data folder, named after the title, or after the default title
  // when there is no project.
  if (!system && xdg.IsWritable(folderText))
    std::printf("save file:    %s/save.dat (the title's folder can be written)\n", folderText.c_str());
  else
    std::printf("save file:    %s/kestplay/%s/save.dat\n", xdg.Data().c_str(),
                U8(SafeTitleFolderName(p ? p->title : std::string(projtext::kDefaultTitle))).c_str());
  return 0;
}

// Registers the subcommands with their usage text; each handler receives only the arguments that
// follow the subcommand.
const RegisterCommand kCheck({"title", "check",
                              "kesttool title check TITLE          every page, motion file and named file is there; "
                              "exit status 0 only then",
                              Check});
const RegisterCommand kInfo({"title", "info",
                             "kesttool title info TITLE           settings, archives, pages, commands by kind, save file",
                             Info});

}  // namespace
}  // namespace kest::tool

// kesttool title build: a runnable title from its readable source folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/project.h"
#include "engine/projfile.h"
#include "engine/titlesource.h"
#include "tools/kesttool.h"
#include "tools/map_listing.h"
#include "vfs/bigstreams.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vrfiles.h"

namespace kest::tool {
namespace {

namespace fs = std::filesystem;

// The settings file at the top of the source folder; BuildFiles turns it into the project setting
// and never copies it into the title as a file of its own.
constexpr const char* kIni = "title.ini";

// One file of the built title: its title name and the bytes that go into the folder, the archive
// or the player.
struct TOutFile {
  std::string name;  // CP932, "\" between folders
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Messages are passed in CP932, so the UTF-8 path is converted before throwing.
  if (!in) throw EKest(Utf8ToCp932("cannot read " + p.string()));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Lower(std::string s) {
  // std::tolower works byte by byte, so this suits ASCII extensions, not multibyte names.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name of a source file in the title: its path below the source folder, in CP932 with
// "\" between folders.
std::string TitleName(const fs::path& rel) {
  const std::string utf8 = rel.generic_string();
  const std::string cp = Utf8ToCp932(utf8);
  // If converting back does not give the same UTF-8, some character was lost in CP932 and the file
  // could not be named in the title.
  if (Cp932ToUtf8(cp) != utf8) throw EKest(Utf8ToCp932("the file name " + utf8 + " has no Shift-JIS form"));
  std::string name;
  for (char c : cp) name += c == '/' ? '\\' : c;  // "/" never occurs inside a CP932 pair
  return name;
}

// A page source: *.kas, or a *.txt listing as `kesttool page dis` writes it.
bool IsPageSource(const fs::path& p, const std::vector<uint8_t>& bytes) {
  const std::string ext = Lower(p.extension().string());
  if (ext == ".kas") return true;
  // Only the first bytes decide, so a .txt file counts as a page listing when it starts with
  // exactly this text; case and leading spaces matter.
  static const std::string kListing = "; kest page";
  return ext == ".txt" && bytes.size() >= kListing.size() &&
         std::equal(kListing.begin(), kListing.end(), bytes.begin());
}

// Serialises an assembled page into the .ksb bytes stored in the title.
std::vector<uint8_t> PageBytes(const TPage& page) {
  TMemoryStream m;
  page.SaveToStream(m);
  return m.TakeBytes();
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // close() flushes, so checking the stream afterwards also catches errors that only show when the
  // buffered bytes are written.
  out.close();
  if (!out) throw EKest(Utf8ToCp932("cannot write " + p.string()));
}

// The reverse of TitleName for a loose folder. The "\" replacement runs on UTF-8, where every byte
// of a multibyte character is 0x80 or above, so only real separators change.
fs::path NativePath(const fs::path& root, const std::string& cp932Name) {
  std::string utf8 = Cp932ToUtf8(cp932Name);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return root / utf8;
}

std::string SelfFolder() {
  std::error_code ec;
  // The folder of the running program, used to find the default player; "." when the link cannot
  // be read.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// Every file of the title, in name order.
std::vector<TOutFile> BuildFiles(const fs::path& src) {
  const fs::path ini = src / kIni;
  if (!fs::is_regular_file(ini)) throw EKest(Utf8ToCp932(src.string() + " has no " + kIni));
  const std::vector<uint8_t> iniBytes = ReadBytes(ini);
  const TProjectSetting setting = ReadTitleIni(std::string(iniBytes.begin(), iniBytes.end()));

  std::vector<TSourcePage> pages;
  std::vector<TOutFile> files;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
    // Hidden files and folders (version control, editors) are not part of the title.
    if (it->path().filename().string().rfind('.', 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  // Directory order is unspecified; sorting fixes the order in which files are read and errors are
  // met.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    const fs::path rel = fs::relative(p, src);
    // Only the top-level title.ini is skipped; a file of that name in a subfolder is copied like
    // any other.
    if (rel == kIni) continue;
    std::vector<uint8_t> bytes = ReadBytes(p);
    if (IsPageSource(p, bytes)) {
      fs::path out = rel;
      out.replace_extension(".ksb");
      // Page sources are only collected here, because assembling them needs the labels of other
      // pages; scenes/intro.kas becomes "scenes\intro.ksb".
      pages.push_back({TitleName(out), std::string(bytes.begin(), bytes.end()), rel.generic_string()});
    } else if (Lower(p.extension().string()) == ".txt" && IsMapListing(bytes)) {
      // A map file in its text form: NAME.map.txt becomes NAME.map.
      fs::path out = rel;
      // With no argument, replace_extension drops ".txt", so "town.map.txt" becomes "town.map".
      out.replace_extension();
      TMemoryStream m;
      try {
        ParseMapListing(std::string(bytes.begin(), bytes.end())).Save(m);
      } catch (const EKest& e) {
        // Prefixes the error with the file that failed to parse.
        throw EKest(Utf8ToCp932(rel.generic_string() + ", ") + e.what());
      }
      files.push_back({TitleName(out), m.TakeBytes()});
    } else {
      files.push_back({TitleName(rel), std::move(bytes)});
    }
  }
  // Labels of pages that come ready made.
  std::map<std::string, std::unique_ptr<TPage>, NoCaseLess> ready;
  for (const TOutFile& f : files) {
    // Only files whose last four characters are ".ksb", in any case, are loaded as ready-made
    // pages.
    if (f.name.size() < 4 || Lower(f.name.substr(f.name.size() - 4)) != ".ksb") continue;
    auto page = std::make_unique<TPage>(f.name);
    try {
      TMemoryStream m;
      if (!f.bytes.empty()) m.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
      m.SetPosition(0);
      page->LoadFromStream(m);
      ready.emplace(f.name, std::move(page));
    } catch (const EKest&) {
      // A damaged ready-made page is copied as it is; its labels cannot be named.
    }
  }
  // Resolves a label in another page for AssembleTitlePages, looking only at ready-made pages;
  // naming a page not among them throws.
  auto others = [&](const std::string& page, const std::string& label) -> int32_t {
    auto it = ready.find(page);
    if (it == ready.end()) throw EKest(Utf8ToCp932("there is no page " + Cp932ToUtf8(page) + " in the title"));
    return it->second->FindLabel(label);
  };
  std::vector<std::unique_ptr<TPage>> built = AssembleTitlePages(pages, others);
  // Each built page is paired with the source at the same index and gets that source's .ksb name.
  for (size_t i = 0; i < built.size(); ++i) files.push_back({pages[i].name, PageBytes(*built[i])});

  TMemoryStream kpb;
  setting.SaveToStream(kpb);
  // The project file is always added; a source file of the same name is rejected by the duplicate
  // check at the end.
  files.push_back({TProject::kProjectFile, kpb.TakeBytes()});

  // The installer's record: a title run from beside the player looks for it.
  bool hasInstall = false;
  // An install.dat from the source is kept as it is; otherwise one is made from the title with
  // DataInstalled set.
  for (const TOutFile& f : files) hasInstall = hasInstall || SameText(f.name, "install.dat");
  if (!hasInstall) {
    TKestInstallSet set;
    set.Title = setting.title;
    set.DataInstalled = true;
    TMemoryStream m;
    set.SaveToStream(m);
    files.push_back({"install.dat", m.TakeBytes()});
  }

  // Names compare without case in the title: files that differ only in case would hide
  // each other.
  std::sort(files.begin(), files.end(), [](const TOutFile& a, const TOutFile& b) {
    const int c = CompareText(a.name, b.name);
    // Byte order breaks ties so that the sort stays strict; names equal apart from case end up
    // next to each other, so "a.txt" and "A.txt" make the check below throw.
    return c != 0 ? c < 0 : a.name < b.name;
  });
  for (size_t i = 1; i < files.size(); ++i)
    if (SameText(files[i - 1].name, files[i].name))
      throw EKest("two files of the title would be named " + files[i - 1].name + " and " + files[i].name);
  return files;
}

void WriteArchive(TStream& out, std::vector<TOutFile>& files) {
  TVrFileCollection c;
  c.SetLooseFiles(false);
  for (TOutFile& f : files) {
    TVrFile* e = c.AddMemoryEntry(f.name);
    if (!f.bytes.empty()) e->Data->WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
    // Each entry's stream is rewound after filling so that its content is saved from the start.
    e->Data->SetPosition(0);
    e->CrcOfContent = true;
  }
  c.SaveToStream(out);
}

// Options may appear anywhere and --player implies --exe. Returns -1 when there are not exactly
// two positional arguments, so Run prints the usage.
int Build(const std::vector<std::string>& args) {
  bool pack = false, exe = false;
  std::string player;
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pack") pack = true;
    else if (args[i] == "--exe") exe = true;
    else if (args[i] == "--player") {
      if (i + 1 >= args.size()) throw EKest("kesttool title build: --player needs a file");
      player = args[++i];
      exe = true;
    } else if (args[i].rfind("--", 0) == 0) {
      throw EKest("kesttool title build: unknown option " + args[i]);
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return -1;
  if (pack && exe) throw EKest("kesttool title build: --pack and --exe exclude each other");
  const fs::path src = pos[0], out = pos[1];
  if (!fs::is_directory(src)) throw EKest(Utf8ToCp932("not a folder: " + src.string()));
  std::error_code ec;
  // weakly_canonical works even when the output folder does not exist yet. The trailing "/" stops
  // "/a/tit" from counting as a prefix of "/a/title", while "/a/title/out" under "/a/title" is
  // rejected.
  const fs::path srcAbs = fs::weakly_canonical(src, ec), outAbs = fs::weakly_canonical(out, ec);
  const std::string s = srcAbs.string() + "/", o = outAbs.string() + "/";
  if (o.compare(0, s.size(), s) == 0 || s.compare(0, o.size(), o) == 0)
    throw EKest("kesttool title build: the output folder and the source folder must lie apart");

  // All files are built before anything is written, so a source error leaves the output folder
  // untouched.
  std::vector<TOutFile> files = BuildFiles(src);
  fs::create_directories(out);
  if (pack) {
    TTpBigFileStream f((out / "game.dat").string(), TTpBigFileStream::kModeCreate);
    WriteArchive(f, files);
    f.Flush();
  } else if (exe) {
    if (player.empty()) player = SelfFolder() + "/kestplay";
    TMemoryStream bin;
    bin.LoadFromFile(player);
    // The trailer stores the archive start as an int32, so the player's size must fit in one.
    if (bin.Size() > INT32_MAX) throw EKest("kesttool title build: the player is too large for the archive trailer");
    const fs::path target = out / fs::path(player).filename();
    {
      TFileStream f(target.string(), TFileAccess::Create);
      bin.SaveToStream(f);
      // The archive starts right after the player bytes; this offset goes into the trailer that
      // TTitleFiles reads back six bytes from the end.
      const int32_t start = int32_t(f.Position());
      WriteArchive(f, files);
      WriteInt(f, start);
      f.WriteBuffer("kt", 2);
      f.Flush();
    }
    ::chmod(target.c_str(), 0755);
  } else {
    // The plain form: each file written under its native path in the output folder.
    for (const TOutFile& f : files) WriteFile(NativePath(out, f.name), f.bytes);
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "build") {
    // Any other subcommand, or a build with the wrong number of arguments, falls through to the
    // usage text and exit code 2.
    const int r = Build(std::vector<std::string>(args.begin() + 1, args.end()));
    if (r >= 0) return r;
  }
  std::fprintf(stderr,
               "usage: kesttool title build SRC OUT [--pack | --exe [--player PLAYER]]\n"
               "       kesttool title check TITLE | kesttool title info TITLE\n");
  return 2;
}

// Registers the "title" family with its help text and Run as its handler.
const RegisterFamily reg({"title",
                          "kesttool title build SRC OUT [--pack | --exe [--player P]]\n"
                          "                                    a title folder from its source (docs/title-source.md)",
                          Run});

}  // namespace
}  // namespace kest::tool

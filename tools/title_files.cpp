/*
 * Opens a title in one of three forms (a folder, optionally holding game.dat; a lone archive; or a
 * player with the archive appended and a six-byte trailer) and reads its files through one
 * TVrFileManager that also sees loose files in the folder. The constructor fixes the form, the
 * archive and the project setting, and every later call relies on them. AllNames and PagesInOrder
 * list the title, and LoadPage reads one page. WriteChanged writes a copy in the same form with
 * the changed files substituted. The free functions find page references and literals in commands
 * and compiled expression bytes, patch a string literal in those bytes, and convert UTF-8 to CP932
 * strictly.
 */
#include "tools/title_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>

#include "engine/callman.h"
#include "engine/project.h"
#include "script/sysfuncs.h"
#include "vfs/bigstreams.h"
#include "vfs/paths.h"
#include "vfs/streams.h"

namespace kest::tool {

namespace fs = std::filesystem;

namespace {

// The trailer is an int32 start offset followed by "kt", so a file shorter than six bytes cannot
// carry one; any read error counts as no trailer.
bool EndsWithTrailer(const std::string& path) {
  try {
    TFileStream f(path, TFileAccess::Read);
    if (f.Size() < 6) return false;
    char t[2];
    f.SetPosition(f.Size() - 2);
    f.ReadBuffer(t, 2);
    return t[0] == 'k' && t[1] == 't';
  } catch (const EKest&) {
    return false;
  }
}

std::string U8(const std::string& cp932) { return Cp932ToUtf8(cp932); }

// A path below the title folder as the title names it: CP932, "\" between folders. A name
// stored on disk in Shift-JIS is taken as it stands.
std::string TitleNameOf(const fs::path& rel) {
  const std::string raw = rel.generic_string();
  const std::string cp = Utf8ToCp932(raw);
  // A name that survives the round trip is taken in CP932; otherwise its raw bytes are kept, so a
  // name already stored in Shift-JIS on disk passes through unconverted.
  std::string name = Cp932ToUtf8(cp) == raw ? cp : raw;
  // Stepping by whole characters means only a "/" at the start of a character is turned into "\".
  for (size_t i = 0; i < name.size(); i += CharLen(name, i))
    if (name[i] == '/') name[i] = '\\';
  return name;
}

bool HasExt(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  // The name must be longer than the extension, so a bare ".ksb" does not count; the comparison
  // ignores case.
  return name.size() > n && SameText(std::string_view(name).substr(name.size() - n), ext);
}

void WriteNative(const fs::path& p, const std::vector<uint8_t>& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  TFileStream f(p.string(), TFileAccess::Create);
  if (!bytes.empty()) f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  f.Flush();
}

}  // namespace

// With withLooseBeside, the folder holding an archive or player becomes the base folder, so loose
// files lying beside it are read as part of the title.
TTitleFiles::TTitleFiles(const std::string& path, bool withLooseBeside) : path_(path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    form_ = TForm::Folder;
    folder_ = path;
    if (auto game = ResolveLooseFile(folder_, "game.dat")) archivePath_ = *game;
  } else if (fs::is_regular_file(path, ec)) {
    form_ = EndsWithTrailer(path) ? TForm::Appended : TForm::Archive;
    archivePath_ = path;
    if (withLooseBeside) {
      const fs::path parent = fs::absolute(path, ec).parent_path();
      folder_ = parent.string();
    }
  } else {
    throw EKest(Utf8ToCp932("no title at " + path + " (a title folder, a title's archive or a player with its title)"));
  }
  files_ = std::make_unique<TVrFileManager>();
  files_->AddArchive("");
  if (!folder_.empty()) files_->SetBaseFolder(folder_);
  if (!archivePath_.empty()) {
    // A negative index means the archive could not be added, and archive_ stays null so the check
    // below throws.
    const int i = form_ == TForm::Appended ? files_->AddAppendedArchive(archivePath_) : files_->AddArchive(archivePath_);
    archive_ = i >= 0 ? files_->Collection(i) : nullptr;
    if (!archive_) throw EKest(Utf8ToCp932("cannot open the archive " + archivePath_));
  }
  if (form_ == TForm::Appended) {
    TFileStream f(archivePath_, TFileAccess::Read);
    // The start offset is the int32 just before the closing "kt", six bytes from the end.
    f.SetPosition(f.Size() - 6);
    appendedStart_ = ReadInt(f);
  }
  // A missing or unreadable project file does not stop construction: project_ stays null and the
  // reason is kept in projectError_ for callers to report.
  if (files_->Exists(TProject::kProjectFile)) {
    try {
      TMemoryStream m;
      files_->ReadFile(m, TProject::kProjectFile);
      auto p = std::make_unique<TProjectSetting>();
      p->LoadFromStream(m);
      project_ = std::move(p);
    } catch (const EKest& e) {
      projectError_ = U8(e.what());
    }
  } else {
    projectError_ = std::string("there is no ") + TProject::kProjectFile;
  }
}

// Returns the whole content of the file as the manager resolves the name, loose or archived.
std::vector<uint8_t> TTitleFiles::Read(const std::string& name) {
  TMemoryStream m;
  files_->ReadFile(m, name);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

bool TTitleFiles::IsLoose(const std::string& name) {
  return !folder_.empty() && ResolveLooseFile(folder_, name).has_value();
}

// Folder files and archive entries go into one case-insensitive set, so a name found in both
// appears once and the result comes out in case-insensitive order. The folder is walked only for
// the Folder form, the archive file itself is left out, and an iteration error ends the walk
// without throwing.
std::vector<std::string> TTitleFiles::AllNames() {
  std::set<std::string, NoCaseLess> names;
  if (form_ == TForm::Folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      if (!archivePath_.empty() && fs::equivalent(it->path(), archivePath_, ec)) continue;
      names.insert(TitleNameOf(fs::relative(it->path(), folder_, ec)));
    }
  }
  if (archive_)
    for (int i = 0; i < archive_->Count(); ++i) {
      const std::string& n = archive_->Item(i)->Name();
      if (n != TVrFileCollection::kTerminator) names.insert(n);
    }
  return std::vector<std::string>(names.begin(), names.end());
}

std::unique_ptr<TPage> TTitleFiles::LoadPage(const std::string& name) {
  TMemoryStream m;
  files_->ReadFile(m, name);
  auto page = std::make_unique<TPage>(name);
  switch (page->LoadFromStream(m)) {
    case TPage::TLoadResult::Loaded: break;
    // Pages outside the version range are reported as errors here; the messages say how the player
    // treats them.
    case TPage::TLoadResult::TooNew: throw EKest("page version above 115: the player reads it as an empty page");
    case TPage::TLoadResult::TooOld: throw EKest("page version below 103: the player asks for a rebuild");
  }
  return page;
}

// Breadth-first from the start and exit pages, then each page not yet reached starts a new walk in
// name order. Example: start page A names B and C, and B names D; the order begins A, B, C, D, and
// an unreferenced page E follows with whatever it reaches.
std::vector<std::string> TTitleFiles::PagesInOrder() {
  const std::vector<std::string> all = AllNames();
  std::map<std::string, std::string, NoCaseLess> pages;  // folded lookups, names as stored
  for (const std::string& n : all)
    if (HasExt(n, ".ksb")) pages.emplace(n, n);
  std::vector<std::string> order;
  std::set<std::string, NoCaseLess> seen;
  std::deque<std::string> queue;
  auto visit = [&](const std::string& name) {
    // seen and pages both fold case, so a reference written in another case than the stored name
    // still finds the page, and the stored spelling is what goes into the order.
    if (name.empty() || seen.count(name)) return;
    auto it = pages.find(name);
    if (it == pages.end()) return;  // not a page of the title
    seen.insert(name);
    queue.push_back(it->second);
  };
  if (project_) {
    visit(project_->startPage);
    visit(project_->exitPage);
  }
  auto drain = [&] {
    while (!queue.empty()) {
      const std::string name = queue.front();
      queue.pop_front();
      order.push_back(name);
      try {
        const auto page = LoadPage(name);
        for (const auto& c : page->Commands)
          for (const TPageRef& r : PageRefsOf(*c)) visit(r.page);
      } catch (const EKest&) {
        // A page that does not read names nothing.
      }
    }
  };
  drain();
  for (const auto& [key, name] : pages) {
    visit(name);
    drain();
  }
  return order;
}

// Changed files must already exist in the title: in a folder a loose file is rewritten as a file,
// anything else must be an archive entry, and an unknown name throws, so nothing new is ever
// added.
void TTitleFiles::WriteChanged(const std::string& out,
                               const std::map<std::string, std::vector<uint8_t>, NoCaseLess>& changed) {
  std::error_code ec;
  const fs::path outAbs = fs::weakly_canonical(out, ec), inAbs = fs::weakly_canonical(path_, ec);
  if (outAbs == inAbs) throw EKest("the output would overwrite the title");
  if (form_ == TForm::Folder) {
    const std::string s = inAbs.string() + "/", o = outAbs.string() + "/";
    if (o.compare(0, s.size(), s) == 0 || s.compare(0, o.size(), o) == 0)
      throw EKest("the output folder and the title folder must lie apart");
  }
  // The archive with the changed entries in place of the stored ones.
  std::map<std::string, std::vector<uint8_t>, NoCaseLess> intoArchive;
  std::vector<std::pair<fs::path, const std::vector<uint8_t>*>> loose;
  for (const auto& [name, bytes] : changed) {
    if (form_ == TForm::Folder) {
      // A loose file wins over an archive entry of the same name, matching which one the manager
      // reads.
      if (auto p = ResolveLooseFile(folder_, name)) {
        loose.emplace_back(fs::relative(*p, folder_, ec), &bytes);
        continue;
      }
    }
    if (!archive_ || !archive_->FindEntry(name)) throw EKest("the title holds no file " + name);
    intoArchive.emplace(name, bytes);
  }
  // The archive is loaded again from disk instead of reusing archive_, the changed entries get
  // fresh memory streams, and it is saved in its own version. FindEntry cannot return null here,
  // because every name in intoArchive passed the same lookup above.
  auto writeArchive = [&](TStream& s) {
    TVrFileCollection c;
    if (form_ == TForm::Appended) c.LoadAppended(archivePath_);
    else c.LoadFromFile(archivePath_);
    c.SetLooseFiles(false);
    for (const auto& [name, bytes] : intoArchive) {
      TVrFile* e = c.FindEntry(name);
      e->Data = std::make_unique<TTpMemoryStream>();
      if (!bytes.empty()) e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
      e->Data->SetPosition(0);
    }
    c.SaveToStream(s, c.Version());
  };
  if (form_ == TForm::Folder) {
    fs::create_directories(out);
    // The whole folder is copied first; the changed loose files then overwrite their copies, and
    // the archive is rewritten at the same relative path instead of being copied.
    for (auto it = fs::recursive_directory_iterator(folder_); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path rel = fs::relative(it->path(), folder_);
      if (it->is_directory()) {
        fs::create_directories(fs::path(out) / rel);
        continue;
      }
      if (!it->is_regular_file()) continue;
      if (!archivePath_.empty() && fs::equivalent(it->path(), archivePath_, ec)) continue;
      fs::copy_file(it->path(), fs::path(out) / rel, fs::copy_options::overwrite_existing);
    }
    for (const auto& [rel, bytes] : loose) WriteNative(fs::path(out) / rel, *bytes);
    if (archive_) {
      TTpBigFileStream f((fs::path(out) / fs::relative(archivePath_, folder_)).string(), TTpBigFileStream::kModeCreate);
      writeArchive(f);
      f.Flush();
    }
    return;
  }
  if (form_ == TForm::Archive) {
    TTpBigFileStream f(out, TTpBigFileStream::kModeCreate);
    writeArchive(f);
    f.Flush();
    return;
  }
  // A player with its title: the program as it is, the archive, then where the archive
  // starts and "kt".
  {
    TFileStream src(archivePath_, TFileAccess::Read);
    // The start must lie between 0 and the last six bytes, or the program part cannot be cut off
    // before the trailer.
    if (appendedStart_ < 0 || appendedStart_ > src.Size() - 6) throw EKest("the archive trailer of the player is damaged");
    // The player program is the first appendedStart_ bytes and is copied unchanged, so the old
    // start offset is still right for the new trailer.
    std::vector<uint8_t> program(static_cast<size_t>(appendedStart_));
    if (!program.empty()) src.ReadBuffer(program.data(), int64_t(program.size()));
    TFileStream f(out, TFileAccess::Create);
    if (!program.empty()) f.WriteBuffer(program.data(), int64_t(program.size()));
    writeArchive(f);
    WriteInt(f, int32_t(appendedStart_));
    f.WriteBuffer("kt", 2);
    f.Flush();
  }
  struct stat st;
  // The permission bits of the source player are copied so that the output stays executable.
  if (::stat(archivePath_.c_str(), &st) == 0) ::chmod(out.c_str(), st.st_mode & 07777);
}

// --- references and literals --------------------------------------------------------------

bool LiteralText(const TExpr& e, std::string& text) {
  // A string literal compiles into a temporary and the result taken from it:
  // "____0 = "text"", "____arg = ____0" (one record when it is assigned directly).
  if (!e.parser || e.parser->Records().empty() || e.parser->Records().size() > 2) return false;
  const auto& rs = e.parser->Records();
  const TOpeData& r = rs[0];
  // The first record must assign a constant string, not a variable, to a temporary; with two
  // records the second must copy that temporary into ____arg.
  if (r.code != OP_ASSIGN || r.operands.size() != 1 || r.operands[0]->AsVar() || r.operands[0]->GetKind() != PT_STR)
    return false;
  if (rs.size() == 2) {
    const TOpeData& last = rs[1];
    const TParamVar* v = last.operands.size() == 1 ? last.operands[0]->AsVar() : nullptr;
    if (last.code != OP_ASSIGN || !v || v->Name() != r.target || last.target != "____arg") return false;
  }
  text = r.operands[0]->GetStr();
  return true;
}

// Only a single record assigning a constant integer counts; any computed value gives false.
bool LiteralInt(const TExpr& e, int32_t& value) {
  if (!e.parser || e.parser->Records().size() != 1) return false;
  const TOpeData& r = e.parser->Records()[0];
  if (r.code != OP_ASSIGN || r.operands.size() != 1 || r.operands[0]->AsVar() || r.operands[0]->GetKind() != PT_INT)
    return false;
  value = r.operands[0]->GetInt();
  return true;
}

// References come from three places: a present string field named "page", PR_ON… entries in
// property lists whose value is a string literal, and CMD_SETPROP with a literal property number
// and a literal handler. SplitHandler parts the handler into page and label, and references with
// an empty page are dropped. Handlers built at run time are not found.
std::vector<TPageRef> PageRefsOf(const TCommand& c) {
  std::vector<TPageRef> refs;
  const TCommandSpec& spec = c.Spec();
  // Bounded by both counts, so a command with more fields than its spec, or fewer, is never read
  // past either end.
  for (size_t k = 0; k < c.Fields.size() && k < spec.fields.size(); ++k) {
    const TField& f = c.Fields[k];
    if (!f.present) continue;
    if (f.kind == TFieldKind::Str && !std::strcmp(spec.fields[k].name, "page") && !f.str.empty())
      refs.push_back({f.str, "", "page"});
    if (f.kind == TFieldKind::Props)
      for (const auto& [p, e] : f.props) {
        const TPropertyInfo* info = PropertyInfo(p);
        std::string handler;
        if (!info || std::strncmp(info->name, "PR_ON", 5) != 0 || !LiteralText(e, handler) || handler.empty()) continue;
        TPageRef r;
        SplitHandler(handler, r.page, r.label);
        r.where = info->name;
        if (!r.page.empty()) refs.push_back(r);
      }
  }
  if (c.Code() == CMD_SETPROP) {
    int32_t p;
    std::string handler;
    const TPropertyInfo* info = nullptr;
    if (LiteralInt(c.Fields[fld::PROP_PROP].expr, p) && (info = PropertyInfo(p)) &&
        std::strncmp(info->name, "PR_ON", 5) == 0 && LiteralText(c.Fields[fld::PROP_VALUE].expr, handler) &&
        !handler.empty()) {
      TPageRef r;
      SplitHandler(handler, r.page, r.label);
      r.where = info->name;
      if (!r.page.empty()) refs.push_back(r);
    }
  }
  return refs;
}

namespace {

// Reads little-endian values from a byte vector, throwing EKestBadData instead of reading past the
// end.
struct TByteWalker {
  const std::vector<uint8_t>& b;
  size_t i = 0;
  void Need(size_t n) const {
    // If i ever passed the end, b.size() - i would wrap to a huge value and pass the first test;
    // the second test catches that case.
    if (b.size() - i < n || i > b.size()) throw EKestBadData(kMsgBadExpression);
  }
  int32_t Int() {
    Need(4);
    // Little-endian: the bytes 01 00 00 00 give 1, and FF FF FF FF gives -1.
    const uint32_t v = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    i += 4;
    return int32_t(v);
  }
  uint8_t Byte() {
    Need(1);
    return b[i++];
  }
  std::string Str() {
    const int32_t n = Int();
    if (n < 0) throw EKestBadData(kMsgBadExpression);
    Need(size_t(n));
    std::string s(b.begin() + std::ptrdiff_t(i), b.begin() + std::ptrdiff_t(i) + n);
    i += size_t(n);
    return s;
  }
};

}  // namespace

// The bytes hold a record count, then per record a code byte, a target string, an operand count,
// one extra byte for OP_CALL, and the operands, each led by a kind byte. For each string literal
// it records the offset of its four-byte length prefix. Empty bytes give no literals; malformed
// bytes throw.
std::vector<TLiteralAt> StringLiterals(const std::vector<uint8_t>& bytes) {
  std::vector<TLiteralAt> out;
  if (bytes.empty()) return out;
  TByteWalker w{bytes};
  const int32_t n = w.Int();
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t code = w.Byte();
    w.Str();  // target
    const int32_t m = w.Int();
    if (code == OP_CALL) w.Byte();
    for (int32_t k = 0; k < m; ++k) {
      switch (w.Byte()) {
        case PT_NONE: w.Str(); break;
        // Fixed-size operands are skipped unread: 4 bytes for an int, 10 for a float, 1 for a
        // bool.
        case PT_INT: w.Need(4), w.i += 4; break;
        case PT_FLOAT: w.Need(10), w.i += 10; break;
        case PT_BOOL: w.Need(1), w.i += 1; break;
        case PT_STR: {
          // The offset is taken before Str() moves past the length prefix, so it points at the
          // prefix that ReplaceLiteral rewrites.
          const size_t at = w.i;
          out.push_back({at, w.Str()});
          break;
        }
        default: throw EKestBadData(kMsgBadExpression);
      }
    }
  }
  return out;
}

// Keeps the bytes before the length prefix, writes the new length and text, then everything after
// the old text. Example: "ab" at offset 10 fills bytes 10 to 15; replacing it with "xyz" makes the
// result one byte longer. at must come from StringLiterals on these same bytes.
std::vector<uint8_t> ReplaceLiteral(const std::vector<uint8_t>& bytes, const TLiteralAt& at, const std::string& text) {
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(at.offset));
  const uint32_t n = uint32_t(text.size());
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(n >> (8 * k)));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), bytes.begin() + std::ptrdiff_t(at.offset + 4 + at.text.size()), bytes.end());
  return out;
}

// Converts character by character: ASCII is copied, and each multibyte character must convert and
// convert back unchanged. On failure badPos is the 1-based character count and badChar is the
// character, or "\x" with the hex of a bad lead byte; a stray 0x80 at the start gives position 1
// and "\x80".
bool StrictCp932(const std::string& utf8, std::string& out, size_t& badPos, std::string& badChar) {
  out.clear();
  size_t pos = 0;
  for (size_t i = 0; i < utf8.size();) {
    ++pos;
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // any other lead byte, or a sequence cut off by the end, is rejected.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > utf8.size()) {
      badPos = pos;
      badChar = "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
      return false;
    }
    const std::string ch = utf8.substr(i, n);
    if (n == 1) {
      out += ch;
    } else {
      const std::string cp = Utf8ToCp932(ch);
      if (cp.empty() || Cp932ToUtf8(cp) != ch) {
        badPos = pos;
        badChar = ch;
        return false;
      }
      out += cp;
    }
    i += n;
  }
  return true;
}

}  // namespace kest::tool

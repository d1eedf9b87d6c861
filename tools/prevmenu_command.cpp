// kesttool prevmenu: preview-menu files as text and back.
//
// The text form, one field a line (names in double quotes, UTF-8):
//   ; kest preview menu
//   version 106
//   size WIDTH HEIGHT
//   item "NAME" X Y          each item begins with its line; the fields below follow it
//     mask 0|1               the capture mask
//     overlay X Y            the overlay's place
//     group G
//     cursor "FILE"
//     ROLE "FILE"            normal, hover, leave, click, disabled, ... (see docs)
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/sjis.h"
#include "common/types.h"
#include "objects/contsels.h"
#include "tools/kesttool.h"
#include "vfs/streams.h"

namespace kest::tool {

namespace {

const std::string kHeader = "; kest preview menu";

// Each error names its 1-based line. The text is built in UTF-8 and converted to CP932 for EKest,
// and Run converts it back for stderr.
[[noreturn]] void Bad(int line, const std::string& what) {
  throw EKest(Utf8ToCp932("line " + std::to_string(line) + ": " + what));
}

// Names are stored in CP932 and appear in the listing as UTF-8 between double quotes.
std::string Quoted(const std::string& cp932) { return "\"" + Cp932ToUtf8(cp932) + "\""; }

// Produces the text that Parse reads back: the header, version and size, then each button's item
// line followed by its indented fields. Group 0, an empty cursor and empty role files are left
// out, and Parse leaves such fields as a new button has them.
std::string Listing(const TContSelList& l) {
  std::ostringstream out;
  out << kHeader << "\nversion " << l.Version << "\nsize " << l.Width << " " << l.Height << "\n";
  for (const TContSelButton& b : l.Buttons) {
    out << "item " << Quoted(b.Name) << " " << b.X << " " << b.Y << "\n";
    // mask and overlay are always written, even when they are zero.
    out << "  mask " << (b.CaptureMask ? 1 : 0) << "\n";
    out << "  overlay " << b.OverlayX << " " << b.OverlayY << "\n";
    if (b.Group != 0) out << "  group " << b.Group << "\n";
    if (!b.Cursor.empty()) out << "  cursor " << Quoted(b.Cursor) << "\n";
    // Roles are written in index order, each under the name PrevMenuRoleName gives for its index.
    for (int32_t r = 0; r < PM_ROLECOUNT; ++r)
      if (!b.Files[r].empty()) out << "  " << PrevMenuRoleName(r) << " " << Quoted(b.Files[r]) << "\n";
  }
  return out.str();
}

int32_t Number(std::istringstream& in, int line) {
  int64_t v = 0;
  // Reads a 64-bit value and fails on a missing or non-numeric word or on a value outside 32 bits,
  // so 4294967296 is refused rather than wrapped.
  if (!(in >> v) || v < INT32_MIN || v > INT32_MAX) Bad(line, "a 32-bit number is expected");
  return int32_t(v);
}

std::string Text(std::istringstream& in, int line) {
  in >> std::ws;
  // Blanks before the opening quote are skipped. getline then reads to the closing quote and
  // consumes it, so a name cannot contain a double quote.
  if (in.get() != '"') Bad(line, "a name in double quotes is expected");
  std::string s;
  if (!std::getline(in, s, '"')) Bad(line, "the name has no closing quote");
  return Utf8ToCp932(s);
}

TContSelList Parse(const std::string& text) {
  TContSelList l;
  std::istringstream lines(text);
  std::string line;
  // b points at the last button added, and the fields that follow an item line belong to it until
  // the next item. Only an item line grows Buttons, and it resets b right after, so the pointer
  // never outlives a reallocation.
  TContSelButton* b = nullptr;
  for (int n = 1; std::getline(lines, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    std::istringstream in(line.substr(first));
    std::string word;
    in >> word;
    if (word == "version") {
      l.Version = Number(in, n);
      // A version outside the supported range fails at its own line.
      if (l.Version < kPrevMenuMinVersion || l.Version > kPrevMenuVersion) Bad(n, "versions are 100 ... 106");
    } else if (word == "size") {
      l.Width = Number(in, n);
      l.Height = Number(in, n);
    } else if (word == "item") {
      // The count is checked before a button is added, so at most kMaxPrevMenuItems items are
      // accepted.
      if (int32_t(l.Buttons.size()) >= kMaxPrevMenuItems) Bad(n, "too many items");
      l.Buttons.emplace_back();
      b = &l.Buttons.back();
      b->Name = Text(in, n);
      b->X = Number(in, n);
      b->Y = Number(in, n);
    } else if (!b) {
      Bad(n, word + " before the first item");
    } else if (word == "mask") {
      b->CaptureMask = Number(in, n) != 0;
    } else if (word == "overlay") {
      b->OverlayX = Number(in, n);
      b->OverlayY = Number(in, n);
    } else if (word == "group") {
      b->Group = Number(in, n);
    } else if (word == "cursor") {
      b->Cursor = Text(in, n);
    } else if (const int32_t r = PrevMenuRoleOf(word); r >= 0) {
      b->Files[r] = Text(in, n);
    } else {
      Bad(n, "unknown field " + word);
    }
    std::string rest;
    // Each line must end after its field's values, so a leftover word such as a third overlay
    // number fails here.
    if (in >> rest) Bad(n, "more than the field takes: " + rest);
  }
  return l;
}

int Fail(const std::string& message) {
  std::cerr << "kesttool prevmenu: " << message << "\n";
  return 1;
}

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened is reported here; an opened file is read in full.
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int Run(const std::vector<std::string>& a) {
  try {
    std::string bytes;
    if (a.size() == 2 && a[0] == "dis") {
      if (!ReadAll(a[1], bytes)) return Fail("cannot read " + a[1]);
      TContSelList l;
      l.Load(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      std::cout << Listing(l);
      // The listing has already been printed, so a damaged file shows the items read before the
      // damage and still answers status 1.
      if (l.Damaged) return Fail(a[1] + " is damaged: the items before the damage are listed");
      return 0;
    }
    if (a.size() == 3 && a[0] == "asm") {
      if (!ReadAll(a[1], bytes)) return Fail("cannot read " + a[1]);
      const TContSelList l = Parse(bytes);
      TMemoryStream m;
      // The menu is serialized to memory first, so OUT is created only after the text has parsed
      // and saved without an error.
      l.Save(m);
      std::ofstream out(a[2], std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(m.Memory()), std::streamsize(m.Size()));
      out.close();
      // close flushes the file, so the check after it covers a failed write as well as a failed
      // open.
      return out ? 0 : Fail("cannot write " + a[2]);
    }
  } catch (const EKest& e) {
    return Fail(Cp932ToUtf8(e.what()));
  }
  return Fail("usage: kesttool prevmenu dis IN.pmn | kesttool prevmenu asm IN.txt OUT.pmn");
}

const RegisterFamily kRegistered({"prevmenu",
                                  "  kesttool prevmenu dis IN.pmn          a preview-menu file as text\n"
                                  "  kesttool prevmenu asm IN.txt OUT.pmn  a preview-menu file from its text form",
                                  &Run});

}  // namespace
}  // namespace kest::tool

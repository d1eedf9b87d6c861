// kesttool map: map files from their text form and back.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/sjis.h"
#include "common/types.h"
#include "tools/kesttool.h"
#include "tools/map_listing.h"
#include "vfs/streams.h"

namespace kest::tool {

namespace {
const std::string kHeader = "; kest map";

// Each parse error names its 1-based line. The message is built in UTF-8 and converted to CP932
// for EKest, and Run converts it back when it prints it.
[[noreturn]] void Bad(int line, const std::string& what) {
  throw EKest(Utf8ToCp932("line " + std::to_string(line) + ": " + what));
}
}  // namespace

// Compares the header's bytes with the start of the file. A file shorter than the header is never
// a listing, and only the first bytes are checked, so a first line that merely begins with the
// header also counts.
bool IsMapListing(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), bytes.begin());
}

TMapFile ParseMapListing(const std::string& text) {
  TMapFile map;
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    // Stripping a trailing carriage return lets listings saved with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is ';' are skipped, but n still counts
    // them, so error messages name the file's own line numbers.
    if (first == std::string::npos || line[first] == ';') continue;
    std::istringstream in(line.substr(first));
    std::string kind;
    in >> kind;
    TMapRegion r;
    if (kind == "rect") r.Shape = TMapRegion::kRect;
    else if (kind == "ellipse") r.Shape = TMapRegion::kEllipse;
    else if (kind == "polygon") r.Shape = TMapRegion::kPolygon;
    else if (kind == "shape") {
      int shape = -1;
      // A missing or non-numeric byte leaves shape at -1, so it fails the same range check as a
      // number outside 2 ... 255.
      if (!(in >> shape) || shape < 2 || shape > 255) Bad(n, "a polygon's shape byte is 2 ... 255");
      r.Shape = uint8_t(shape);
    } else {
      Bad(n, "unknown shape " + kind + " (rect, ellipse, polygon, shape N)");
    }
    in >> std::ws;
    if (in.get() != '"') Bad(n, "a name in double quotes is needed");
    std::string name;
    // getline with '"' reads up to the closing quote and consumes it, so a name cannot itself
    // contain a double quote.
    if (!std::getline(in, name, '"')) Bad(n, "the name has no closing quote");
    r.Name = Utf8ToCp932(name);
    std::vector<int64_t> v;
    // Values are read as 64-bit so that numbers beyond 32 bits are reported instead of wrapping;
    // 3000000000, for example, fails here.
    for (int64_t x; in >> x;) {
      if (x < INT32_MIN || x > INT32_MAX) Bad(n, "a coordinate beyond 32 bits");
      v.push_back(x);
    }
    // The loop stops either at the end of the line or at a word that is not a number. Only the end
    // of the line is accepted, so a line ending in "10 x" fails here.
    if (!in.eof()) Bad(n, "numbers are expected after the name");
    // A region that is not a polygon takes exactly four numbers into Box. A polygon takes x y
    // pairs, so "10 80 60 80 35 120" gives three corners.
    if (!r.IsPolygon()) {
      if (v.size() != 4) Bad(n, "a box is four numbers: left top right bottom");
      for (int i = 0; i < 4; ++i) r.Box[i] = int32_t(v[size_t(i)]);
    } else {
      if (v.size() % 2 != 0 || v.size() / 2 > size_t(kMaxMapPolygonPoints)) Bad(n, "corners are pairs x y");
      for (size_t i = 0; i < v.size(); i += 2) r.Points.push_back(TCanvasPoint{int32_t(v[i]), int32_t(v[i + 1])});
    }
    map.Regions.push_back(std::move(r));
  }
  return map;
}

// Writes the form ParseMapListing reads: the header line, then one line per region with its shape
// word, its quoted UTF-8 name and then its numbers.
std::string MapListing(const TMapFile& map) {
  std::string out = kHeader + "\n";
  for (const TMapRegion& r : map.Regions) {
    if (r.Shape == TMapRegion::kRect) out += "rect";
    else if (r.Shape == TMapRegion::kEllipse) out += "ellipse";
    else if (r.Shape == TMapRegion::kPolygon) out += "polygon";
    else out += "shape " + std::to_string(r.Shape);
    out += " \"" + Cp932ToUtf8(r.Name) + "\"";
    if (!r.IsPolygon())
      for (int32_t v : r.Box) out += " " + std::to_string(v);
    for (const TCanvasPoint& p : r.Points) out += " " + std::to_string(p.X) + " " + std::to_string(p.Y);
    out += "\n";
  }
  return out;
}

namespace {

int Fail(const std::string& message) {
  std::cerr << "kesttool map: " << message << "\n";
  return 1;
}

std::string ReadAll(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // An ifstream that failed to open is in a failed state without eof, so ok comes out false and
  // the caller reports the file as unreadable.
  ok = bool(in) || in.eof();
  return s.str();
}

int Run(const std::vector<std::string>& a) {
  try {
    bool ok = false;
    if (a.size() == 3 && a[0] == "asm") {
      const std::string text = ReadAll(a[1], ok);
      if (!ok) return Fail("cannot read " + a[1]);
      const TMapFile map = ParseMapListing(text);
      TMemoryStream m;
      // The map is serialized into memory first, so OUT is created only after the text has parsed.
      map.Save(m);
      std::ofstream out(a[2], std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(m.Memory()), std::streamsize(m.Size()));
      out.close();
      // close flushes the file, so the state checked afterwards also covers a failed write or a
      // failed open.
      return out ? 0 : Fail("cannot write " + a[2]);
    }
    if (a.size() == 2 && a[0] == "dis") {
      const std::string bytes = ReadAll(a[1], ok);
      if (!ok) return Fail("cannot read " + a[1]);
      // The file's bytes travel in a std::string and are copied unchanged into the byte vector the
      // stream takes.
      TMemoryStream m(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      TMapFile map;
      map.Load(m);
      std::cout << MapListing(map);
      // The listing has already gone to stdout, so a damaged file still shows its readable regions
      // while the command answers status 1.
      if (map.Damaged) return Fail(a[1] + " is damaged: the regions before the damage are listed");
      return 0;
    }
  } catch (const EKest& e) {
    return Fail(Cp932ToUtf8(e.what()));
  }
  return Fail("usage: kesttool map asm IN.txt OUT.map | kesttool map dis IN.map");
}

const RegisterFamily kRegistered({"map",
                                  "  kesttool map asm IN.txt OUT.map   a map file from its text form\n"
                                  "  kesttool map dis IN.map           a map file as text",
                                  &Run});

}  // namespace
}  // namespace kest::tool

// kesttool text dump / text patch: every text a reader of a title sees, in a table a
// translator fills in, and the title written again with the translated texts in place.
//
// The table (UTF-8, tab-separated, docs/translation.md): lines starting with "#" are
// comments, then "where<TAB>original<TAB>translation" rows. "where" lists the places that
// hold the text, separated by " | ": PAGE:INDEX:SLOT, where INDEX counts the page's
// commands from 0 and SLOT is "text" for the glyph text of a text command (shown as markup)
// or PROPERTY:N for the Nth string literal of a displayed property's expression (a
// creation command's PR_TEXT, a SetProp of PR_TEXT, a game save's title); or
// FILE.kmt:TRACK:label for the text of a label track of a motion file. With --expressions
// the dump also lists the literals holding a character outside ASCII of a command's other
// expressions (a variable's first value, a comparison, another property), as
// PAGE:INDEX:FIELD:N or PAGE:INDEX:PROPERTY:N; the patch always takes them. In a cell "\t",
// "\n" and "\r" stand for a tab, a line feed and a carriage return and "\\" for a
// backslash, "\xHH" for another control character; any other backslash is itself (markup
// escapes such as "\<" read as written).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/page.h"
#include "gfx/frms.h"
#include "script/sysfuncs.h"
#include "text/tpmarkup.h"
#include "text/tpwords.h"
#include "tools/kesttool.h"
#include "tools/title_files.h"
#include "vfs/streams.h"

namespace kest::tool {
namespace {

constexpr int32_t kPropText = 50;  // PR_TEXT
constexpr const char* kHeader = "# kesttool text dump 1";

// One place holding a text.
struct TPlace {
  std::string where;  // PAGE:INDEX:SLOT (CP932)
  int32_t index = 0;
  bool markup = false;
  std::string text;     // CP932: the markup of a glyph text, or the literal
  int32_t baseWait = 0;  // glyph texts: the character wait they are typeset with
  bool exact = true;     // glyph texts: the markup gives the stored glyphs back
  // Where the text is stored in the command.
  TField* field = nullptr;   // the glyph text
  TExpr* expr = nullptr;     // the expression of a literal
  size_t ordinal = 0;  // literals: which one of the expression's literals
  std::string* label = nullptr;  // the text of a motion file's label track
  bool shown = true;  // false: a literal of an expression the reader is not shown as it stands
};

// The expressions of a command whose string literals are shown to the reader.
std::vector<std::pair<std::string, TExpr*>> ShownExprs(TCommand& c) {
  std::vector<std::pair<std::string, TExpr*>> out;
  for (TField& f : c.Fields)
    if (f.present && f.kind == TFieldKind::Props)
      for (auto& [p, e] : f.props)
        if (p == kPropText) out.emplace_back(PropertyInfo(p)->name, &e);
  int32_t p;
  if (c.Code() == CMD_SETPROP && LiteralInt(c.Fields[fld::PROP_PROP].expr, p) && p == kPropText)
    out.emplace_back(PropertyInfo(p)->name, &c.Fields[fld::PROP_VALUE].expr);
  if (c.Code() == CMD_GAMESAVE && c.Fields[fld::SAVE_TITLE].present) out.emplace_back("title", &c.Fields[fld::SAVE_TITLE].expr);
  return out;
}

// The command's expressions other than `shown` (its ShownExprs), each with the name its
// literals are placed by: its expression fields by their listing names (a list's as
// NAME[K], from 0) and its other properties by their names.
std::vector<std::pair<std::string, TExpr*>> OtherExprs(TCommand& c,
                                                       const std::vector<std::pair<std::string, TExpr*>>& shown) {
  auto isShown = [&](const TExpr* e) {
    for (const auto& s : shown)
      if (s.second == e) return true;
    return false;
  };
  std::vector<std::pair<std::string, TExpr*>> out;
  const TCommandSpec* spec = CommandSpec(c.Code());
  for (size_t k = 0; k < c.Fields.size(); ++k) {
    TField& f = c.Fields[k];
    if (!f.present) continue;
    const std::string name = spec && k < spec->fields.size() ? spec->fields[k].name : "field" + std::to_string(k);
    if (f.kind == TFieldKind::Expr && !isShown(&f.expr)) out.emplace_back(name, &f.expr);
    if (f.kind == TFieldKind::List)
      for (size_t j = 0; j < f.list.size(); ++j) out.emplace_back(name + "[" + std::to_string(j) + "]", &f.list[j]);
    if (f.kind == TFieldKind::Props)
      for (auto& [p, e] : f.props)
        if (!isShown(&e)) {
          const TPropertyInfo* info = PropertyInfo(p);
          out.emplace_back(info ? std::string(info->name) : "property" + std::to_string(p), &e);
        }
  }
  return out;
}

bool OutsideAscii(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Every text of a page, in command order. Glyph texts that do not read are reported and
// left out.
std::vector<TPlace> PlacesOf(TPage& page, std::vector<std::string>& warnings) {
  std::vector<TPlace> out;
  for (int32_t i = 0; i < page.Count(); ++i) {
    TCommand& c = *page.At(i);
    const std::string at = page.Name + ":" + std::to_string(i) + ":";
    if (c.Code() == CMD_TEXTINS && !c.Fields.empty() && !c.Fields[0].str.empty()) {
      TPlace p;
      p.where = at + "text";
      p.index = i;
      p.markup = true;
      p.field = &c.Fields[0];
      try {
        TTpWord w;
        const std::string& g = c.Fields[0].str;
        w.LoadGlyphs(reinterpret_cast<const uint8_t*>(g.data()), g.size());
        p.baseWait = CommonGlyphWait(w);
        p.text = GlyphsToMarkup(w, p.baseWait);
        p.exact = MarkupGivesGlyphs(p.text, p.baseWait, w);
      } catch (const EKest& e) {
        warnings.push_back(Cp932ToUtf8(p.where) + ": the glyph text does not read (" + Cp932ToUtf8(e.what()) + ")");
        continue;
      }
      if (!p.exact)
        warnings.push_back(Cp932ToUtf8(p.where) +
                           ": no markup gives the stored glyphs exactly; a translation is typeset from the markup shown");
      out.push_back(std::move(p));
    }
    const auto shownExprs = ShownExprs(c);
    for (const bool shown : {true, false})
      for (auto& [slot, e] : shown ? shownExprs : OtherExprs(c, shownExprs)) {
        std::vector<TLiteralAt> lits;
        try {
          lits = StringLiterals(e->bytes);
        } catch (const EKest&) {
          continue;
        }
        for (size_t k = 0; k < lits.size(); ++k) {
          if (lits[k].text.empty() || (!shown && !OutsideAscii(lits[k].text))) continue;
          TPlace p;
          p.where = at + slot + ":" + std::to_string(k + 1);
          p.index = i;
          p.text = lits[k].text;
          p.expr = e;
          p.ordinal = k;
          p.shown = shown;
          out.push_back(std::move(p));
        }
      }
  }
  return out;
}

bool IsMotionFileName(const std::string& name) {
  return name.size() > 4 && SameText(name.substr(name.size() - 4), ".kmt");
}

// The texts of a motion file's label tracks, in track order. A file that does not read
// whole is reported and left out (written again, it would lose what was not read).
std::vector<TPlace> PlacesOf(const std::string& name, TMotionFile& film, const std::vector<uint8_t>& bytes,
                             std::vector<std::string>& warnings) {
  std::vector<TPlace> out;
  std::string damage;
  try {
    damage = ReadMotionFile(bytes, film).Damage;
  } catch (const EKest& e) {
    damage = e.what();
  }
  if (!damage.empty()) {
    warnings.push_back(Cp932ToUtf8(name) + ": the motion file does not read whole (" + Cp932ToUtf8(damage) +
                       "); its texts are left out");
    return out;
  }
  for (size_t t = 0; t < film.Tracks.size(); ++t) {
    TTrackRecord& r = film.Tracks[t];
    if (r.Kind() != TK_LABEL || r.Text.empty()) continue;
    TPlace p;
    p.where = name + ":" + std::to_string(t) + ":label";
    p.index = int32_t(t);
    p.text = r.Text;
    p.label = &r.Text;
    out.push_back(std::move(p));
  }
  return out;
}

// --- table cells ---

std::string EscapeCell(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t') o += "\\t";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else if (c < 0x20 || c == 0x7F) o += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    else if (c == '\\' && (i + 1 == s.size() || std::string_view("tnrx\\").find(s[i + 1]) != std::string_view::npos))
      o += "\\\\";
    else o += char(c);
  }
  return o;
}

int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::string UnescapeCell(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[i + 1];
      if (n == 't' || n == 'n' || n == 'r' || n == '\\') {
        o += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : '\\';
        ++i;
        continue;
      }
      if (n == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
        o += char(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
        i += 3;
        continue;
      }
    }
    o += s[i];
  }
  return o;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t s = 0;
  while (true) {
    const size_t e = line.find('\t', s);
    cells.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
    if (e == std::string::npos) break;
    s = e + 1;
  }
  return cells;
}

constexpr const char* kPlaceSep = " | ";

// Message text shows everything from a double quote to the next one as it stands, tags
// included: what a translator writing English quotation marks may not expect. Answers
// what the markup does so, or "".
std::string QuotedRunNote(const std::string& markup) {
  for (size_t i = 0; i < markup.size(); i += CharLen(markup, i)) {
    const char c = markup[i];
    if (CharLen(markup, i) == 2) continue;
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '<') {
      // A tag: its quoted values may hold '>'.
      for (++i; i < markup.size() && markup[i] != '>'; i += CharLen(markup, i))
        if (markup[i] == '"' || markup[i] == '\'') {
          const size_t e = markup.find(markup[i], i + 1);
          if (e == std::string::npos) return "";
          i = e;
        }
      continue;
    }
    if (c != '"') continue;
    const size_t e = markup.find('"', i + 1);
    if (e == std::string::npos) return "a double quote with none after it shows the rest of the text as it stands";
    if (markup.find('<', i) < e) return "the tags between two double quotes are shown as text";
    i = e;
  }
  return "";
}

// --- dump ---

int Dump(const std::vector<std::string>& args) {
  std::vector<std::string> a = args;
  const auto option = std::find(a.begin(), a.end(), "--expressions");
  const bool expressions = option != a.end();
  if (expressions) a.erase(option);
  if (a.size() != 2) {
    std::fprintf(stderr, "usage: kesttool text dump TITLE OUT.tsv [--expressions]\n");
    return 2;
  }
  TTitleFiles title(a[0], false);
  struct TRow {
    std::vector<std::string> where;
    bool markup;
    std::string text;
  };
  std::vector<TRow> rows;
  std::map<std::pair<bool, std::string>, size_t> byText;
  std::vector<std::string> warnings;
  size_t places = 0, pages = 0;
  for (const std::string& name : title.PagesInOrder()) {
    std::unique_ptr<TPage> page;
    try {
      page = title.LoadPage(name);
    } catch (const EKest& e) {
      warnings.push_back(Cp932ToUtf8(name) + ": the page does not read (" + Cp932ToUtf8(e.what()) + "); its texts are left out");
      continue;
    }
    ++pages;
    for (const TPlace& p : PlacesOf(*page, warnings)) {
      if (!p.shown && !expressions) continue;
      ++places;
      auto [it, fresh] = byText.emplace(std::make_pair(p.markup, p.text), rows.size());
      if (fresh) rows.push_back({{}, p.markup, p.text});
      rows[it->second].where.push_back(p.where);
    }
  }
  size_t films = 0;
  for (const std::string& name : title.AllNames()) {
    if (!IsMotionFileName(name)) continue;
    TMotionFile film;
    const std::vector<TPlace> found = PlacesOf(name, film, title.Read(name), warnings);
    if (!found.empty()) ++films;
    for (const TPlace& p : found) {
      ++places;
      auto [it, fresh] = byText.emplace(std::make_pair(false, p.text), rows.size());
      if (fresh) rows.push_back({{}, false, p.text});
      rows[it->second].where.push_back(p.where);
    }
  }
  const std::string from = std::to_string(pages) + " pages" + (films ? " and " + std::to_string(films) + " motion files" : "");
  std::ostringstream o;
  o << kHeader << "\n";
  o << "# " << places << " texts in " << rows.size() << " rows from " << from
    << ". Fill in the third column and run: kesttool text patch TITLE THIS.tsv OUT\n";
  if (expressions)
    o << "# With the literals of other expressions: names the script may compare, keep or open. A row\n"
         "# changes every place it lists alike; leave names of files, objects and pages as they are.\n";
  o << "where\toriginal\ttranslation\n";
  for (const TRow& r : rows) {
    std::string where;
    for (const std::string& w : r.where) where += (where.empty() ? "" : kPlaceSep) + w;
    o << EscapeCell(Cp932ToUtf8(where)) << "\t" << EscapeCell(Cp932ToUtf8(r.text)) << "\t\n";
  }
  std::ofstream f(a[1], std::ios::binary | std::ios::trunc);
  f << o.str();
  f.close();
  if (!f) throw EKest(Utf8ToCp932("cannot write " + a[1]));
  for (const std::string& w : warnings) std::fprintf(stderr, "kesttool text dump: %s\n", w.c_str());
  std::printf("%zu texts in %zu rows from %s\n", places, rows.size(), from.c_str());
  return 0;
}

// --- patch ---

int Patch(const std::vector<std::string>& a) {
  if (a.size() != 3) {
    std::fprintf(stderr, "usage: kesttool text patch TITLE IN.tsv OUT\n");
    return 2;
  }
  TTitleFiles title(a[0], false);
  std::ifstream in(a[1], std::ios::binary);
  if (!in) throw EKest(Utf8ToCp932("cannot read " + a[1]));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string table = ss.str();
  if (table.rfind("\xEF\xBB\xBF", 0) == 0) table.erase(0, 3);  // the byte-order mark spreadsheets write

  // A page or a motion file whose texts the table names.
  struct TPageWork {
    std::unique_ptr<TPage> page;
    std::unique_ptr<TMotionFile> film;
    std::vector<TPlace> places;
    std::map<std::string, TPlace*> byWhere;
    bool changed = false;
  };
  std::map<std::string, TPageWork, NoCaseLess> pages;
  std::vector<std::string> errors, warnings;
  auto pageOf = [&](const std::string& name) -> TPageWork* {
    auto it = pages.find(name);
    if (it == pages.end()) {
      TPageWork w;
      try {
        if (IsMotionFileName(name)) {
          if (title.Exists(name)) {
            w.film = std::make_unique<TMotionFile>();
            w.places = PlacesOf(name, *w.film, title.Read(name), warnings);
          }
        } else {
          w.page = title.LoadPage(name);
          w.places = PlacesOf(*w.page, warnings);
        }
      } catch (const EKest&) {
        w.page.reset();
        w.film.reset();
      }
      it = pages.emplace(name, std::move(w)).first;
      // Places are looked up by what follows the page's name (which rows may write in
      // another letter case).
      for (TPlace& p : it->second.places) it->second.byWhere[p.where.substr(name.size())] = &p;
    }
    return it->second.page || it->second.film ? &it->second : nullptr;
  };

  std::map<std::string, size_t, NoCaseLess> placeRow;  // a place may be named by one row only
  size_t lineNo = 0, rowNo = 0, changedTexts = 0;
  std::istringstream lines(table);
  std::string line;
  bool header = false;
  while (std::getline(lines, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!header && line.rfind("where\t", 0) == 0) {
      header = true;
      continue;
    }
    ++rowNo;
    const std::string rowName = "row " + std::to_string(rowNo) + " (line " + std::to_string(lineNo) + ")";
    const std::vector<std::string> cells = SplitTabs(line);
    if (cells.size() < 2 || cells.size() > 3) {
      errors.push_back(rowName + ": a row has two or three cells: where, original, translation");
      continue;
    }
    const std::string where = UnescapeCell(cells[0]);
    const std::string original = UnescapeCell(cells[1]);
    const std::string translation = cells.size() > 2 ? UnescapeCell(cells[2]) : std::string();
    const bool changes = !translation.empty() && translation != original;
    std::string cp;
    if (changes) {
      size_t pos = 0;
      std::string bad;
      if (!StrictCp932(translation, cp, pos, bad)) {
        errors.push_back(rowName + ": the translation cannot be stored in Shift-JIS: character " + std::to_string(pos) +
                         " \"" + bad + "\"");
        continue;
      }
    }
    // Every place of the row must hold the original still.
    std::vector<TPlace*> targets;
    size_t s = 0;
    bool ok = true;
    while (s <= where.size()) {
      size_t e = where.find(kPlaceSep, s);
      if (e == std::string::npos) e = where.size();
      const std::string w = where.substr(s, e - s);
      s = e + std::string_view(kPlaceSep).size();
      const std::string wCp = Utf8ToCp932(w);
      const size_t colon = wCp.find(':');
      TPageWork* pw = colon == std::string::npos ? nullptr : pageOf(wCp.substr(0, colon));
      auto found = pw ? pw->byWhere.find(wCp.substr(colon)) : std::map<std::string, TPlace*>::iterator();
      if (!pw || found == pw->byWhere.end()) {
        errors.push_back(rowName + ": " + w + ": the title has no such text (the table is of another title or version)");
        ok = false;
        continue;
      }
      TPlace* p = found->second;
      if (Cp932ToUtf8(p->text) != original) {
        errors.push_back(rowName + ": " + w + ": the text there is no longer the original of this row (it is \"" +
                         Cp932ToUtf8(p->text) + "\")");
        ok = false;
        continue;
      }
      auto [at, fresh] = placeRow.emplace(p->where, rowNo);
      if (!fresh) {
        errors.push_back(rowName + ": " + w + " is named by row " + std::to_string(at->second) + " too");
        ok = false;
        continue;
      }
      targets.push_back(p);
    }
    if (!ok || !changes) continue;
    if (!targets.empty() && targets[0]->markup)
      if (const std::string note = QuotedRunNote(cp); !note.empty())
        warnings.push_back(rowName + ": " + note + " (write quotation marks as \u201c \u201d or \u300c \u300d)");
    for (TPlace* p : targets) {
      if (p->label) {
        *p->label = cp;
      } else if (p->markup) {
        std::vector<uint8_t> glyphs;
        try {
          glyphs = MarkupToGlyphStream(cp, p->baseWait);
        } catch (const EKest& e) {
          errors.push_back(rowName + ": the translation's markup is refused: " + Cp932ToUtf8(e.what()));
          break;
        }
        p->field->str.assign(glyphs.begin(), glyphs.end());
      } else {
        // Other literals of the expression may have been replaced already: the literal is
        // found again by its ordinal.
        const std::vector<TLiteralAt> now = StringLiterals(p->expr->bytes);
        std::vector<uint8_t> bytes = ReplaceLiteral(p->expr->bytes, now.at(p->ordinal), cp);
        TMemoryStream m;
        m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        m.SetPosition(0);
        *p->expr = ReadExpr(m);
      }
      pages[p->where.substr(0, p->where.find(':'))].changed = true;
      ++changedTexts;
    }
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "kesttool text patch: %s\n", w.c_str());
  if (!errors.empty()) {
    for (const std::string& e : errors) std::fprintf(stderr, "kesttool text patch: %s: %s\n", a[1].c_str(), e.c_str());
    std::fprintf(stderr, "kesttool text patch: nothing written (%zu problems)\n", errors.size());
    return 1;
  }
  std::map<std::string, std::vector<uint8_t>, NoCaseLess> changed;
  size_t changedFilms = 0;
  for (auto& [name, w] : pages) {
    if (!w.changed) continue;
    if (w.film) {
      changed.emplace(name, WriteMotionFile(*w.film));
      ++changedFilms;
      continue;
    }
    if (!w.page) continue;
    TMemoryStream m;
    w.page->SaveToStream(m);
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    changed.emplace(name, std::vector<uint8_t>(p, p + m.Size()));
  }
  title.WriteChanged(a[2], changed);
  std::printf("%zu texts changed in %zu pages%s\n", changedTexts, changed.size() - changedFilms,
              changedFilms ? (" and " + std::to_string(changedFilms) + " motion files").c_str() : "");
  return 0;
}

const RegisterCommand kDump({"text", "dump",
                             "kesttool text dump TITLE OUT.tsv [--expressions]\n"
                             "                                    every text a reader sees, for translators "
                             "(docs/translation.md)",
                             Dump});
const RegisterCommand kPatch({"text", "patch",
                              "kesttool text patch TITLE IN.tsv OUT\n"
                              "                                    the title with the translated texts in place",
                              Patch});

}  // namespace
}  // namespace kest::tool

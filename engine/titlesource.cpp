/*
 * Converts a title's project settings between title.ini text (UTF-8, with [Project], [Variables]
 * and [Discs] sections) and TProjectSetting, and assembles a title's page sources so that labels
 * of other pages resolve. The reader walks the text line by line, remembering the current section.
 * It rejects unknown sections and keys, duplicates and unreadable values through Fail, which names
 * the line. Text values are stored as CP932 and must survive the round trip to UTF-8. The writer
 * quotes text with escapes that TextValue reads back, and writes floats so that they parse to the
 * same value. Assembly runs twice: every page first with cross-page labels as 0, then every page
 * again with real lookups.
 */
#include "engine/titlesource.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "common/sjis.h"
#include "engine/pagetext.h"
#include "script/numtext.h"
#include "script/paramcoll.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {

[[noreturn]] void Fail(int line, const std::string& what) {
  // The message is built in UTF-8 and converted once, so the thrown text is CP932.
  throw EKest(Utf8ToCp932("title.ini line " + std::to_string(line) + ": " + what));
}

std::string Trim(const std::string& s) {
  // Only spaces and tabs are stripped; an all-blank string gives "". For example, "  a b\t"
  // becomes "a b".
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit; TextValue checks for it before using the value.
  return -1;
}

// UTF-8 text as CP932; text that has no Shift-JIS form is an error.
std::string ToCp932(const std::string& utf8, int line) {
  std::string cp = Utf8ToCp932(utf8);
  // If converting back does not reproduce the input, some character was replaced in the
  // conversion, so the value is rejected rather than stored with a substitute.
  if (Cp932ToUtf8(cp) != utf8) Fail(line, "\"" + utf8 + "\" has no Shift-JIS form");
  return cp;
}

// A text value: in double quotes with the escapes \" \\ \n \r \t \xHH (a byte as it
// stands), or the bare rest of the line. Answers CP932.
std::string TextValue(const std::string& v, int line) {
  // An unquoted value is converted whole. Text after it such as "abc ; note" stays part of the
  // value, because only a quoted value may be followed by a comment.
  if (v.empty() || v[0] != '"') return ToCp932(v, line);
  // out holds finished CP932 bytes; run collects UTF-8 text that is still waiting to be converted.
  std::string out, run;
  auto flush = [&] {
    out += ToCp932(run, line);
    run.clear();
  };
  size_t i = 1;
  for (;;) {
    if (i >= v.size()) Fail(line, "the quoted text has no closing quote");
    const char c = v[i++];
    if (c == '"') break;
    if (c != '\\') {
      run += c;
      continue;
    }
    // A backslash as the value's last character leaves no closing quote either.
    if (i >= v.size()) Fail(line, "the quoted text has no closing quote");
    const char d = v[i++];
    switch (d) {
      case 'n': run += '\n'; break;
      case 'r': run += '\r'; break;
      case 't': run += '\t'; break;
      case 'x': {
        if (i + 1 >= v.size() || HexDigit(v[i]) < 0 || HexDigit(v[i + 1]) < 0) Fail(line, "bad \\x escape");
        // The pending text is flushed first, so the escaped byte goes into the output as it stands
        // and not through the UTF-8 conversion. For example, "\x82\xA0" gives the two bytes 0x82
        // 0xA0.
        flush();
        out += char(HexDigit(v[i]) * 16 + HexDigit(v[i + 1]));
        i += 2;
        break;
      }
      // Any other escaped character stands for itself. This covers \" and \\, and also turns an
      // unknown escape such as \q into q.
      default: run += d; break;
    }
  }
  flush();
  const std::string rest = Trim(v.substr(i));
  // After the closing quote only blanks or a comment starting with ; or # may follow.
  if (!rest.empty() && rest[0] != ';' && rest[0] != '#') Fail(line, "text after the closing quote: " + rest);
  return out;
}

// CP932 text quoted for the file.
std::string Quoted(const std::string& cp) {
  // This is the inverse of TextValue: the result is UTF-8 inside double quotes, and ReadTitleIni
  // turns it back into the same CP932 bytes.
  std::string out = "\"";
  for (size_t i = 0; i < cp.size();) {
    const unsigned char c = static_cast<unsigned char>(cp[i]);
    const size_t n = CharLen(cp, i);
    if (n == 2) {
      const std::string pair = cp.substr(i, 2);
      const std::string u = Cp932ToUtf8(pair);
      // A two-byte character is written as UTF-8 only when it converts back to the same pair and
      // is not U+FFFD. Any other pair falls through, and each of its bytes is written as an \xHH
      // escape, which TextValue reproduces exactly.
      if (Utf8ToCp932(u) == pair && u != "\xEF\xBF\xBD") {
        out += u;
        i += 2;
        continue;
      }
    }
    char buf[8];
    // Quotes and backslashes are escaped, the three control characters get their letter escapes,
    // and printable ASCII stays as it is. Every other byte becomes \xHH: 0x7F gives "\x7F".
    if (c == '"' || c == '\\') out += std::string("\\") + char(c);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += char(c);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
    ++i;
  }
  return out + "\"";
}

int32_t IntValue(const std::string& v, int line) {
  const auto n = ParseInt(v);
  if (!n) Fail(line, "\"" + v + "\" is not a whole number");
  return *n;
}

Float FloatValue(const std::string& v, int line) {
  const auto x = ParseFloat(v);
  if (!x) Fail(line, "\"" + v + "\" is not a number");
  return *x;
}

bool FlagValue(const std::string& v, int line) {
  // Words are compared without case, so "Yes" and "OFF" are read. Any other word fails, and since
  // Fail does not return, no value is needed after it.
  for (const char* t : {"1", "true", "yes", "on"})
    if (SameText(v, t)) return true;
  for (const char* f : {"0", "false", "no", "off"})
    if (SameText(v, f)) return false;
  Fail(line, "\"" + v + "\" is not a flag (true or false)");
}

// A float as text that reads back as the same value.
std::string ExactFloat(Float x) {
  std::string t = FloatToText(x);
  // The short form is kept when it parses back exactly. Otherwise the value is written with 21
  // significant digits through long double.
  if (ParseFloat(t) == x) return t;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.21Lg", static_cast<long double>(x));
  return buf;
}

int32_t VarKind(const std::string& word) {
  // Each kind has two spellings, compared without case. -1 for any other word lets the caller try
  // the word as a kind number.
  static const std::pair<const char*, int32_t> kinds[] = {
      {"int", PT_INT}, {"integer", PT_INT}, {"float", PT_FLOAT}, {"real", PT_FLOAT},
      {"flag", PT_BOOL}, {"bool", PT_BOOL}, {"string", PT_STR}, {"str", PT_STR}};
  for (const auto& [n, k] : kinds)
    if (SameText(word, n)) return k;
  return -1;
}

}  // namespace

TProjectSetting ReadTitleIni(const std::string& text) {
  // Defaults are set before parsing, so a key missing from the file keeps them: status stored,
  // UnusedFlag true, start page "start.ksb", and the prompts from TVrFileManager.
  TProjectSetting ps;
  ps.storeStatus = true;
  ps.unusedFlag = true;
  ps.startPage = "start.ksb";
  ps.discPrompt = TVrFileManager::kDefaultDiscPrompt;
  ps.quitPrompt = TVrFileManager::kDefaultQuitPrompt;
  // These record whether the full sizes were given. If they were not, they copy Width and Height
  // after the last line, so key order does not matter: Width = 640 with no FullWidth gives
  // fullWidth 640.
  bool fullWidth = false, fullHeight = false;
  enum { None, Project, Variables, Discs } section = None;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  // Both maps compare without case, so "title" after "Title" is a duplicate. Variables are keyed
  // by their CP932 name.
  std::map<std::string, int, NoCaseLess> seenKeys, seenVars;
  while (std::getline(in, raw)) {
    ++line;
    // A trailing \r is removed so that CRLF files read like LF files.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (line == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);  // a byte-order mark
    const std::string t = Trim(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      if (t.back() != ']') Fail(line, "a section name [...] expected");
      // The name between the brackets is trimmed, so "[ Project ]" is accepted. t is not empty
      // here, so t.back() is valid.
      const std::string name = Trim(t.substr(1, t.size() - 2));
      if (SameText(name, "Project")) section = Project;
      else if (SameText(name, "Variables")) section = Variables;
      else if (SameText(name, "Discs")) section = Discs;
      else Fail(line, "unknown section [" + name + "] (Project, Variables and Discs are known)");
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '='.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) Fail(line, "key = value expected");
    const std::string key = Trim(t.substr(0, eq));
    const std::string value = Trim(t.substr(eq + 1));
    if (key.empty()) Fail(line, "a key before \"=\" expected");
    switch (section) {
      // Fail does not return, so this case never falls into the next one.
      case None: Fail(line, "a key before the first section");
      case Project: {
        if (seenKeys.count(key)) Fail(line, key + " is given twice");
        seenKeys[key] = line;
        auto is = [&](const char* k) { return SameText(key, k); };
        if (is("Version")) {
          ps.version = IntValue(value, line);
          if (ps.version < 100 || ps.version > TProjectSetting::kVersion) Fail(line, "Version is one of 100 to 115");
        } else if (is("Title")) ps.title = TextValue(value, line);
        else if (is("Width")) ps.width = IntValue(value, line);
        else if (is("Height")) ps.height = IntValue(value, line);
        else if (is("FullWidth")) ps.fullWidth = IntValue(value, line), fullWidth = true;
        else if (is("FullHeight")) ps.fullHeight = IntValue(value, line), fullHeight = true;
        else if (is("StartPage")) ps.startPage = TextValue(value, line);
        else if (is("ExitPage")) ps.exitPage = TextValue(value, line);
        else if (is("RegistryKey")) ps.registryKey = TextValue(value, line);
        else if (is("ImageSeed")) ps.imageSeed = IntValue(value, line);
        else if (is("StoreStatus")) ps.storeStatus = FlagValue(value, line);
        else if (is("UnusedFlag")) ps.unusedFlag = FlagValue(value, line);
        else if (is("SoundExts")) ps.soundExts = TextValue(value, line);
        else if (is("PauseWhenInactive")) ps.pauseWhenInactive = FlagValue(value, line);
        else if (is("NeedFirstDisc")) ps.needFirstDisc = FlagValue(value, line);
        else if (is("DiscPrompt")) ps.discPrompt = TextValue(value, line);
        else if (is("QuitPrompt")) ps.quitPrompt = TextValue(value, line);
        else Fail(line, "unknown key " + key + " in [Project]");
        break;
      }
      case Variables: {
        TParamData d;
        d.name = ToCp932(key, line);
        if (!TParamCollection::ValidName(d.name)) Fail(line, "\"" + key + "\" is not a variable name");
        if (seenVars.count(d.name)) Fail(line, key + " is declared twice");
        seenVars[d.name] = line;
        // A value is a kind word followed by an optional initial value after the first blank. For
        // example, "score = int 5" gives the kind word "int" and the value "5"; "score = int"
        // gives an empty value.
        const size_t sp = value.find_first_of(" \t");
        const std::string kindWord = value.substr(0, sp);
        const std::string v = sp == std::string::npos ? std::string() : Trim(value.substr(sp));
        int32_t kind = VarKind(kindWord);
        // A kind may also be a number from 0 to 255. A number equal to a named kind is treated as
        // that kind; any other number goes to the default branch below, which allows no value.
        if (kind < 0) {
          const auto n = ParseInt(kindWord);
          if (!n || *n < 0 || *n > 255) Fail(line, "a kind (int, float, flag or string) expected, not \"" + kindWord + "\"");
          kind = *n;
        }
        d.kind = uint8_t(kind);
        switch (kind) {
          case PT_INT: d.intValue = v.empty() ? 0 : IntValue(v, line); break;
          case PT_FLOAT: d.floatValue = v.empty() ? 0 : FloatValue(v, line); break;
          // An empty flag value is false; a non-empty one must read as a flag.
          case PT_BOOL: d.boolValue = !v.empty() && FlagValue(v, line); break;
          case PT_STR: d.strValue = TextValue(v, line); break;
          default:
            if (!v.empty()) Fail(line, "a variable of kind " + kindWord + " has no value");
            break;
        }
        ps.vars.push_back(std::move(d));
        break;
      }
      case Discs:
        // The key is a folder name stored as CP932, and the value is its disc number.
        ps.folderDiscs.Add(ToCp932(key, line), IntValue(value, line));
        break;
    }
  }
  // This runs after the whole text is read, so the full sizes follow the final Width and Height.
  if (!fullWidth) ps.fullWidth = ps.width;
  if (!fullHeight) ps.fullHeight = ps.height;
  return ps;
}

std::string WriteTitleIni(const TProjectSetting& ps) {
  std::ostringstream o;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // Every key is written, defaults included, so reading the text back does not depend on the
  // reader's defaults.
  o << "[Project]\n"
    << "Version = " << ps.version << "\n"
    << "Title = " << Quoted(ps.title) << "\n"
    << "Width = " << ps.width << "\n"
    << "Height = " << ps.height << "\n"
    << "FullWidth = " << ps.fullWidth << "\n"
    << "FullHeight = " << ps.fullHeight << "\n"
    << "StartPage = " << Quoted(ps.startPage) << "\n"
    << "ExitPage = " << Quoted(ps.exitPage) << "\n"
    << "RegistryKey = " << Quoted(ps.registryKey) << "\n"
    << "ImageSeed = " << ps.imageSeed << "\n"
    << "StoreStatus = " << flag(ps.storeStatus) << "\n"
    << "UnusedFlag = " << flag(ps.unusedFlag) << "\n"
    << "SoundExts = " << Quoted(ps.soundExts) << "\n"
    << "PauseWhenInactive = " << flag(ps.pauseWhenInactive) << "\n"
    << "NeedFirstDisc = " << flag(ps.needFirstDisc) << "\n"
    << "DiscPrompt = " << Quoted(ps.discPrompt) << "\n"
    << "QuitPrompt = " << Quoted(ps.quitPrompt) << "\n";
  o << "\n[Variables]\n";
  for (const TParamData& d : ps.vars) {
    // Names are stored as CP932 and the file is UTF-8, so they are converted back.
    o << Cp932ToUtf8(d.name) << " = ";
    switch (d.kind) {
      case PT_INT: o << "int " << d.intValue; break;
      case PT_FLOAT: o << "float " << ExactFloat(d.floatValue); break;
      case PT_BOOL: o << "flag " << flag(d.boolValue); break;
      case PT_STR: o << "string " << Quoted(d.strValue); break;
      // A kind without a name is written as a bare number with no value. ReadTitleIni reads that
      // back as a numeric kind.
      default: o << int(d.kind); break;
    }
    o << "\n";
  }
  o << "\n[Discs]\n";
  for (const auto& it : ps.folderDiscs.items) o << Cp932ToUtf8(it.folder) << " = " << it.disc << "\n";
  return o.str();
}

std::vector<std::unique_ptr<TPage>> AssembleTitlePages(
    const std::vector<TSourcePage>& sources,
    const std::function<int32_t(const std::string&, const std::string&)>& otherLabels) {
  // Errors are prefixed with the page's origin so that the message names the page source.
  auto assemble = [](const TSourcePage& src, const TAsmOptions& options) {
    auto page = std::make_unique<TPage>(src.name);
    try {
      AssemblePage(src.text, *page, options);
    } catch (const EKest& e) {
      throw EKest(Utf8ToCp932(src.origin + ": ") + e.what());
    }
    return page;
  };
  // First every page with the labels of other pages left at 0: the label positions do
  // not depend on them.
  TAsmOptions lenient;
  lenient.findLabel = [](const std::string&, const std::string&) { return 0; };
  std::vector<std::unique_ptr<TPage>> first;
  std::map<std::string, const TPage*, NoCaseLess> byName;
  for (const TSourcePage& src : sources) {
    first.push_back(assemble(src, lenient));
    // emplace fails for a name already present, compared without case: "A.ksb" after "a.ksb" is a
    // second page.
    if (!byName.emplace(src.name, first.back().get()).second)
      throw EKest(Utf8ToCp932(src.origin + ": a second page named " + Cp932ToUtf8(src.name)));
  }
  TAsmOptions options;
  // Lookup order is this title's pages first (their first-pass label positions), then otherLabels,
  // then an error. byName points into first, which stays alive until the second pass ends.
  options.findLabel = [&](const std::string& page, const std::string& label) -> int32_t {
    auto it = byName.find(page);
    if (it != byName.end()) return it->second->FindLabel(label);
    if (otherLabels) return otherLabels(page, label);
    throw EKest(Utf8ToCp932("there is no page " + Cp932ToUtf8(page) + " in the title"));
  };
  std::vector<std::unique_ptr<TPage>> pages;
  // Every page is rebuilt from its source with the real label positions; the first-pass pages are
  // dropped on return.
  for (const TSourcePage& src : sources) pages.push_back(assemble(src, options));
  return pages;
}

}  // namespace kest

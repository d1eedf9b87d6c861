/*
 * Converts a page between its TPage form and a UTF-8 text listing with one command per line, in
 * both directions. DisassemblePage writes the version and kind headers, a masks line only when the
 * masks cannot be rebuilt from the commands, and then one line per command; an expression is shown
 * as {source} only when reading that text back gives the same bytes, and as #hex otherwise.
 * AssemblePage reads each line with TLineReader and builds commands and fields in spec order.
 * Label and loop-target fields are queued as fixups and resolved once every command exists;
 * property masks are then derived or applied, and each Props field is expanded to one entry per
 * mask bit. Errors raise EKest with "line N: " in front, converted to CP932.
 */
#include "engine/pagetext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "common/quotedtext.h"
#include "common/sjis.h"
#include "script/exprtext.h"
#include "script/sysfuncs.h"
#include "text/tpwords.h"
#include "vfs/streams.h"

namespace kest {

namespace {

const char kHex[] = "0123456789abcdef";

// Two lowercase hex digits per byte, high nibble first; for example the bytes 0x3A 0x05 give
// "3a05".
std::string HexOf(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// CP932-aware quoting with lowercase hex escapes; TLineReader::Quoted reads it back through
// UnquoteCp932.
std::string Quote(const std::string& s) { return QuoteCp932(s, THexCase::Lower); }


// Declared ahead because ExprText needs it, while its body needs TLineReader, which is defined
// below.
bool ReadsBackAs(const std::string& shown, const TExpr& e);

// Chooses how an expression is shown: "{}" for an empty one, a rebuilt statement that passes the
// read-back check, or else the raw bytes as hex.
std::string ExprText(const TExpr& e) {
  if (e.Empty() && (e.bytes.empty() || e.bytes.size() == 4)) return "{}";
  // The records as one statement where that compiles back to the very same bytes.
  for (bool parens : {false, true}) {
    // Tries the form without parentheses first, then the one with them, and takes the first that
    // reads back as the same bytes; an empty rebuild skips that try.
    std::string cand = RebuildStatement(e.parser->Listing(), parens);
    if (cand.empty()) continue;
    std::string shown = "{" + Cp932ToUtf8(cand) + "}";
    if (ReadsBackAs(shown, e)) return shown;
  }
  // Fallback form: '#' and the stored bytes, which Expr() hands straight to ReadExpr.
  return "#" + HexOf(e.bytes.data(), e.bytes.size());
}

// ---- reading ----

struct TLineReader {
  // The line being read, held by reference, so the reader must not outlive it.
  const std::string& s;
  // Cursor into s that every method advances; AssemblePage and ReadsBackAs also read it, and save
  // and reset it, directly.
  size_t i = 0;
  // Used only in error messages; ReadsBackAs passes 0.
  int line;
  [[noreturn]] void Fail(const std::string& what) const {
    throw EKest(Utf8ToCp932("line " + std::to_string(line) + ": " + what));
  }
  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // A ';' starts a comment, so the rest of the line counts as empty; this also skips the "; kest
  // page" header that DisassemblePage writes.
  bool End() {
    Space();
    return i >= s.size() || s[i] == ';';
  }
  // Stops at '=', '{' and '#' as well as at blanks, so "chain=3" yields "chain" and leaves '=' for
  // the caller. It returns an empty word when the cursor already sits on one of these characters.
  std::string Word() {
    Space();
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '=' && s[i] != '{' && s[i] != '#') ++i;
    return s.substr(b, i - b);
  }
  // Takes an optional sign and then any run of letters and digits, so "-12" and "0x1F" are read
  // whole. stoll with base 0 accepts decimal, 0x hex and leading-zero octal ("010" is 8). The used
  // check rejects text such as "12abc", and logic_error covers both invalid_argument and
  // out_of_range.
  int64_t Number() {
    Space();
    size_t b = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    std::string t = s.substr(b, i - b);
    try {
      size_t used = 0;
      long long v = std::stoll(t, &used, 0);
      if (used != t.size()) Fail("bad number " + t);
      return v;
    } catch (const std::logic_error&) {
      Fail("bad number " + t);
    }
  }
  int32_t Int() {
    int64_t v = Number();
    if (v < INT32_MIN || v > INT32_MAX) Fail("number out of range");
    return int32_t(v);
  }
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads pairs of hex digits from the cursor without skipping blanks, and stops at the first pair
  // that is not two hex digits. For "0a1" it yields the single byte 0x0a and leaves "1" for the
  // caller.
  std::vector<uint8_t> Hex() {
    std::vector<uint8_t> out;
    while (i + 1 < s.size() && HexDigit(s[i]) >= 0 && HexDigit(s[i + 1]) >= 0) {
      out.push_back(uint8_t(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
      i += 2;
    }
    return out;
  }
  std::string Quoted() {
    Space();
    if (i >= s.size() || s[i] != '"') Fail("a quoted text expected");
    // Each error case calls Fail, which never returns, so no case falls through to the return.
    TUnquoted q = UnquoteCp932(s, i);
    switch (q.Error) {
      case TUnquoteError::None: break;
      case TUnquoteError::Unterminated: Fail("unterminated text");
      case TUnquoteError::BadHexEscape: Fail("bad \\x escape");
      case TUnquoteError::UnknownEscape:
        Fail(std::string("unknown escape \\") + q.Escape + " (a backslash is written \\\\)");
    }
    return std::move(q.Text);
  }
  // Accepts two forms. '#hex' is decoded by ReadExpr and must use every byte. '{...}' ends at the
  // first '}' outside a double-quoted string, and a backslash inside a string skips the next
  // character, so {a == "}"} and {s == "\""} both stay whole. The text is converted to CP932 and
  // compiled; a blank body gives an empty expression with its own parser.
  TExpr Expr() {
    Space();
    if (i < s.size() && s[i] == '#') {
      ++i;
      std::vector<uint8_t> b = Hex();
      TMemoryStream m;
      // A lone '#' gives an empty stream, and ReadExpr decides what that reads as.
      if (!b.empty()) m.WriteBuffer(b.data(), int64_t(b.size()));
      m.SetPosition(0);
      TExpr e = ReadExpr(m);
      if (m.Position() != m.Size()) Fail("bytes after the expression");
      return e;
    }
    if (i >= s.size() || s[i] != '{') Fail("an expression {...} expected");
    ++i;
    size_t b = i;
    bool inStr = false;
    while (i < s.size() && (inStr || s[i] != '}')) {
      if (s[i] == '"') inStr = !inStr;
      if (s[i] == '\\' && inStr) ++i;
      ++i;
    }
    if (i >= s.size()) Fail("unterminated expression");
    std::string text = Utf8ToCp932(s.substr(b, i - b));
    ++i;
    size_t f = text.find_first_not_of(" \t");
    if (f == std::string::npos) {
      TExpr e;
      e.parser = std::make_shared<TKestParser>();
      return e;
    }
    try {
      return CompileExpr(text);
    } catch (const EKest& ex) {
      // Compiler errors are re-raised with this line's number in front.
      Fail(Cp932ToUtf8(ex.what()));
    }
  }
};

// Whether the assembler reads a shown expression as exactly the stored block, to the end
// of the text (a text that would break the line or the braces fails here).
bool ReadsBackAs(const std::string& shown, const TExpr& e) {
  // The listing is line-based, so any text with a line break can never be read back from one line.
  if (shown.find_first_of("\r\n") != std::string::npos) return false;
  try {
    TLineReader r{shown, 0, 0};
    TExpr x = r.Expr();
    // Any exception, including a compile error, means the shown text does not read back.
    return r.i == shown.size() && x.bytes == e.bytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Writes the headers, then one line per command: its indent, name, header options (code, indent,
// line, chain, skip) and the present fields in spec order.
std::string DisassemblePage(const TPage& page) {
  std::ostringstream o;
  o << "; kest page\n";
  o << "version " << page.Version << "\n";
  o << "kind " << int(page.Kind) << "\n";
  // The mask block is written out only when the lines alone would not give it back.
  uint8_t derived[kMaskTable] = {};
  for (const auto& c : page.Commands)
    for (const TField& f : c->Fields)
      for (const auto& [p, e] : f.props) derived[c->Code() * kMaskSize + (p >> 3)] |= uint8_t(1 << (p & 7));
  // The masks line is left out only when the record count, the record size and every byte all
  // match the derived table.
  bool canonical = page.MaskCount == kCommandCodes && page.MaskRecSize == kMaskSize &&
                   page.MaskBlock.size() == size_t(kMaskTable) &&
                   std::memcmp(page.MaskBlock.data(), derived, kMaskTable) == 0;
  if (!canonical)
    o << "masks " << page.MaskCount << " " << page.MaskRecSize << " #"
      << HexOf(page.MaskBlock.data(), page.MaskBlock.size()) << "\n";
  for (const auto& c : page.Commands) {
    // Two spaces per level; an indent outside 0..64 gets no leading spaces and is written as
    // indent= instead.
    if (c->Indent >= 0 && c->Indent <= 64) o << std::string(size_t(c->Indent) * 2, ' ');
    o << c->Spec().name;
    // The command name only gives the code's low 7 bits, so a code byte with the high bit set is
    // written out; the assembler checks that (v & 0x7F) matches the command.
    if (c->CodeByte() & 0x80) o << " code=" << int(c->CodeByte());
    if (c->Indent < 0 || c->Indent > 64) o << " indent=" << c->Indent;
    o << " line=" << c->Line;
    // A zero chain byte writes nothing, 1 is written as a bare flag, and any other value as
    // chain=N. The skip byte follows the same pattern.
    if (c->ChainByte == 1) o << " chain";
    else if (c->ChainByte) o << " chain=" << int(c->ChainByte);
    if (c->SkipByte == 1) o << " skip";
    else if (c->SkipByte) o << " skip=" << int(c->SkipByte);
    for (const TField& f : c->Fields) {
      // Absent fields write nothing; the assembler marks the same fields absent by the same
      // version test.
      if (!f.present) continue;
      o << " ";
      switch (f.kind) {
        case TFieldKind::Str: case TFieldKind::Text: o << Quote(f.str); break;
        case TFieldKind::Int: case TFieldKind::Byte: o << f.num; break;
        case TFieldKind::Expr: o << ExprText(f.expr); break;
        case TFieldKind::List:
          o << "[";
          for (const TExpr& e : f.list) o << " " << ExprText(e);
          o << " ]";
          break;
        case TFieldKind::Props: {
          bool first = true;
          for (const auto& [p, e] : f.props) {
            o << (first ? "" : " ") << PropertyInfo(p)->name << "=" << ExprText(e);
            first = false;
          }
          // "-" marks an empty property set, which the assembler's Props case reads as no
          // properties.
          if (first) o << "-";
          break;
        }
      }
    }
    o << "\n";
  }
  return o.str();
}

namespace {

// Fields whose index the assembler can work out: a loop's own bookkeeping ("auto"), and
// "@label" anywhere an index is written.
struct TFixup {
  // Index of the command in page.Commands; it is taken before the command is pushed, so it is the
  // index the command will get.
  size_t cmd;
  // Index of the field in Fields; it is taken before the field is pushed, so it points at the
  // field being built.
  size_t field;
  int line;
  bool structural;    // "auto": from the loop's structure
  std::string label;  // "@label" (CP932)
};

// Fields whose index can be worked out from the loop structure, either when omitted or when
// written as "auto".
bool IsLoopTarget(int32_t code, const char* field) {
  return (code == CMD_WHILE && !std::strcmp(field, "exit")) || (code == CMD_WHILELOOP && !std::strcmp(field, "loop")) ||
         ((code == CMD_BREAK || code == CMD_CONTINUE) && !std::strcmp(field, "target"));
}

// Conditions that an author leaves out mean "always".
bool AlwaysWhenOmitted(int32_t code, const char* field) {
  return !std::strcmp(field, "cond") && (code == CMD_JUMP || code == CMD_CALL || code == CMD_EXIT || code == CMD_BREAK ||
                                         code == CMD_CONTINUE);
}

// Case-insensitive names for the values of the "kind" and "scope" byte fields (the "kind" table
// also serves the page's kind header); -1 when the word is not a known name.
int32_t NamedByte(const std::string& field, const std::string& word) {
  static const std::pair<const char*, int32_t> kinds[] = {
      {"int", PT_INT}, {"integer", PT_INT}, {"float", PT_FLOAT}, {"real", PT_FLOAT},
      {"flag", PT_BOOL}, {"bool", PT_BOOL}, {"string", PT_STR}, {"str", PT_STR}};
  static const std::pair<const char*, int32_t> scopes[] = {
      {"global", 0}, {"auto", 1}, {"autodestroy", 1}, {"local", 2}, {"status", 3}};
  if (field == "kind")
    for (const auto& [n, v] : kinds)
      if (SameText(word, n)) return v;
  if (field == "scope")
    for (const auto& [n, v] : scopes)
      if (SameText(word, n)) return v;
  return -1;
}

// Same message format as TLineReader::Fail, for the checks that run after all lines are read.
[[noreturn]] void FailAt(int line, const std::string& what) {
  throw EKest(Utf8ToCp932("line " + std::to_string(line) + ": " + what));
}

// The WhileLoop that closes the While at w: the first command after the While's block, at
// the While's indent.
int32_t LoopEnd(const TPage& p, int32_t w, int line) {
  const int32_t k = p.At(w)->Indent;
  for (int32_t j = w + 1; j < p.Count(); ++j) {
    const TCommand* d = p.At(j);
    if (d->Indent > k) continue;
    if (d->Indent == k && d->Code() == CMD_WHILELOOP) return j;
    break;
  }
  FailAt(line, "no WhileLoop closes this While (at the While's indent, after its block)");
}

// The While that a WhileLoop at l closes.
int32_t LoopStart(const TPage& p, int32_t l, int line) {
  // Mirror of LoopEnd, scanning backwards from the WhileLoop.
  const int32_t k = p.At(l)->Indent;
  for (int32_t j = l - 1; j >= 0; --j) {
    const TCommand* d = p.At(j);
    if (d->Indent > k) continue;
    if (d->Indent == k && d->Code() == CMD_WHILE) return j;
    break;
  }
  FailAt(line, "no While opens this WhileLoop (at the WhileLoop's indent, before its block)");
}

// The innermost While whose block holds the command at b.
int32_t EnclosingLoop(const TPage& p, int32_t b, int line) {
  // Walks backwards and skips lines at or below the current indent threshold. Each shallower line
  // that is not a While lowers the threshold to its indent. For example, a Break at indent 3
  // inside an If at indent 2 inside a While at indent 1: the If lowers the threshold to 2, and the
  // While at indent 1 is returned.
  int32_t indent = p.At(b)->Indent;
  for (int32_t j = b - 1; j >= 0; --j) {
    const TCommand* d = p.At(j);
    if (d->Indent >= indent) continue;
    if (d->Code() == CMD_WHILE) return j;
    indent = d->Indent;
  }
  FailAt(line, "Break and Continue with an automatic target need a While around them");
}

// Runs after every line is read, because labels and loop partners may come later in the page. Each
// fixup writes its command index into the field's num.
void ResolveFixups(TPage& page, const std::vector<TFixup>& fixups, const TAsmOptions& options) {
  for (const TFixup& fx : fixups) {
    TCommand& c = *page.Commands[fx.cmd];
    TField& f = c.Fields[fx.field];
    const int32_t at = int32_t(fx.cmd);
    if (fx.structural) {
      // While: past its WhileLoop; WhileLoop: back to its While; Break: past the loop;
      // Continue: the loop's WhileLoop, whose statement runs before the test.
      if (c.Code() == CMD_WHILE) f.num = LoopEnd(page, at, fx.line) + 1;
      else if (c.Code() == CMD_WHILELOOP) f.num = LoopStart(page, at, fx.line);
      else f.num = LoopEnd(page, EnclosingLoop(page, at, fx.line), fx.line) + (c.Code() == CMD_BREAK ? 1 : 0);
      continue;
    }
    // A label of the page the command names, or of this page.
    const TField* target = nullptr;
    // Finds the command's field named "page", if its spec has one; the last match wins.
    for (size_t k = 0; k < c.Fields.size(); ++k)
      if (!std::strcmp(c.Spec().fields[k].name, "page")) target = &c.Fields[k];
    const std::string shown = "\"" + Cp932ToUtf8(fx.label) + "\"";
    // A target page that is empty or names this page (compared case-insensitively) resolves
    // against this page's own labels.
    if (target && !target->str.empty() && !SameText(target->str, page.Name)) {
      if (!options.findLabel)
        FailAt(fx.line, "the label " + shown + " of another page is found only when the whole title is built");
      int32_t i;
      try {
        // Errors from findLabel, such as an unknown page, are re-raised with this line's number.
        i = options.findLabel(target->str, fx.label);
      } catch (const EKest& e) {
        FailAt(fx.line, Cp932ToUtf8(e.what()));
      }
      if (i < 0) FailAt(fx.line, "no label " + shown + " in " + Cp932ToUtf8(target->str));
      f.num = i;
    } else {
      const int32_t i = page.FindLabel(fx.label);
      if (i < 0) FailAt(fx.line, "no label " + shown + " in this page");
      f.num = i;
    }
  }
}

}  // namespace

// Typesets the markup with TTpWord and returns the glyph bytes as a string, so they can be stored
// in a Text field's str.
std::string MarkupGlyphs(const std::string& markup) {
  TTpWord t;
  // Characters outside WAIT elements wait as long as the title's text delay starts with.
  t.DefaultWait = kMarkupCharacterWait;
  t.SetText(markup);
  const std::vector<uint8_t> bytes = t.SaveGlyphs();
  return std::string(bytes.begin(), bytes.end());
}

// The page is reset first: the version starts at kPageVersionMax, the kind at 0 and the masks at
// zero. A "version" line lowers the version, and "chain on/off" sets the chain byte for every
// command after it.
void AssemblePage(const std::string& text, TPage& page, const TAsmOptions& options) {
  page.Commands.clear();
  page.Version = kPageVersionMax;
  page.Kind = 0;
  std::memset(page.Masks, 0, sizeof page.Masks);
  bool explicitMasks = false;
  uint8_t defaultChain = 0;
  std::vector<TFixup> fixups;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Strips the '\r' that CRLF line endings leave behind.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    TLineReader r{raw, 0, lineNo};
    // Only spaces count toward the indent, at two per level, so five leading spaces give indent 2.
    size_t lead = raw.find_first_not_of(' ');
    if (r.End()) continue;
    std::string word = r.Word();
    if (word == "version") {
      page.Version = r.Int();
      // Field presence depends on page.Version as each command is read, so a version after
      // commands is rejected.
      if (!page.Commands.empty()) r.Fail("version after commands");
      continue;
    }
    if (word == "kind") {
      r.Space();
      int32_t k;
      if (r.i < raw.size() && std::isalpha(static_cast<unsigned char>(raw[r.i]))) {
        std::string w = r.Word();
        // "none" stands for kind 0; other names go through NamedByte's kind table.
        k = SameText(w, "none") ? 0 : NamedByte("kind", w);
        if (k < 0) r.Fail("unknown kind " + w);
      } else {
        k = r.Int();
      }
      if (k < 0 || k > 255) r.Fail("kind out of range");
      page.Kind = uint8_t(k);
      if (!r.End()) r.Fail("unexpected text: " + raw.substr(r.i));
      continue;
    }
    if (word == "chain") {
      std::string v = r.Word();
      if (v == "on") defaultChain = 1;
      else if (v == "off") defaultChain = 0;
      else r.Fail("chain on or chain off expected");
      if (!r.End()) r.Fail("unexpected text: " + raw.substr(r.i));
      continue;
    }
    if (word == "masks") {
      page.MaskCount = r.Int();
      page.MaskRecSize = r.Int();
      r.Space();
      if (r.i >= raw.size() || raw[r.i] != '#') r.Fail("mask bytes #... expected");
      ++r.i;
      page.MaskBlock = r.Hex();
      // The block must hold exactly count × record-size bytes; explicitMasks then stops the masks
      // from being derived from the commands.
      if (page.MaskCount < 0 || page.MaskRecSize < 0 ||
          page.MaskBlock.size() != size_t(page.MaskCount) * size_t(page.MaskRecSize))
        r.Fail("mask block size does not match");
      page.ApplyMaskBlock();
      explicitMasks = true;
      continue;
    }
    // Only the low 7 bits come from the name; code= can set the high bit below.
    int32_t code = FindCommandCode(word);
    if (code < 0) r.Fail("unknown command " + word);
    uint8_t codeByte = uint8_t(code);
    auto c = std::make_unique<TCommand>(&page, codeByte);
    c->Indent = int32_t(lead / 2);
    c->Line = lineNo;
    c->ChainByte = defaultChain;
    // Header options.
    while (true) {
      size_t save = r.i;
      std::string opt = r.Word();
      bool hasValue = r.i < raw.size() && raw[r.i] == '=';
      if (opt == "nochain" && !hasValue) {
        c->ChainByte = 0;
        continue;
      }
      // Without a value, chain and skip mean 1, while line, indent and code must have one.
      if (opt == "line" || opt == "indent" || opt == "code" || opt == "chain" || opt == "skip") {
        int32_t v = 1;
        if (hasValue) {
          ++r.i;
          v = r.Int();
        } else if (opt == "line" || opt == "indent" || opt == "code") {
          r.Fail(opt + "= needs a value");
        }
        if (opt == "line") c->Line = v;
        else if (opt == "indent") c->Indent = v;
        else if (opt == "code") {
          // The command is rebuilt with the full code byte, carrying over the header values read
          // so far; options after code= apply to the new command. For command 5, code=133 (0x85)
          // is accepted.
          if ((v & 0x7F) != code || v < 0 || v > 255) r.Fail("code does not match the command");
          codeByte = uint8_t(v);
          auto d = std::make_unique<TCommand>(&page, codeByte);
          d->Indent = c->Indent;
          d->Line = c->Line;
          d->ChainByte = c->ChainByte;
          d->SkipByte = c->SkipByte;
          c = std::move(d);
        } else {
          if (v < 0 || v > 255) r.Fail(opt + " out of range");
          (opt == "chain" ? c->ChainByte : c->SkipByte) = uint8_t(v);
        }
        continue;
      }
      r.i = save;
      break;
    }
    // Fields are positional, read in the order of the command's spec.
    for (const TFieldSpec& spec : c->Spec().fields) {
      TField f;
      f.kind = spec.kind;
      f.present = page.Version >= spec.minVersion;
      const bool loopTarget = IsLoopTarget(code, spec.name);
      // A condition that means "always" may also be left out before a list of arguments.
      const bool omittedCond = f.present && AlwaysWhenOmitted(code, spec.name) && !r.End() && raw[r.i] == '[';
      // An omitted Expr field becomes "1" for an always-condition and empty otherwise. An omitted
      // loop target is queued as a structural fixup, and other kinds keep their defaults.
      if (f.present && (r.End() || omittedCond)) {
        // Fields left out at the end of a line take their defaults.
        if (spec.kind == TFieldKind::Expr) {
          f.expr = AlwaysWhenOmitted(code, spec.name) ? CompileExpr("1") : TExpr{{}, std::make_shared<TKestParser>()};
        } else if (loopTarget) {
          fixups.push_back({page.Commands.size(), c->Fields.size(), lineNo, true, {}});
        }
      } else if (f.present) {
        switch (spec.kind) {
          case TFieldKind::Str: f.str = r.Quoted(); break;
          case TFieldKind::Text: {
            r.Space();
            // "markup" counts as a keyword only when a space or a quote follows it.
            if (raw.compare(r.i, 6, "markup") == 0 && r.i + 6 < raw.size() && (raw[r.i + 6] == ' ' || raw[r.i + 6] == '"')) {
              r.i += 6;
              const std::string markup = r.Quoted();
              try {
                f.str = MarkupGlyphs(markup);
              } catch (const EKest& e) {
                r.Fail(Cp932ToUtf8(e.what()));
              }
            } else {
              f.str = r.Quoted();
            }
            break;
          }
          case TFieldKind::Int: {
            r.Space();
            // A label is written @"quoted" or @bare, where a bare label runs to a blank or ';'.
            // num stays unset until ResolveFixups fills it.
            if (r.i < raw.size() && raw[r.i] == '@') {
              ++r.i;
              std::string label;
              if (r.i < raw.size() && raw[r.i] == '"') {
                label = r.Quoted();
              } else {
                size_t b = r.i;
                while (r.i < raw.size() && raw[r.i] != ' ' && raw[r.i] != '\t' && raw[r.i] != ';') ++r.i;
                label = Utf8ToCp932(raw.substr(b, r.i - b));
              }
              if (label.empty()) r.Fail("a label name after @ expected");
              fixups.push_back({page.Commands.size(), c->Fields.size(), lineNo, false, label});
            } else if (loopTarget && r.i + 4 <= raw.size() && raw.compare(r.i, 4, "auto") == 0 &&
                       (r.i + 4 == raw.size() || raw[r.i + 4] == ' ' || raw[r.i + 4] == '\t' || raw[r.i + 4] == ';')) {
              r.i += 4;
              fixups.push_back({page.Commands.size(), c->Fields.size(), lineNo, true, {}});
            } else {
              f.num = r.Int();
            }
            break;
          }
          case TFieldKind::Byte: {
            r.Space();
            // Written as a name, through NamedByte for this field, or as a number; either way the
            // value must be 0..255.
            if (r.i < raw.size() && std::isalpha(static_cast<unsigned char>(raw[r.i]))) {
              std::string w = r.Word();
              f.num = NamedByte(spec.name, w);
              if (f.num < 0) r.Fail("unknown " + std::string(spec.name) + " " + w);
            } else {
              f.num = r.Int();
            }
            if (f.num < 0 || f.num > 255) r.Fail("byte out of range");
            break;
          }
          case TFieldKind::Expr: f.expr = r.Expr(); break;
          case TFieldKind::List: {
            r.Space();
            if (r.i >= raw.size() || raw[r.i] != '[') r.Fail("a list [...] expected");
            ++r.i;
            while (true) {
              r.Space();
              if (r.i < raw.size() && raw[r.i] == ']') {
                ++r.i;
                break;
              }
              if (r.i >= raw.size()) r.Fail("unterminated list");
              f.list.push_back(r.Expr());
            }
            break;
          }
          case TFieldKind::Props: {
            r.Space();
            // "-" is an empty property set, matching what DisassemblePage writes.
            if (r.i < raw.size() && raw[r.i] == '-') {
              ++r.i;
              break;
            }
            while (!r.End()) {
              size_t save = r.i;
              std::string name = r.Word();
              // Reading stops at the first word that is not a "PR_" name followed by '='; the
              // cursor is restored so later fields or the trailing check see that word.
              if (r.i >= raw.size() || raw[r.i] != '=' || name.compare(0, 3, "PR_") != 0) {
                r.i = save;
                break;
              }
              ++r.i;
              int32_t p = -1;
              for (int32_t k = 0; k < kPropertyCount; ++k)
                if (name == PropertyInfo(k)->name) p = k;
              if (p < 0) r.Fail("unknown property " + name);
              for (const auto& q : f.props)
                if (q.first == p) r.Fail("property named twice: " + name);
              f.props.emplace_back(p, r.Expr());
            }
            // Sorted by property index, because the expansion below walks props and the mask in
            // step.
            std::sort(f.props.begin(), f.props.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            break;
          }
        }
      }
      c->Fields.push_back(std::move(f));
    }
    if (!r.End()) r.Fail("unexpected text: " + raw.substr(r.i));
    page.Commands.push_back(std::move(c));
  }
  // Fixups run before masks are expanded; they only change num fields.
  ResolveFixups(page, fixups, options);
  // Property masks: as given, or the union of the properties each code's lines name. Every
  // record of a code then carries one expression for each bit of its mask.
  if (!explicitMasks) {
    // The same bit layout that DisassemblePage derives, so a listing without a masks line
    // assembles to masks that compare equal to the derived table.
    for (const auto& c : page.Commands)
      for (const TField& f : c->Fields)
        for (const auto& [p, e] : f.props) page.Masks[c->Code() * kMaskSize + (p >> 3)] |= uint8_t(1 << (p & 7));
    page.SetCanonicalMasks();
  }
  // Rebuilds each Props field as one entry per set mask bit, in index order, with an empty
  // expression where a property was not named. For example, mask bits {2, 5} with only 5 named
  // give [(2, empty), (5, expr)].
  for (const auto& c : page.Commands) {
    for (TField& f : c->Fields) {
      if (f.kind != TFieldKind::Props || !f.present) continue;
      const uint8_t* mask = page.Masks + c->Code() * kMaskSize;
      std::vector<std::pair<int32_t, TExpr>> full;
      size_t k = 0;
      for (int32_t p = 0; p < kPropertyCount; ++p) {
        bool named = k < f.props.size() && f.props[k].first == p;
        if (MaskBit(mask, p)) {
          if (named) full.push_back(std::move(f.props[k]));
          else full.emplace_back(p, TExpr{{}, std::make_shared<TKestParser>()});
        } else if (named) {
          // Only possible with an explicit masks line; this error carries the property and command
          // names but no line number.
          throw EKest(Utf8ToCp932(std::string(PropertyInfo(p)->name) + " is not in the mask of " + c->Spec().name));
        }
        if (named) ++k;
      }
      f.props = std::move(full);
    }
  }
}

}  // namespace kest

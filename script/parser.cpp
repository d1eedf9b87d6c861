#include "script/parser.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "common/numeric.h"
#include "common/sjis.h"
#include "script/paramcoll.h"
#include "script/strfuncs.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

constexpr const char* kSymbols[21] = {"",  "",   "+",  "-",  "*",  "/",  "%",  "|",  "&",  "^", "dim",
                                      "",  "==", ">",  "<",  ">=", "<=", "<<", ">>", "++", "<>"};

// How deep the compile of a text may recurse (arguments and groups compile as statements
// of their own) before it gives up with a syntax error instead of exhausting the stack,
// and the longest text it takes: the rewriting works in time growing with the square of
// the length, and no title writes an expression of more than a few hundred bytes.
constexpr int kMaxCompileDepth = 200;
constexpr size_t kMaxCompileText = 65536;
// The most records one expression may hold: far more than a text the compiler takes makes
// (a record stands for an operator, a literal, a call or an element of the text, each of
// which takes at least a byte of it).
constexpr int32_t kMaxRecords = 2 * int32_t(kMaxCompileText);

[[noreturn]] void Syntax() { throw EKest(script_msg::kSyntax); }

bool IsOpChar(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '%': case '|': case '&': case '^':
    case '=': case '[': case ']': case '(': case ')': case ',': case '<': case '>':
      return true;
    default:
      return false;
  }
}
bool IsTokenOpChar(char c) {
  switch (c) {
    case '%': case '&': case '*': case '+': case '-': case '/': case '<': case '=': case '>':
    case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Character starts of a text (a double-byte pair is one character).
std::vector<size_t> Starts(const std::string& s) {
  std::vector<size_t> v;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) v.push_back(i);
  return v;
}
// The single-byte character at a start, or 0 for a double-byte one.
char Single(const std::string& s, size_t i) { return CharLen(s, i) == 1 ? s[i] : '\0'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

bool HasOpChar(const std::string& s) {
  for (size_t i = 0; i < s.size(); i = NextChar(s, i))
    if (IsOpChar(Single(s, i))) return true;
  return false;
}

// Pairs of open and close brackets (positions of the open ones in text order with their
// partners); an unmatched one is a syntax error.
std::vector<std::pair<size_t, size_t>> MatchPairs(const std::string& s, char open, char close) {
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<size_t> stack;
  std::vector<size_t> opens;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) {
    const char c = Single(s, i);
    if (c == open) {
      stack.push_back(pairs.size());
      pairs.emplace_back(i, std::string::npos);
    } else if (c == close) {
      if (stack.empty()) Syntax();
      pairs[stack.back()].second = i;
      stack.pop_back();
    }
  }
  if (!stack.empty()) Syntax();
  return pairs;
}

// The start of the nearest non-space character before position p, or npos.
size_t PrevNonSpace(const std::vector<size_t>& starts, const std::string& s, size_t p) {
  auto it = std::lower_bound(starts.begin(), starts.end(), p);
  while (it != starts.begin()) {
    --it;
    if (Single(s, *it) != ' ') return *it;
  }
  return std::string::npos;
}

// Splits at commas outside "[" "]" (every comma when `brackets` is false), trimming.
std::vector<std::string> SplitArgs(const std::string& s, bool brackets) {
  std::vector<std::string> out;
  int level = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) {
    const char c = Single(s, i);
    if (brackets && c == '[') ++level;
    if (brackets && c == ']' && --level < 0) Syntax();
    if (c == ',' && level == 0) {
      out.push_back(Trim(std::string_view(s).substr(start, i - start)));
      start = i + 1;
    }
  }
  if (level != 0) Syntax();
  out.push_back(Trim(std::string_view(s).substr(start)));
  return out;
}

// Removes parentheses that enclose the whole text, as long as they do.
std::string StripParens(std::string s) {
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')' && IsCharStart(s, s.size() - 1)) {
    int level = 1;
    bool encloses = true;
    for (size_t i = 1; i < s.size(); i = NextChar(s, i)) {
      const char c = Single(s, i);
      if (c == '(') ++level;
      if (c == ')') --level;
      if (level == 0 && i + 1 < s.size()) {
        encloses = false;
        break;
      }
    }
    if (!encloses) break;
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

int32_t BinaryCode(const std::string& op) {
  static const struct { const char* op; int32_t code; } kOps[] = {
      {"+", OP_ADD},  {"-", OP_SUB},  {"*", OP_MUL},  {"/", OP_DIV},    {"%", OP_MOD},
      {"|", OP_OR},   {"&", OP_AND},  {"^", OP_XOR},  {"==", OP_EQ},    {">", OP_GT},
      {"<", OP_LT},   {">=", OP_GE},  {"<=", OP_LE},  {"<<", OP_SHL},   {">>", OP_SHR},
      {"++", OP_CONCAT}, {"<>", OP_NE},
  };
  for (const auto& o : kOps)
    if (op == o.op) return o.code;
  return 0;
}

int Level(const std::string& op) {
  if (op == "*" || op == "/" || op == "%") return 1;
  if (op == "+" || op == "-") return 2;
  if (op == "<<" || op == ">>") return 3;
  if (op == "==" || op == ">=" || op == "<=" || op == ">" || op == "<" || op == "<>") return 4;
  if (op == "++") return 5;
  if (op == "&") return 6;
  if (op == "^") return 7;
  if (op == "|") return 8;
  if (op == "=") return 9;
  return 0;
}

struct Token {
  std::string text;
  bool op;
};

bool BeginsWithAny(const std::string& s, const char* set) {
  return !s.empty() && std::string_view(set).find(s[0]) != std::string_view::npos;
}

// Characters inside string literals: a lead byte pairs only with a byte that can follow
// it (0x40..0xFC but 0x7F), so a lone lead byte at the end of a pasted text never takes
// the closing quote with it.
size_t LiteralCharLen(std::string_view s, size_t i) {
  if (i + 1 < s.size() && IsLeadByte(s[i])) {
    const unsigned char t = static_cast<unsigned char>(s[i + 1]);
    if (t >= 0x40 && t <= 0xFC && t != 0x7F) return 2;
  }
  return 1;
}

bool IsPlainTemp(const std::string& s) {
  return s.compare(0, 4, "____") == 0 && s.compare(0, 6, "____d_") != 0 && s != "____arg";
}

}  // namespace

const char* OpeSymbol(int32_t code) { return code >= 0 && code <= 20 ? kSymbols[code] : ""; }

// ---- compile

std::string TBuildKestParser::NewTemp(bool element) {
  std::string s = element ? "____d_" : "____";
  s += tag_;
  s += IntToText(counter_);
  counter_ = WrapAdd(counter_, 1);
  return s;
}

void TBuildKestParser::Compile(std::string_view text) {
  if (text.size() > kMaxCompileText) Syntax();
  const size_t first = records_.size();
  CompileText(std::string(text), 0);
  // Copies between plain temporaries go: later uses name the copied temporary instead.
  for (size_t r = first; r < records_.size();) {
    TBuildOpeData& d = records_[r];
    if (d.code == OP_ASSIGN && d.operands.size() == 1 && IsPlainTemp(d.target) &&
        IsPlainTemp(d.operands[0])) {
      const std::string from = d.target, to = d.operands[0];
      records_.erase(records_.begin() + std::ptrdiff_t(r));
      for (size_t k = r; k < records_.size(); ++k) {
        if (records_[k].target == from) records_[k].target = to;
        for (std::string& o : records_[k].operands)
          if (o == from) o = to;
      }
      continue;
    }
    ++r;
  }
}

std::string TBuildKestParser::ArgumentOperand(std::string arg, int depth) {
  arg = StripParens(std::move(arg));
  if (arg.empty() || !HasOpChar(arg)) return arg;
  std::string t = NewTemp(false);
  CompileText(t + " = " + arg, depth + 1);
  return t;
}

void TBuildKestParser::CompileText(std::string s, int depth) {
  if (depth > kMaxCompileDepth) Syntax();

  // 1. String literals, edited in place while they are scanned.
  for (;;) {
    size_t open = std::string::npos;
    for (size_t i = 0; i < s.size(); i = NextChar(s, i))
      if (Single(s, i) == '"') {
        open = i;
        break;
      }
    if (open == std::string::npos) break;
    std::string content;
    size_t i = open + 1;
    bool closed = false;
    while (i < s.size()) {
      if (LiteralCharLen(s, i) == 2) {
        content.append(s, i, 2);
        i += 2;
        continue;
      }
      const char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        const char d = s[i + 1];
        if (d == '"' || d == '\\') {
          content += d;
          i += 2;
          continue;
        }
        if (d == 'n') {
          content += "\r\n";
          i += 2;
          continue;
        }
      }
      if (c == '"') {
        closed = true;
        break;
      }
      content += c;
      ++i;
    }
    if (!closed) {
      // The quote stays as ordinary text; what was edited stays edited.
      s = s.substr(0, open + 1) + content;
      break;
    }
    const std::string t = NewTemp(false);
    records_.push_back({OP_ASSIGN, t, 0, {"\"" + content + "\""}});
    s.replace(open, i + 1 - open, t);
  }

  // 2. Function calls, from the last one.
  for (;;) {
    const auto pairs = MatchPairs(s, '(', ')');
    const std::vector<size_t> starts = Starts(s);
    size_t open = std::string::npos, close = 0, nameEnd = 0;
    for (size_t k = pairs.size(); k-- > 0;) {
      const size_t q = PrevNonSpace(starts, s, pairs[k].first);
      if (q != std::string::npos && IsIdentChar(Single(s, q))) {
        open = pairs[k].first;
        close = pairs[k].second;
        nameEnd = q + 1;
        break;
      }
    }
    if (open == std::string::npos) break;
    // The run of identifier characters that ends just before the "(" (spaces between).
    size_t idx = size_t(std::lower_bound(starts.begin(), starts.end(), nameEnd - 1) - starts.begin());
    while (idx > 0 && IsIdentChar(Single(s, starts[idx - 1]))) --idx;
    const size_t nameStart = starts[idx];
    const std::string name = s.substr(nameStart, nameEnd - nameStart);
    const std::string argText = s.substr(open + 1, close - open - 1);
    const std::string t = NewTemp(false);
    s.replace(nameStart, close + 1 - nameStart, t);
    std::vector<std::string> args;
    if (!Trim(argText).empty()) args = SplitArgs(argText, true);
    TBuildOpeData call{OP_CALL, t, 0, {name}};
    for (std::string& a : args) call.operands.push_back(ArgumentOperand(std::move(a), depth));
    records_.push_back(std::move(call));
  }

  // 3. Element references, from the last "[".
  for (;;) {
    const auto pairs = MatchPairs(s, '[', ']');
    if (pairs.empty()) break;
    size_t open = 0, close = 0;
    for (const auto& p : pairs)
      if (p.first >= open) open = p.first, close = p.second;
    const std::vector<size_t> starts = Starts(s);
    const size_t q = PrevNonSpace(starts, s, open);
    if (q == std::string::npos || IsOpChar(Single(s, q))) Syntax();
    size_t nameStart = q;
    for (;;) {
      auto it = std::lower_bound(starts.begin(), starts.end(), nameStart);
      if (it == starts.begin()) break;
      const size_t prev = *(it - 1);
      const char c = Single(s, prev);
      if (c == ' ' || IsOpChar(c)) break;
      nameStart = prev;
    }
    const size_t nameEnd = NextChar(s, q);
    const std::string name = s.substr(nameStart, nameEnd - nameStart);
    const std::string subText = s.substr(open + 1, close - open - 1);
    const std::string t = NewTemp(true);
    s.replace(nameStart, close + 1 - nameStart, t);
    if (Trim(subText).empty()) throw EKest(script_msg::kNoSubscript);
    std::vector<std::string> subs = SplitArgs(subText, false);
    // No array has more dimensions (and the records refuse more subscripts).
    if (subs.size() > size_t(kMaxArrayDims)) throw EKest(script_msg::kNoSubscript);
    TBuildOpeData dim{OP_DIM, t, 0, {name}};
    for (std::string& sub : subs) dim.operands.push_back(ArgumentOperand(std::move(sub), depth));
    records_.push_back(std::move(dim));
  }

  // 4. Grouping parentheses, from the last one.
  for (;;) {
    const auto pairs = MatchPairs(s, '(', ')');
    const std::vector<size_t> starts = Starts(s);
    size_t open = std::string::npos, close = 0;
    for (size_t k = pairs.size(); k-- > 0;) {
      const size_t q = PrevNonSpace(starts, s, pairs[k].first);
      if (q == std::string::npos || !IsIdentChar(Single(s, q))) {
        open = pairs[k].first;
        close = pairs[k].second;
        break;
      }
    }
    if (open == std::string::npos) break;
    const std::string content = s.substr(open + 1, close - open - 1);
    const std::string t = NewTemp(false);
    s.replace(open, close + 1 - open, t);
    CompileText(t + " = " + content, depth + 1);
  }

  Reduce(std::move(s), depth);
}

void TBuildKestParser::Reduce(std::string s, int) {
  // 5. Tokens.
  std::vector<Token> tokens;
  std::string operand;
  auto flush = [&] {
    std::string t = Trim(operand);
    if (!t.empty()) tokens.push_back({std::move(t), false});
    operand.clear();
  };
  for (size_t i = 0; i < s.size();) {
    const char c = Single(s, i);
    if (IsTokenOpChar(c)) {
      flush();
      std::string op(1, c);
      if (i + 1 < s.size() && CharLen(s, i + 1) == 1) {
        const std::string pair = op + s[i + 1];
        if (pair == "==" || pair == ">=" || pair == "<=" || pair == "++" || pair == "<>" ||
            pair == "<<" || pair == ">>")
          op = pair;
      }
      tokens.push_back({op, true});
      i += op.size();
      continue;
    }
    const size_t l = CharLen(s, i);
    operand.append(s, i, l);
    i += l;
  }
  flush();
  const bool emptyFromStart = tokens.empty();

  // 6. Unary signs after an operator.
  for (size_t i = tokens.size() >= 2 ? tokens.size() - 2 : 0; i >= 1 && i < tokens.size(); --i) {
    Token& t = tokens[i];
    if (!t.op || (t.text != "+" && t.text != "-")) continue;
    if (!BeginsWithAny(tokens[i - 1].text, "=+-*/%&^|[(,<>")) continue;
    if (t.text == "-") {
      const std::string tmp = NewTemp(false);
      records_.push_back({OP_SUB, tmp, 0, {"0", tokens[i + 1].text}});
      tokens[i + 1] = {tmp, false};
    }
    tokens.erase(tokens.begin() + std::ptrdiff_t(i));
  }

  // 7. Reduction by precedence, leftmost first within a level.
  bool assigned = false;
  for (int level = 1; level <= 9; ++level) {
    for (;;) {
      size_t i = 0;
      while (i < tokens.size() && !(tokens[i].op && Level(tokens[i].text) == level)) ++i;
      if (i == tokens.size()) break;
      const std::string op = tokens[i].text;
      if (i + 1 >= tokens.size() || tokens[i + 1].op) Syntax();  // no right operand
      if (op == "=") {
        if (i == 0 || tokens[i - 1].op) Syntax();
        records_.push_back({OP_ASSIGN, tokens[i - 1].text, 0, {tokens[i + 1].text}});
        tokens.erase(tokens.begin() + std::ptrdiff_t(i - 1), tokens.begin() + std::ptrdiff_t(i + 2));
        assigned = true;
        continue;
      }
      if (i == 0) {
        if (op != "+" && op != "-") Syntax();
        const std::string tmp = NewTemp(false);
        records_.push_back({uint8_t(BinaryCode(op)), tmp, 0, {"0", tokens[1].text}});
        tokens.erase(tokens.begin());
        tokens[0] = {tmp, false};
        continue;
      }
      if (tokens[i - 1].op || BeginsWithAny(tokens[i - 1].text, "+-*/%|&^=[(<>")) Syntax();
      const std::string tmp = NewTemp(false);
      records_.push_back({uint8_t(BinaryCode(op)), tmp, 0, {tokens[i - 1].text, tokens[i + 1].text}});
      tokens.erase(tokens.begin() + std::ptrdiff_t(i), tokens.begin() + std::ptrdiff_t(i + 2));
      tokens[i - 1] = {tmp, false};
    }
  }
  if (emptyFromStart) {
    records_.push_back({OP_ASSIGN, "____arg", 0, {s}});
    return;
  }
  if (tokens.empty()) return;
  if (assigned || tokens.size() > 1) Syntax();
  records_.push_back({OP_ASSIGN, "____arg", 0, {tokens[0].text}});
}

// ---- writing

namespace {
void WriteOperandText(TStream& s, const std::string& t) {
  if (auto i = ParseInt(t)) {
    WriteByte(s, PT_INT);
    WriteInt(s, *i);
  } else if (auto f = ParseFloat(t)) {
    WriteByte(s, PT_FLOAT);
    WriteReal(s, *f);
  } else if (t == "TRUE" || t == "FALSE") {
    WriteByte(s, PT_BOOL);
    WriteByte(s, t == "TRUE" ? 1 : 0);
  } else if (t.size() > 1 && t.front() == '"' && t.back() == '"') {
    WriteByte(s, PT_STR);
    WriteString(s, t.substr(1, t.size() - 2));
  } else {
    WriteByte(s, PT_NONE);
    WriteString(s, t);
  }
}
}  // namespace

void TBuildKestParser::WriteTo(TStream& s) {
  for (TBuildOpeData& d : records_) {
    if (d.code != OP_CALL) continue;
    const std::string& name = d.operands.empty() ? std::string() : d.operands[0];
    const int32_t id = FindSysFunc(name);
    if (id < 0) throw EKest(FormatMessage(script_msg::kNoFunction, name));
    const TSysFuncInfo* f = SysFuncInfo(id);
    const int32_t n = int32_t(d.operands.size()) - 1;
    if (!ArgCountFits(*f, n)) throw EKest(std::string(f->name) + script_msg::kArgCount);
    d.funcId = uint8_t(id);
  }
  WriteInt(s, int32_t(records_.size()));
  for (const TBuildOpeData& d : records_) {
    WriteByte(s, d.code);
    WriteString(s, d.target);
    const size_t first = d.code == OP_CALL ? 1 : 0;
    WriteInt(s, int32_t(d.operands.size() - first));
    if (d.code == OP_CALL) WriteByte(s, d.funcId);
    for (size_t k = first; k < d.operands.size(); ++k) WriteOperandText(s, d.operands[k]);
  }
}

namespace {
std::string ListingLine(int32_t code, const std::string& target, const std::string& func,
                        const std::vector<std::string>& ops) {
  std::string l = target + " = ";
  auto join = [&](size_t from) {
    std::string j;
    for (size_t k = from; k < ops.size(); ++k) j += (k > from ? "," : "") + ops[k];
    return j;
  };
  if (code == OP_ASSIGN) {
    l += ops.empty() ? std::string() : ops[0];
  } else if (code == OP_CALL) {
    l += func + "(" + join(0) + ")";
  } else if (code == OP_DIM) {
    l += (ops.empty() ? std::string() : ops[0]) + "[" + join(1) + "]";
  } else {
    l += (ops.size() > 0 ? ops[0] : std::string()) + " " + OpeSymbol(code) + " " +
         (ops.size() > 1 ? ops[1] : std::string());
  }
  return l + "\n";
}
}  // namespace

std::string TBuildKestParser::Listing() const {
  std::string out;
  for (const TBuildOpeData& d : records_) {
    if (d.code == OP_CALL) {
      std::vector<std::string> args(d.operands.begin() + (d.operands.empty() ? 0 : 1), d.operands.end());
      out += ListingLine(d.code, d.target, d.operands.empty() ? "" : d.operands[0], args);
    } else {
      out += ListingLine(d.code, d.target, "", d.operands);
    }
  }
  return out;
}

// ---- run side: streams

namespace {
[[noreturn]] void BadExpression() { throw EKestBadData(kMsgBadExpression); }

std::unique_ptr<TCustomParam> CopyOperand(const TCustomParam& v) {
  if (auto* ref = dynamic_cast<const TParamVar*>(&v)) {
    auto r = std::make_unique<TParamVar>(nullptr);
    r->SetName(ref->Name());
    return r;
  }
  auto c = NewParamOfKind(v.GetKind());
  c->AssignData(v);
  return c;
}

std::string OperandText(const TCustomParam& v) {
  if (auto* ref = dynamic_cast<const TParamVar*>(&v)) return ref->Name();
  if (v.GetKind() == PT_STR) return "\"" + v.GetStr() + "\"";
  return v.GetStr();
}

// Each operation takes its arity: an assignment one operand, an element reference the
// array and one subscript per dimension, a call its function's arguments, the rest two.
bool OperandCountFits(int32_t code, uint8_t funcId, int32_t m) {
  if (code == OP_CALL) {
    const TSysFuncInfo* f = SysFuncInfo(funcId);
    return f && ArgCountFits(*f, m);
  }
  if (code == OP_ASSIGN) return m == 1;
  if (code == OP_DIM) return m >= 2 && m <= 1 + kMaxArrayDims;
  return m == 2;
}
}  // namespace

void TKestParser::LoadFromStream(TStream& s) {
  // A record takes at least 9 bytes (code, target length, operand count), an operand at
  // least 2 (kind and a flag byte).
  const int32_t n = ReadInt(s);
  if (n < 0 || n > kMaxRecords || int64_t(n) > s.Remaining() / 9) BadExpression();
  std::vector<TOpeData> records;
  records.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    TOpeData r;
    r.code = ReadByte(s);
    if (r.code < OP_ASSIGN || r.code > OP_NE) BadExpression();
    r.target = ReadString(s);
    const int32_t m = ReadInt(s);
    if (m < 0 || int64_t(m) > s.Remaining() / 2) BadExpression();
    if (r.code == OP_CALL) {
      r.funcId = ReadByte(s);
      if (r.funcId >= kSysFuncCount) BadExpression();
    }
    if (!OperandCountFits(r.code, r.funcId, m)) BadExpression();
    r.operands.reserve(size_t(m));
    for (int32_t k = 0; k < m; ++k) {
      const uint8_t kind = ReadByte(s);
      switch (kind) {
        case PT_NONE: {
          auto ref = std::make_unique<TParamVar>(nullptr);
          ref->SetName(ReadString(s));
          r.operands.push_back(std::move(ref));
          break;
        }
        case PT_INT: {
          auto v = std::make_unique<TParamInt>();
          v->SetInt(ReadInt(s));
          r.operands.push_back(std::move(v));
          break;
        }
        case PT_FLOAT: {
          auto v = std::make_unique<TParamFloat>();
          v->SetFloat(ReadReal(s));
          r.operands.push_back(std::move(v));
          break;
        }
        case PT_BOOL: {
          auto v = std::make_unique<TParamFlag>();
          v->SetBool(ReadByte(s) != 0);
          r.operands.push_back(std::move(v));
          break;
        }
        case PT_STR: {
          auto v = std::make_unique<TParamStr>();
          v->SetStr(ReadString(s));
          r.operands.push_back(std::move(v));
          break;
        }
        default:
          BadExpression();
      }
    }
    r.Prepare();
    records.push_back(std::move(r));
  }
  records_ = std::move(records);
  resultRecord_ = !records_.empty() && records_.back().code == OP_ASSIGN && records_.back().target == "____arg";
  PreparePrivate();
}

void TOpeData::Prepare() {
  refs.clear();
  for (auto& o : operands)
    if (TParamVar* v = o->AsVar()) refs.push_back(v);
  refChains.assign(refs.size(), nullptr);
  args.clear();
  for (auto& o : operands) args.push_back(o.get());
  targetChain = nullptr;
  chainsOf = 0;
  tempTarget = target.compare(0, 4, "____") == 0;
}

void TKestParser::SaveToStream(TStream& s) const {
  WriteInt(s, int32_t(records_.size()));
  for (const TOpeData& r : records_) {
    WriteByte(s, r.code);
    WriteString(s, r.target);
    WriteInt(s, int32_t(r.operands.size()));
    if (r.code == OP_CALL) WriteByte(s, r.funcId);
    for (const auto& o : r.operands) {
      if (auto* ref = dynamic_cast<const TParamVar*>(o.get())) {
        WriteByte(s, PT_NONE);
        WriteString(s, ref->Name());
        continue;
      }
      const int32_t kind = o->GetKind();
      WriteByte(s, uint8_t(kind));
      switch (kind) {
        case PT_INT:
          WriteInt(s, o->GetInt());
          break;
        case PT_FLOAT:
          WriteReal(s, o->GetFloat());
          break;
        case PT_BOOL:
          WriteByte(s, o->GetBool() ? 1 : 0);
          break;
        default:
          WriteString(s, o->GetStr());
          break;
      }
    }
  }
}

void TKestParser::Assign(const TKestParser& other) {
  if (&other == this) return;
  std::vector<TOpeData> records;
  records.reserve(other.records_.size());
  for (const TOpeData& r : other.records_) {
    TOpeData c;
    c.code = r.code;
    c.target = r.target;
    c.funcId = r.funcId;
    for (const auto& o : r.operands) c.operands.push_back(CopyOperand(*o));
    c.Prepare();
    records.push_back(std::move(c));
  }
  records_ = std::move(records);
  resultRecord_ = other.resultRecord_;
  PreparePrivate();
}

std::string TKestParser::Listing() const {
  std::string out;
  for (const TOpeData& r : records_) {
    std::vector<std::string> ops;
    for (const auto& o : r.operands) ops.push_back(OperandText(*o));
    const TSysFuncInfo* f = r.code == OP_CALL ? SysFuncInfo(r.funcId) : nullptr;
    out += ListingLine(r.code, r.target, f ? f->name : "", ops);
  }
  return out;
}

// ---- execution

namespace {
std::string BadOperationMessage(const TOpeData& r) {
  std::string m = script_msg::kBadOperation;
  m += r.target;
  m += script_msg::kOperationType;
  m += OpeSymbol(r.code);
  for (const auto& o : r.operands) m += "\r\n" + OperandText(*o);
  return m;
}

int32_t NewTempKind(TSysFuncMan& funcs, const TOpeData& r) {
  auto kindOf = [&](size_t k) { return k < r.operands.size() ? r.operands[k]->GetKind() : int32_t(PT_NONE); };
  switch (r.code) {
    case OP_ASSIGN:
      return kindOf(0);
    case OP_ADD: {
      const int32_t k = kindOf(0);
      return k == PT_STR ? PT_STR : k == PT_FLOAT ? PT_FLOAT : PT_INT;
    }
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
      return kindOf(0) == PT_FLOAT ? PT_FLOAT : PT_INT;
    case OP_DIM:
      return PT_NONE;
    case OP_CALL: {
      const TSysFuncInfo* f = SysFuncInfo(r.funcId);
      if (!f) return PT_INT;
      if (r.funcId != F_GetProp) return f->kind;
      const int32_t prop = r.operands.size() > 1 ? r.operands[1]->GetInt() : -1;
      const TPropertyInfo* p = PropertyInfo(prop);
      if (!p) throw EKest(script_msg::kGetPropArg);
      return p->kind;
    }
    case OP_EQ:
    case OP_GT:
    case OP_LT:
    case OP_GE:
    case OP_LE:
    case OP_NE:
      return PT_BOOL;
    case OP_CONCAT:
      return PT_STR;
    case OP_MOD:
    case OP_OR:
    case OP_AND:
    case OP_XOR:
    case OP_SHL:
    case OP_SHR:
      return PT_INT;
    default:
      (void)funcs;
      throw EKest(BadOperationMessage(r));
  }
}

// The array name with its subscripts as the element errors show them: "arr[1,2]".
std::string ElementText(const TOpeData& r) {
  std::string s = r.operands.empty() ? std::string() : OperandText(*r.operands[0]);
  s += '[';
  for (size_t k = 1; k < r.operands.size(); ++k) {
    if (k > 1) s += ',';
    s += IntToText(r.operands[k]->GetInt());
  }
  return s + "]";
}

void BindElement(TParamCollection& vars, const TOpeData& r, TParamCollectionItem* temp) {
  TParamVar* ref = temp->Value()->AsVar();
  if (!ref || r.operands.empty()) return;
  TParamVar* nameRef = r.operands[0]->AsVar();
  TParamCollectionItem* arrayItem = nameRef ? nameRef->Target() : nullptr;
  // A constant in place of the array name has no elements to refer to.
  if (!arrayItem) throw EKest(ElementText(r) + "\r\n" + script_msg::kBadSubscripts);
  const TCustomParam& arr = *arrayItem->Value();
  const int32_t subs = int32_t(r.operands.size()) - 1;
  if (subs != arr.GetDimCount())
    throw EKest(ElementText(r) + "\r\n" + script_msg::kBadSubscripts);
  // From the last subscript to the first, in 64 bits.
  int64_t index = 0, stride = 1;
  bool huge = false;
  for (int32_t k = subs; k >= 1; --k) {
    index += int64_t(r.operands[size_t(k)]->GetInt()) * stride;
    stride *= arr.GetDim(k - 1);
    if (index > INT32_MAX || index < INT32_MIN || stride > (int64_t(1) << 40)) huge = true;
  }
  if (huge || index >= arr.GetCount()) throw EKest(ElementText(r) + "\r\n" + script_msg::kBeyondCount);
  (void)vars;
  ref->SetName(nameRef->Name());
  ref->SetTarget(arrayItem);
  // Negative indexes are kept: the element access refuses them.
  ref->SetElementIndex(int32_t(index));
}

[[noreturn]] void DivByZero() { throw EKest(script_msg::kDivByZero); }

// An operand as the operations read it: element `idx` of a value (a constant, a variable's
// value, an array behind an element temporary).
struct TArgView {
  TCustomParam* v;
  int32_t idx;
  int32_t Kind() const { return v->GetKind(); }
  int32_t Int() const { return v->GetIntAt(idx); }
  Float Flt() const { return v->GetFloatAt(idx); }
  bool Bool() const { return v->GetBoolAt(idx); }
  std::string Str() const { return v->GetStrAt(idx); }
};
// A target as the operations store into it: a value through its scalar setters, or an
// element of an array.
struct TTargetView {
  TCustomParam* v;
  int32_t idx;
  bool element;
  int32_t Kind() const { return v->GetKind(); }
  void Int(int32_t x) const { element ? v->SetIntAt(idx, x) : v->SetInt(x); }
  void Flt(Float x) const { element ? v->SetFloatAt(idx, x) : v->SetFloat(x); }
  void Bool(bool x) const { element ? v->SetBoolAt(idx, x) : v->SetBool(x); }
  void Str(const std::string& x) const { element ? v->SetStrAt(idx, x) : v->SetStr(x); }
};


// Every operation but the call and the element binding. One body for every way of
// reaching the operands and the target (the views), so all paths compute alike.
template <class Target, class Arg>
void Perform(const TOpeData& r, const Target& t, const Arg& A, const Arg& B) {
  switch (r.code) {
    case OP_ASSIGN:
      switch (t.Kind()) {
        case PT_INT:
          t.Int(A.Int());
          break;
        case PT_FLOAT:
          t.Flt(A.Flt());
          break;
        case PT_BOOL:
          t.Bool(A.Bool());
          break;
        case PT_STR:
          t.Str(A.Str());
          break;
        default:
          break;
      }
      break;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
      if (t.Kind() == PT_FLOAT) {
        const Float a = A.Flt(), b = B.Flt();
        Float x = 0;
        switch (r.code) {
          case OP_ADD: x = a + b; break;
          case OP_SUB: x = a - b; break;
          case OP_MUL: x = a * b; break;
          default:
            if (b == 0) DivByZero();
            x = a / b;
            break;
        }
        t.Flt(x);
      } else {
        const int32_t a = A.Int(), b = B.Int();
        int32_t x = 0;
        switch (r.code) {
          case OP_ADD: x = WrapAdd(a, b); break;
          case OP_SUB: x = WrapSub(a, b); break;
          case OP_MUL: x = WrapMul(a, b); break;
          default:
            if (b == 0) DivByZero();
            x = IntDiv(a, b);  // toward zero; INT_MIN / -1 wraps to INT_MIN
            break;
        }
        t.Int(x);
      }
      break;
    case OP_MOD: {
      const int32_t a = A.Int(), b = B.Int();
      if (b == 0) DivByZero();
      t.Int(IntMod(a, b));  // the dividend's sign; x % -1 is 0
      break;
    }
    case OP_OR:
      t.Int(A.Int() | B.Int());
      break;
    case OP_AND:
      t.Int(A.Int() & B.Int());
      break;
    case OP_XOR:
      t.Int(A.Int() ^ B.Int());
      break;
    case OP_DIM:
      break;
    case OP_EQ:
    case OP_GT:
    case OP_LT:
    case OP_GE:
    case OP_LE:
    case OP_NE: {
      int c = 0;  // -1, 0, 1; 2 for unordered floats
      switch (A.Kind()) {
        case PT_STR: {
          const int k = A.Str().compare(B.Str());
          c = k < 0 ? -1 : k > 0 ? 1 : 0;
          break;
        }
        case PT_FLOAT: {
          const Float a = A.Flt(), b = B.Flt();
          c = a < b ? -1 : a > b ? 1 : a == b ? 0 : 2;
          break;
        }
        case PT_BOOL: {
          const int a = A.Bool(), b = B.Bool();
          c = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
        default: {
          const int32_t a = A.Int(), b = B.Int();
          c = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
      }
      bool v = false;
      switch (r.code) {
        case OP_EQ: v = c == 0; break;
        case OP_GT: v = c == 1; break;
        case OP_LT: v = c == -1; break;
        case OP_GE: v = c == 0 || c == 1; break;
        case OP_LE: v = c == 0 || c == -1; break;
        default: v = c != 0; break;
      }
      t.Bool(v);
      break;
    }
    case OP_SHL:
      t.Int(ShiftLeft(A.Int(), B.Int()));
      break;
    case OP_SHR:
      t.Int(ShiftRight(A.Int(), B.Int()));
      break;
    case OP_CONCAT: {
      const std::string& a = A.Str();
      const std::string& b = B.Str();
      // A text doubled in a loop would take all memory.
      if (int64_t(a.size()) + int64_t(b.size()) > strfn::kMaxBuiltText) throw EKest(script_msg::kTextTooLong);
      t.Str(a + b);
      break;
    }
    default:
      throw EKest(BadOperationMessage(r));
  }
}

// Keeps the operands bound while a record runs.
struct OperandBinding {
  TOpeData& r;
  ~OperandBinding() {
    for (TParamVar* ref : r.refs) ref->SetTarget(nullptr);
  }
};
}  // namespace

void TKestParser::RunRecord(TSysFuncMan& funcs, TOpeData& r, std::vector<TItemHandle>& temps) {
  TParamCollection& vars = funcs.Vars();
  OperandBinding binding{r};
  if (r.chainsOf != vars.Serial()) {
    for (size_t k = 0; k < r.refs.size(); ++k) r.refChains[k] = vars.NameChain(r.refs[k]->Name());
    r.targetChain = vars.NameChain(r.target);
    r.chainsOf = vars.Serial();
  }
  // 1. Operands by name.
  for (size_t k = 0; k < r.refs.size(); ++k) {
    TParamVar* ref = r.refs[k];
    ref->SetCollection(&vars);
    TParamCollectionItem* item = vars.FindItem(r.refChains[k]);
    if (!item) throw EKest(FormatMessage(script_msg::kNoVariable, ref->Name()));
    ref->SetTarget(item);
    const TParamVar* inner = item->Value()->AsVar();
    ref->SetElementIndex(inner ? inner->ElementIndex() : 0);
  }
  // 2. A temporary target that does not exist yet.
  TParamCollectionItem* target = vars.FindItem(r.targetChain);
  if (!target && r.tempTarget) {
    const int32_t kind = NewTempKind(funcs, r);
    target = vars.AddNamedItem(kind, r.target, r.targetChain);
    temps.push_back(target->Handle());
    if (r.code == OP_DIM) BindElement(vars, r, target);
  }
  // 3. The operation, stored through the target's setters.
  if (!target) throw EKest(FormatMessage(script_msg::kNoVariable, r.target));
  TCustomParam& t = *target->Value();
  if (r.code == OP_CALL) {
    funcs.CallFunction(t, r.funcId, r.args);
    return;
  }
  TArgView views[2] = {};
  for (size_t k = 0; k < 2 && k < r.operands.size(); ++k) {
    TCustomParam* o = r.operands[k].get();
    const TParamVar* ref = o->AsVar();
    views[k] = {o, ref ? ref->ElementIndex() : 0};
  }
  Perform(r, TTargetView{&t, 0, false}, views[0], views[1]);
}

void TKestParser::RunUnplanned(TSysFuncMan& funcs) {
  if (result_) spare_ = std::move(result_);
  resultView_ = nullptr;
  viewKind_ = 0;
  lastRun_ = TRunMode::PrivateTemporaries;
  if (RunPrivate(funcs)) return;
  lastRun_ = TRunMode::Collection;
  TParamCollection& vars = funcs.Vars();
  // The temporaries of this run are freed however the run ends. (A parser that runs again
  // from inside its own run keeps the inner run's list apart.)
  std::vector<TItemHandle> nested;
  std::vector<TItemHandle>& list = running_ ? nested : temps_;
  struct Temps {
    TParamCollection& vars;
    std::vector<TItemHandle>& handles;
    bool& running;
    bool outer;
    ~Temps() {
      for (size_t i = handles.size(); i-- > 0;) vars.FreeItem(vars.Resolve(handles[i]));
      handles.clear();
      if (outer) running = false;
    }
  } temps{vars, list, running_, !running_};
  running_ = true;
  struct Nesting {
    int& n;
    explicit Nesting(int& c) : n(c) { ++n; }
    ~Nesting() { --n; }
  } nesting(funcs.nesting_);
  try {
    if (funcs.nesting_ > TSysFuncMan::kMaxNesting) throw EKest(script_msg::kTooDeep);
    for (TOpeData& r : records_) RunRecord(funcs, r, list);
  } catch (const std::exception& e) {
    lastError_ = e.what();
  }
  if (resultRecord_) {
    const TOpeData& last = records_.back();
    const TParamCollectionItem* arg =
        last.chainsOf == vars.Serial() ? vars.FindItem(last.targetChain) : vars.FindItem(last.target);
    result_ = vars.CopyValue(arg, std::move(spare_));
    resultView_ = result_.get();
  }
}

// ---- slots and plans

namespace {
// Calls f with the element traits of a value kind 1..4.
template <class F>
decltype(auto) WithKind(int32_t kind, F&& f) {
  switch (kind) {
    case PT_INT: return f(TIntElement{});
    case PT_FLOAT: return f(TFloatElement{});
    case PT_BOOL: return f(TFlagElement{});
    default: return f(TStrElement{});
  }
}
template <class T>
const TParamElements<T>& ElementsOf(const TCustomParam* v) {
  return *static_cast<const TParamElements<T>*>(v);
}
template <class T>
TParamElements<T>& ElementsOf(TCustomParam* v) {
  return *static_cast<TParamElements<T>*>(v);
}

// What a plan reads and writes: element `idx` of a value of one of the four kind classes
// (a constant, a variable's value, a temporary of the plan, the array behind an element
// temporary, whose index the binding sets). The kind names the class.
struct TSlot {
  TCustomParam* v;
  int32_t idx;
  int32_t kind;
};

// Element `idx` of a slot whose value has the class of kind T. The first needs no index
// check: a value always holds at least one element.
template <class T>
[[gnu::always_inline]] inline const typename T::E& ElementAt(const TSlot& s) {
  const TParamElements<T>& e = ElementsOf<T>(s.v);
  return s.idx == 0 ? e.Elements().front() : e.At(s.idx);
}

// The views of Perform over slots: the same conversions as the virtual getters and
// setters, without the virtual calls.
struct TSlotArg {
  const TSlot* s;
  int32_t Kind() const { return s->kind; }
  int32_t Int() const {
    if (s->kind == PT_INT) return ElementAt<TIntElement>(*s);
    return WithKind(s->kind, [&](auto t) -> int32_t {
      using T = decltype(t);
      return T::ToInt(ElementAt<T>(*s));
    });
  }
  Float Flt() const {
    return WithKind(s->kind, [&](auto t) -> Float {
      using T = decltype(t);
      return T::ToFloat(ElementAt<T>(*s));
    });
  }
  bool Bool() const {
    return WithKind(s->kind, [&](auto t) -> bool {
      using T = decltype(t);
      return T::ToBool(ElementAt<T>(*s));
    });
  }
  std::string Str() const {
    return WithKind(s->kind, [&](auto t) -> std::string {
      using T = decltype(t);
      return T::ToStr(ElementAt<T>(*s));
    });
  }
};
struct TSlotTarget {
  const TSlot* s;
  bool element;  // an element store (SetIntAt...), else a scalar store (SetInt...)
  int32_t Kind() const { return s->kind; }
  template <class Conv>
  void Store(Conv conv) const {
    WithKind(s->kind, [&](auto t) {
      using T = decltype(t);
      TParamElements<T>& e = ElementsOf<T>(s->v);
      if (element)
        e.Ref(s->idx) = conv(t);
      else
        e.StoreScalar(conv(t));
    });
  }
  void Int(int32_t x) const { Store([&](auto t) { return decltype(t)::FromInt(x); }); }
  void Flt(Float x) const { Store([&](auto t) { return decltype(t)::FromFloat(x); }); }
  void Bool(bool x) const { Store([&](auto t) { return decltype(t)::FromBool(x); }); }
  void Str(const std::string& x) const { Store([&](auto t) { return decltype(t)::FromStr(x); }); }
};
// An array of a plan: its shape as the virtual accessors give it.
struct TSlotArray {
  const TCustomParam* v;
  int32_t kind;
  // The kind classes keep the base class's dimension accessors.
  int32_t GetDimCount() const { return v->TCustomParam::GetDimCount(); }
  int32_t GetDim(int32_t i) const { return v->TCustomParam::GetDim(i); }
  int32_t GetCount() const {
    return WithKind(kind, [&](auto t) { return int32_t(ElementsOf<decltype(t)>(v).Elements().size()); });
  }
};

// The integer and flag accesses of the specialised steps. kValues: every slot is a value
// (index 0) and the target no element, as in a plan without element bindings; the step's
// own copies of the values are read (one load less than through the slot).
template <bool kValues = false, class T = TIntElement>
[[gnu::always_inline]] inline typename T::E ValueOf(const TSlotArg& a, const TCustomParam* v = nullptr) {
  if constexpr (kValues) return ElementsOf<T>(v).Elements().front();
  return ElementAt<T>(*a.s);
}
template <bool kValues = false, class X>
[[gnu::always_inline]] inline void StoreInto(const TSlotTarget& t, TCustomParam* v, X x) {
  using T = std::conditional_t<std::is_same_v<X, int32_t>, TIntElement, TFlagElement>;
  if constexpr (kValues) {
    ElementsOf<T>(v).StoreScalar(x);
  } else {
    TParamElements<T>& e = ElementsOf<T>(t.s->v);
    if (t.element)
      e.Ref(t.s->idx) = x;
    else
      e.StoreScalar(x);
  }
}
}  // namespace

// One step of a plan: a record, or an integer step and the copy after it.
struct TKestParser::TPlanStep {
  // kPerform runs the record through Perform; the others are Perform's work for integer
  // and flag operands written out (the kinds were known when the plan was made).
  enum Step : uint8_t {
    kPerform, kBind, kNothing, kBindOne, kCopyInt, kCopyFlag,
    // Integer operands into an integer target, in the order of the codes OP_ADD..OP_XOR.
    kAddInt, kSubInt, kMulInt, kDivInt, kModInt, kOrInt, kAndInt, kXorInt,
    kShlInt, kShrInt,
    // Integer operands compared into a flag target, in the order of OP_EQ..OP_LE.
    kEqInt, kGtInt, kLtInt, kGeInt, kLeInt, kNeInt,
  };
  const TOpeData* r = nullptr;
  size_t record = 0;  // the (first) record it runs
  Step step = kNothing;
  TSlotTarget target{nullptr, false};
  TSlotArg a{nullptr}, b{nullptr};
  // The values of target, a and b (a slot's value stays; only an element's index moves).
  TCustomParam* tv = nullptr;
  const TCustomParam *av = nullptr, *bv = nullptr;
  // kBind: the element temporary's slot, its array and the subscripts.
  TSlot* element = nullptr;
  TSlotArray array{nullptr, 0};
  const std::string* arrayName = nullptr;
  std::vector<TSlotArg> subs;
};

struct TKestParser::TPlan {
  // What the plan was made for: the epoch, the collection, the depth; the chains of the
  // names it resolved (up to the one that made it unusable) with their versions then, and
  // whether one of them held a local item (the answers then depend on the depth).
  uint64_t epoch = 0;
  uint64_t serial = 0;
  int32_t depth = 0;
  std::vector<std::pair<const TNameChain*, uint64_t>> names;
  bool depthMatters = false;
  // The versions of the names' chains (and the depth) at the last run that found the plan
  // out of date.
  bool seenValid = false;
  std::vector<uint64_t> seen;
  int32_t seenDepth = 0;
  bool usable = false;
  std::deque<TSlot> slots;  // addresses stay
  std::vector<std::unique_ptr<TCustomParam>> temps;
  std::vector<TPlanStep> ops;
  // The value temporary "____arg" and the record that makes it.
  TSlot* arg = nullptr;
  size_t argAt = 0;
  // Whether the plan was made for the bindings as they are now (the names, the collection,
  // the depth).
  bool Bound(const TParamCollection& vars) const {
    return epoch == TBindingEpoch::Now() && serial == vars.Serial() && depth == vars.CurrentDepth;
  }
  // Bound, and nothing asks for more than the plan: the run is not nested too deep and no
  // temporary of another evaluation could be read by name.
  bool Stands(const TSysFuncMan& funcs) const {
    const TParamCollection& vars = funcs.Vars();
    return Bound(vars) && funcs.Nesting() < TSysFuncMan::kMaxNesting && vars.TempItemCount() == 0;
  }
};

// ---- execution with the temporaries in the parser

namespace {
bool IsTempName(std::string_view n) { return n.compare(0, 4, "____") == 0; }

// The kind of a new value temporary of a record without a call, by the kind of operand 0,
// as the collection path gives it.
int32_t PrivateTempKind(const TOpeData& r, int32_t k0) {
  switch (r.code) {
    case OP_ASSIGN: return k0;
    case OP_ADD: return k0 == PT_STR ? PT_STR : k0 == PT_FLOAT ? PT_FLOAT : PT_INT;
    case OP_SUB: case OP_MUL: case OP_DIV: return k0 == PT_FLOAT ? PT_FLOAT : PT_INT;
    case OP_EQ: case OP_GT: case OP_LT: case OP_GE: case OP_LE: case OP_NE: return PT_BOOL;
    case OP_CONCAT: return PT_STR;
    case OP_MOD: case OP_OR: case OP_AND: case OP_XOR: case OP_SHL: case OP_SHR: return PT_INT;
    default: throw EKest(BadOperationMessage(r));
  }
}

// The text of an element reference in its errors: "arr[1,2]" (each subscript read again).
template <class Sub>
std::string SubscriptText(std::string s, const Sub* subs, size_t n) {
  s += '[';
  for (size_t k = 0; k < n; ++k) {
    if (k) s += ',';
    s += IntToText(subs[k].Int());
  }
  return s + "]";
}

// The flat index of an element: the subscripts from the last to the first, in 64 bits.
// Raises the subscript error for a count that differs from the array's dimensions and the
// element-count error for an index beyond the count; negative indexes are left to the
// element access.
template <class Sub, class Arr>
int32_t ElementIndexOf(const std::string& name, const Arr& arr, const Sub* subs, size_t n) {
  const int32_t count = int32_t(n);
  if (count != arr.GetDimCount()) throw EKest(SubscriptText(name, subs, n) + "\r\n" + script_msg::kBadSubscripts);
  int64_t index = 0, stride = 1;
  bool huge = false;
  for (int32_t k = count; k >= 1; --k) {
    index += int64_t(subs[size_t(k - 1)].Int()) * stride;
    stride *= arr.GetDim(k - 1);
    if (index > INT32_MAX || index < INT32_MIN || stride > (int64_t(1) << 40)) huge = true;
  }
  if (huge || index >= arr.GetCount()) throw EKest(SubscriptText(name, subs, n) + "\r\n" + script_msg::kBeyondCount);
  return int32_t(index);
}
}  // namespace

void TKestParser::PreparePrivate() {
  OwnResult();  // the plan goes
  plan_.reset();
  ready_ = nullptr;
  planTried_ = false;
  ptemps_.clear();
  operandTemp_.clear();
  targetTemp_.clear();
  ptempChainsOf_ = 0;
  privateEligible_ = true;
  std::unordered_map<std::string, int32_t, NoCaseHash, NoCaseEqual> index;
  auto tempOf = [&](const std::string& name) -> int32_t {
    if (!IsTempName(name)) return -1;
    auto it = index.find(name);
    if (it != index.end()) return it->second;
    const int32_t k = int32_t(ptemps_.size());
    ptemps_.emplace_back();
    ptemps_.back().name = name;
    ptemps_.back().validName = TParamCollection::ValidName(name);
    index.emplace(name, k);
    return k;
  };
  for (const TOpeData& r : records_) {
    if (r.code == OP_CALL) privateEligible_ = false;
    targetTemp_.push_back(tempOf(r.target));
    std::vector<int32_t> ops;
    for (const auto& o : r.operands) ops.push_back(o->AsVar() ? tempOf(o->AsVar()->Name()) : -1);
    operandTemp_.push_back(std::move(ops));
  }
}

bool TKestParser::RunPrivate(TSysFuncMan& funcs) {
  if (!privateEnabled_ || !privateEligible_ || running_) return false;
  TParamCollection& vars = funcs.Vars();
  // A variable of a temporary's name (an enclosing run's) is used as it is: the
  // collection path does that.
  if (!NoTemporaryResolves(vars)) return false;
  for (TPrivateTemp& t : ptemps_) t.produced = false;
  struct Nesting {
    int& n;
    explicit Nesting(int& c) : n(c) { ++n; }
    ~Nesting() { --n; }
  } nesting(funcs.nesting_);
  try {
    if (funcs.nesting_ > TSysFuncMan::kMaxNesting) throw EKest(script_msg::kTooDeep);
    for (size_t i = 0; i < records_.size(); ++i) RunRecordPrivate(vars, i);
  } catch (const std::exception& e) {
    lastError_ = e.what();
  }
  if (resultRecord_) {
    const TPrivateTemp& arg = ptemps_[size_t(targetTemp_.back())];
    if (arg.produced) {
      // An element temporary copies as its array does (a reference forwards the whole).
      TCustomParam* v = arg.element ? arg.array : arg.value.get();
      if (!v) throw EKest(FormatMessage(param_msg::kBadVariable, arg.name));
      KeepResult(*v, v->GetKind(), arg.name);
    }
  }
  return true;
}

bool TKestParser::NoTemporaryResolves(TParamCollection& vars) {
  if (vars.TempItemCount() == 0) return true;
  if (ptempChainsOf_ != vars.Serial()) {
    for (TPrivateTemp& t : ptemps_) t.chain = vars.NameChain(t.name);
    ptempChainsOf_ = vars.Serial();
  }
  for (const TPrivateTemp& t : ptemps_)
    if (vars.FindItem(t.chain)) return false;
  return true;
}

// Result() as a copy of the variable "____arg" would be: of the value's kind, refilling
// the previous result when it has that kind.
void TKestParser::KeepResult(TCustomParam& value, int32_t kind, const std::string& name) {
  std::unique_ptr<TCustomParam> copy;
  if (spare_ && spare_->HoldsElements() && spare_->GetKind() == kind)
    copy = std::move(spare_);
  else
    copy = NewParamOfKind(kind);
  if (!copy) throw EKest(FormatMessage(param_msg::kBadVariable, name));
  copy->AssignData(value);
  result_ = std::move(copy);
  resultView_ = result_.get();
  viewKind_ = 0;
}

void TKestParser::OwnResult() {
  if (!resultView_ || resultView_ == result_.get()) return;
  if (result_) spare_ = std::move(result_);
  KeepResult(*resultView_, resultView_->GetKind(), "____arg");
}

std::unique_ptr<TCustomParam> TKestParser::TakeResult() {
  OwnResult();
  resultView_ = nullptr;
  viewKind_ = 0;
  return std::move(result_);
}

void TKestParser::RunRecordPrivate(TParamCollection& vars, size_t i) {
  TOpeData& r = records_[i];
  if (r.chainsOf != vars.Serial()) {
    for (size_t k = 0; k < r.refs.size(); ++k) r.refChains[k] = vars.NameChain(r.refs[k]->Name());
    r.targetChain = vars.NameChain(r.target);
    r.chainsOf = vars.Serial();
  }
  // 1. Operands: constants, temporaries of this run, variables by name.
  TArgView views[2] = {};
  std::vector<TArgView> more;  // element bindings read every subscript
  const std::vector<int32_t>& temps = operandTemp_[i];
  size_t refK = 0;
  auto viewOf = [&](size_t k) -> TArgView {
    TCustomParam* o = r.operands[k].get();
    TParamVar* ref = o->AsVar();
    if (!ref) return {o, 0};
    const size_t rk = refK++;
    if (temps[k] >= 0) {
      const TPrivateTemp& t = ptemps_[size_t(temps[k])];
      if (!t.produced) throw EKest(FormatMessage(script_msg::kNoVariable, ref->Name()));
      if (t.element) return {t.array, t.index};
      return {t.value.get(), 0};
    }
    TParamCollectionItem* item = vars.FindItem(r.refChains[rk]);
    if (!item) throw EKest(FormatMessage(script_msg::kNoVariable, ref->Name()));
    TCustomParam* v = item->Value();
    const TParamVar* inner = v->AsVar();
    return {v, inner ? inner->ElementIndex() : 0};
  };
  const size_t n = r.operands.size();
  if (r.code == OP_DIM) {
    for (size_t k = 0; k < n; ++k) more.push_back(viewOf(k));
  } else {
    for (size_t k = 0; k < n; ++k) {
      const TArgView v = viewOf(k);
      if (k < 2) views[k] = v;
    }
  }
  // 2. and 3. The target: a temporary of this run (made by its first record) or a variable.
  TTargetView target{nullptr, 0, false};
  const int32_t tt = targetTemp_[i];
  if (tt >= 0) {
    TPrivateTemp& t = ptemps_[size_t(tt)];
    if (!t.produced) {
      // A temporary of a name no variable may have (a damaged stream): the collection
      // refuses to make it.
      auto checkName = [&] {
        if (!t.validName) throw EKest(FormatMessage(param_msg::kBadName, t.name));
      };
      if (r.code == OP_DIM) {
        checkName();
        t.produced = true;
        t.element = true;
        t.array = nullptr;
        t.index = 0;
        // The array is the variable operand 0 names; a constant there has no elements.
        const bool named = n > 0 && r.operands[0]->AsVar();
        if (!named) {
          const std::string text = n ? OperandText(*r.operands[0]) : std::string();
          throw EKest(SubscriptText(text, more.data() + 1, n > 0 ? n - 1 : 0) + "\r\n" +
                      script_msg::kBadSubscripts);
        }
        TCustomParam& arr = *more[0].v;
        t.index = ElementIndexOf(r.operands[0]->AsVar()->Name(), arr, more.data() + 1, n - 1);
        t.array = &arr;
        return;  // the binding is the work
      }
      t.element = false;
      const int32_t kind = PrivateTempKind(r, n > 0 ? views[0].Kind() : int32_t(PT_NONE));
      checkName();
      t.produced = true;
      const bool fits = t.value && (kind == PT_NONE ? t.value->AsVar() != nullptr
                                                    : t.value->HoldsElements() && t.value->GetKind() == kind);
      if (fits) {
        t.value->ResetValue();
      } else if (kind == PT_NONE) {
        t.value = std::make_unique<TParamVar>(&vars);
      } else {
        t.value = NewParamOfKind(kind);
      }
    }
    if (t.element) {
      if (!t.array) return;
      target = {t.array, t.index, true};
    } else {
      target = {t.value.get(), 0, false};
    }
  } else {
    TParamCollectionItem* item = vars.FindItem(r.targetChain);
    if (!item) throw EKest(FormatMessage(script_msg::kNoVariable, r.target));
    target = {item->Value(), 0, false};
  }
  if (r.code == OP_DIM) return;
  Perform(r, target, views[0], views[1]);
}

// ---- execution with the names bound in advance (the plan)

TKestParser::TKestParser() = default;
TKestParser::~TKestParser() = default;

void TKestParser::BuildPlan(TParamCollection& vars) {
  if (!plan_) plan_ = std::make_unique<TPlan>();
  TPlan& p = *plan_;
  p.usable = false;
  p.epoch = TBindingEpoch::Now();
  p.serial = vars.Serial();
  p.depth = vars.CurrentDepth;
  p.ops.clear();
  p.slots.clear();
  p.arg = nullptr;
  p.names.clear();
  p.depthMatters = false;
  p.seenValid = false;
  std::vector<std::unique_ptr<TCustomParam>> spareTemps = std::move(p.temps);
  p.temps.clear();
  auto slot = [&](TCustomParam* v, int32_t kind) {
    p.slots.push_back(TSlot{v, 0, kind});
    return &p.slots.back();
  };
  // A variable's value, when it is of one of the four kind classes (a system variable or
  // a reference reads differently from run to run: the private path takes those).
  auto variable = [&](const std::string& name) -> TSlot* {
    const TNameChain* chain = vars.NameChain(name);
    p.names.emplace_back(chain, chain->version);
    p.depthMatters = p.depthMatters || chain->HasLocal();
    TParamCollectionItem* item = vars.FindItem(chain);
    if (!item || !item->Value()->HoldsElements()) return nullptr;
    return slot(item->Value(), item->Value()->GetKind());
  };
  auto newTemp = [&](int32_t kind) -> TCustomParam* {
    for (auto& t : spareTemps)
      if (t && t->GetKind() == kind) {
        p.temps.push_back(std::move(t));
        return p.temps.back().get();
      }
    p.temps.push_back(NewParamOfKind(kind));
    return p.temps.back().get();
  };
  struct TempState {
    TSlot* slot = nullptr;  // made by an earlier record
    bool element = false;
    size_t madeAt = 0;
  };
  std::vector<TempState> temps(ptemps_.size());
  std::vector<TSlot*> operands;
  for (size_t i = 0; i < records_.size(); ++i) {
    const TOpeData& r = records_[i];
    const size_t n = r.operands.size();
    operands.assign(n, nullptr);
    for (size_t k = 0; k < n; ++k) {
      TCustomParam* o = r.operands[k].get();
      const TParamVar* ref = o->AsVar();
      if (!ref) {
        operands[k] = slot(o, o->GetKind());  // a constant
      } else if (operandTemp_[i][k] >= 0) {
        operands[k] = temps[size_t(operandTemp_[i][k])].slot;
      } else {
        operands[k] = variable(ref->Name());
      }
      // A temporary read before it is made, a name that does not resolve: the private
      // path raises the error at its record.
      if (!operands[k]) return;
    }
    TPlanStep op;
    op.r = &r;
    op.record = i;
    op.a = TSlotArg{operands[0]};
    op.b = TSlotArg{n > 1 ? operands[1] : operands[0]};
    const int32_t tt = targetTemp_[i];
    if (tt >= 0 && !temps[size_t(tt)].slot) {
      TempState& t = temps[size_t(tt)];
      if (!ptemps_[size_t(tt)].validName) return;  // the private path raises the name's error
      t.madeAt = i;
      if (r.code == OP_DIM) {
        // An element of the variable operand 0 names.
        if (!r.operands[0]->AsVar() || operandTemp_[i][0] >= 0) return;
        t.slot = slot(operands[0]->v, operands[0]->kind);
        t.element = true;
        op.step = TPlanStep::kBind;
        op.element = t.slot;
        op.array = TSlotArray{operands[0]->v, operands[0]->kind};
        op.arrayName = &r.operands[0]->AsVar()->Name();
        for (size_t k = 1; k < n; ++k) op.subs.push_back(TSlotArg{operands[k]});
        // One integer subscript: the index is the subscript (checked below).
        if (n == 2 && operands[1]->kind == PT_INT) op.step = TPlanStep::kBindOne;
      } else {
        const int32_t kind = PrivateTempKind(r, operands[0]->kind);
        t.slot = slot(newTemp(kind), kind);
        op.step = TPlanStep::kPerform;
        op.target = TSlotTarget{t.slot, false};
      }
    } else {
      TSlot* target = nullptr;
      bool element = false;
      if (tt >= 0) {
        target = temps[size_t(tt)].slot;
        element = temps[size_t(tt)].element;
      } else {
        target = variable(r.target);
        if (!target) return;
      }
      // An element record whose target exists already binds nothing.
      op.step = r.code == OP_DIM ? TPlanStep::kNothing : TPlanStep::kPerform;
      op.target = TSlotTarget{target, element};
    }
    if (op.step == TPlanStep::kPerform) {
      const int32_t tk = op.target.s->kind, ak = op.a.s->kind, bk = op.b.s->kind;
      switch (r.code) {
        case OP_ASSIGN:
          if (tk == PT_INT && ak == PT_INT) op.step = TPlanStep::kCopyInt;
          if (tk == PT_BOOL && ak == PT_BOOL) op.step = TPlanStep::kCopyFlag;
          break;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD:
        case OP_OR: case OP_AND: case OP_XOR:
          if (tk == PT_INT && ak == PT_INT && bk == PT_INT)
            op.step = TPlanStep::Step(TPlanStep::kAddInt + (r.code - OP_ADD));
          break;
        case OP_SHL:
        case OP_SHR:
          if (tk == PT_INT && ak == PT_INT && bk == PT_INT)
            op.step = r.code == OP_SHL ? TPlanStep::kShlInt : TPlanStep::kShrInt;
          break;
        case OP_EQ: case OP_GT: case OP_LT: case OP_GE: case OP_LE:
          if (tk == PT_BOOL && ak == PT_INT && bk == PT_INT)
            op.step = TPlanStep::Step(TPlanStep::kEqInt + (r.code - OP_EQ));
          break;
        case OP_NE:
          if (tk == PT_BOOL && ak == PT_INT && bk == PT_INT) op.step = TPlanStep::kNeInt;
          break;
        default:
          break;
      }
    }
    p.ops.push_back(std::move(op));
  }
  const int32_t argTemp = resultRecord_ ? targetTemp_.back() : -1;
  if (resultRecord_) {
    const TempState& t = temps[size_t(argTemp)];
    if (t.element) return;
    p.arg = t.slot;
    p.argAt = t.madeAt;
  }
  // An integer step into a value temporary that only the next record reads, as the value
  // it copies into its own target, stores into that target at once. (Nothing else sees
  // the temporary; the copy of an integer or a flag into its own kind is the value.)
  std::vector<int32_t> reads(ptemps_.size(), 0);
  for (const auto& ops : operandTemp_)
    for (int32_t t : ops)
      if (t >= 0) ++reads[size_t(t)];
  std::vector<TPlanStep> fused;
  fused.reserve(p.ops.size());
  for (size_t i = 0; i < p.ops.size(); ++i) {
    TPlanStep& op = p.ops[i];
    const int32_t tt = targetTemp_[op.record];
    if (i + 1 < p.ops.size() && op.step >= TPlanStep::kAddInt && !op.target.element && tt >= 0 &&
        tt != argTemp && reads[size_t(tt)] == 1) {
      const TPlanStep& next = p.ops[i + 1];
      const bool copies = (op.step <= TPlanStep::kShrInt && next.step == TPlanStep::kCopyInt) ||
                          (op.step >= TPlanStep::kEqInt && next.step == TPlanStep::kCopyFlag);
      if (copies && operandTemp_[next.record][0] == tt) {
        op.target = next.target;
        fused.push_back(std::move(op));
        ++i;
        continue;
      }
    }
    fused.push_back(std::move(op));
  }
  p.ops = std::move(fused);
  for (TPlanStep& op : p.ops) {
    op.tv = op.target.s ? op.target.s->v : nullptr;
    op.av = op.a.s ? op.a.s->v : nullptr;
    op.bv = op.b.s ? op.b.s->v : nullptr;
  }
  p.usable = true;
}

// After bindings changed somewhere: a plan (usable or not: making it again would give the
// same) holds when none of its names' chains changed and, if one of them holds a local
// item, the depth is the same.
bool TKestParser::StillBound(TPlan& p, const TParamCollection& vars) {
  if (p.depthMatters && p.depth != vars.CurrentDepth) return false;
  for (const auto& [chain, version] : p.names)
    if (chain->version != version) return false;
  p.epoch = TBindingEpoch::Now();
  p.depth = vars.CurrentDepth;
  return true;
}

// Whether the names of an out-of-date plan stayed as the last run found them; if not,
// remembers them as they are now.
bool TKestParser::SameAsSeen(TPlan& p, const TParamCollection& vars) {
  bool same = p.seenValid && p.seenDepth == vars.CurrentDepth && p.seen.size() == p.names.size();
  for (size_t k = 0; same && k < p.names.size(); ++k) same = p.seen[k] == p.names[k].first->version;
  if (same) return true;
  p.seen.clear();
  for (const auto& name : p.names) p.seen.push_back(name.first->version);
  p.seenDepth = vars.CurrentDepth;
  p.seenValid = true;
  return false;
}

// Whether the plan can run now, making it anew when that pays. A plan pays when it runs
// more than once: the first run of a parser takes the private path (a text run once never
// pays for one), and so does the first run after the plan's names changed (names whose
// variables are made anew before every run never pay for making it again). Another
// collection: the names are looked up there.
bool TKestParser::PlanReady(TParamCollection& vars) {
  if (!plan_) {
    if (!planTried_) {
      planTried_ = true;
      return false;
    }
    BuildPlan(vars);
    NoteReady();
    return plan_->usable;
  }
  TPlan& p = *plan_;
  if (p.serial != vars.Serial()) {
    BuildPlan(vars);
  } else if ((p.epoch != TBindingEpoch::Now() || p.depth != vars.CurrentDepth) && !StillBound(p, vars)) {
    if (!SameAsSeen(p, vars)) return false;
    BuildPlan(vars);
  }
  NoteReady();
  return p.usable;
}

void TKestParser::NoteReady() {
  ready_ = plan_ && plan_->usable && planEnabled_ ? plan_.get() : nullptr;
  quick_ = nullptr;
  if (ready_ && ready_->ops.size() == 1) {
    const TPlanStep::Step s = ready_->ops.front().step;
    const bool quick = s == TPlanStep::kNothing || s == TPlanStep::kCopyInt || s == TPlanStep::kCopyFlag ||
                       (s >= TPlanStep::kAddInt && s != TPlanStep::kDivInt && s != TPlanStep::kModInt);
    // A single step binds no element: its operands and target are values (index 0).
    if (quick) quick_ = &ready_->ops.front();
  }
}

// The steps of a plan that go through Perform, and the element bindings in general (kept
// out of the loop of RunPlan, which stays small).
[[gnu::noinline]] void TKestParser::RunGeneralStep(const TPlanStep& op) {
  if (op.step == TPlanStep::kPerform)
    Perform(*op.r, op.target, op.a, op.b);
  else  // kBind, kBindOne
    op.element->idx = ElementIndexOf(*op.arrayName, op.array, op.subs.data(), op.subs.size());
}

// Whether the plan can run (made anew when that pays), when it cannot run as it stands.
bool TKestParser::PlanRuns(TSysFuncMan& funcs) {
  if (!planEnabled_ || !privateEligible_ || running_) return false;
  // The private path reports a run nested too deep.
  if (funcs.nesting_ >= TSysFuncMan::kMaxNesting) return false;
  TParamCollection& vars = funcs.Vars();
  const bool current = plan_ && plan_->usable && plan_->Bound(vars);
  if (!current && !PlanReady(vars)) return false;
  return vars.TempItemCount() == 0 || NoTemporaryResolves(vars);
}

// The integer and flag steps (and the empty one); false for the others, which run
// nothing here.
template <bool kValues>
[[gnu::always_inline]] inline bool TKestParser::QuickStep(const TPlanStep& op) {
  switch (op.step) {
#define KEST_INT_STEP(step, expr)                                                       \
  case TPlanStep::step: {                                                               \
    const int32_t a = ValueOf<kValues>(op.a, op.av), b = ValueOf<kValues>(op.b, op.bv); \
    StoreInto<kValues>(op.target, op.tv, int32_t(expr));                                \
    return true;                                                                        \
  }
#define KEST_CMP_STEP(step, expr)                                                       \
  case TPlanStep::step: {                                                               \
    const int32_t a = ValueOf<kValues>(op.a, op.av), b = ValueOf<kValues>(op.b, op.bv); \
    StoreInto<kValues>(op.target, op.tv, uint8_t(TFlagElement::FromBool(expr)));        \
    return true;                                                                        \
  }
    KEST_INT_STEP(kAddInt, uint32_t(a) + uint32_t(b))
    KEST_INT_STEP(kSubInt, uint32_t(a) - uint32_t(b))
    KEST_INT_STEP(kMulInt, uint32_t(a) * uint32_t(b))
    KEST_INT_STEP(kDivInt, b == 0 ? (DivByZero(), 0) : IntDiv(a, b))
    KEST_INT_STEP(kModInt, b == 0 ? (DivByZero(), 0) : IntMod(a, b))
    KEST_INT_STEP(kOrInt, a | b)
    KEST_INT_STEP(kAndInt, a & b)
    KEST_INT_STEP(kXorInt, a ^ b)
    KEST_INT_STEP(kShlInt, ShiftLeft(a, b))
    KEST_INT_STEP(kShrInt, ShiftRight(a, b))
    KEST_CMP_STEP(kEqInt, a == b)
    KEST_CMP_STEP(kGtInt, a > b)
    KEST_CMP_STEP(kLtInt, a < b)
    KEST_CMP_STEP(kGeInt, a >= b)
    KEST_CMP_STEP(kLeInt, a <= b)
    KEST_CMP_STEP(kNeInt, a != b)
#undef KEST_INT_STEP
#undef KEST_CMP_STEP
    case TPlanStep::kCopyInt:
      StoreInto<kValues>(op.target, op.tv, ValueOf<kValues>(op.a, op.av));
      return true;
    case TPlanStep::kCopyFlag:
      StoreInto<kValues>(op.target, op.tv,
                         uint8_t(TFlagElement::FromBool(TFlagElement::ToBool(ValueOf<kValues, TFlagElement>(op.a, op.av)))));
      return true;
    case TPlanStep::kNothing:
      return true;
    default:
      return false;
  }
}

// The steps from `at` to `end`; a step that raises leaves `at` at itself.
[[gnu::always_inline]] inline void TKestParser::RunSteps(const TPlanStep*& at, const TPlanStep* end) {
  for (; at != end; ++at) {
    const TPlanStep& op = *at;
    if (QuickStep<false>(op)) continue;
    if (op.step == TPlanStep::kBindOne) {
      // A one-dimensional array (or a scalar) and an index below its count; anything
      // else raises ElementIndexOf's error.
      const int32_t index = ValueOf(op.subs[0]);
      if (op.array.GetDimCount() == 1 && index < op.array.GetCount()) {
        op.element->idx = index;
        continue;
      }
    }
    RunGeneralStep(op);
  }
}

// Inlined into Execute and IsTrue.
[[gnu::always_inline]] inline bool TKestParser::RunPlan(TSysFuncMan& funcs) {
  // The plan as it stands, when nothing asks for more: the tests of PlanRuns. (A usable
  // plan exists only for an expression without calls, and nothing can run such an
  // expression again while it runs: running_ is clear.)
  if (!(ready_ && ready_->Stands(funcs)) && !PlanRuns(funcs)) return false;
  TPlan& p = *plan_;
  // Nothing a plan runs can call script code or change the collection, so the run needs
  // no nesting count and its slots stay valid to the end.
  const TPlanStep* at = p.ops.data();
  try {
    RunSteps(at, at + p.ops.size());
  } catch (const std::exception& e) {
    lastError_ = e.what();
    StoppedAt(at->record);
    return true;
  }
  ShowResult(p);
  return true;
}

// The temporary is the result: nothing but the next run of this parser changes it.
[[gnu::always_inline]] inline void TKestParser::ShowResult(const TPlan& p) {
  resultView_ = p.arg ? p.arg->v : nullptr;
  viewKind_ = p.arg ? p.arg->kind : 0;
}

// RunPlan for the ready plan of a single step that cannot raise, when nothing stands in
// its way (the same tests): no error to clear, no step loop, nothing to catch.
[[gnu::always_inline]] inline bool TKestParser::RunQuick(TSysFuncMan& funcs) {
  const TPlanStep* op = quick_;
  if (!op || !lastError_.empty()) return false;
  const TPlan& p = *ready_;
  if (!p.Stands(funcs)) return false;
  QuickStep<true>(*op);
  lastRun_ = TRunMode::Bound;
  ShowResult(p);
  return true;
}

// The result of a run that the step of record `reached` stopped: "____arg" exists when the
// run reached the record that makes it; made by the record that failed, it holds its
// default. (A joined step that fails does so in its first record, or in its store into an
// element, whose record does not make "____arg".)
void TKestParser::StoppedAt(size_t reached) {
  const TPlan& p = *plan_;
  if (p.arg && p.argAt <= reached) {
    if (p.argAt == reached) p.arg->v->ResetValue();
    resultView_ = p.arg->v;
    viewKind_ = p.arg->kind;
  } else {
    resultView_ = nullptr;  // no result this time
    viewKind_ = 0;
  }
}

[[gnu::noinline]] void TKestParser::RunFull(TSysFuncMan& funcs) {
  if (!lastError_.empty()) lastError_.clear();
  lastRun_ = TRunMode::Bound;
  if (RunPlan(funcs)) return;
  RunUnplanned(funcs);
}

void TKestParser::Execute(TSysFuncMan& funcs) {
  if (!RunQuick(funcs)) RunFull(funcs);
}

inline bool TKestParser::ResultIsTrue() const {
  const TCustomParam* r = resultView_;
  if (!r) return false;
  // The plan's temporary has the class of its kind: read without the virtual call.
  switch (viewKind_) {
    case PT_INT: return TIntElement::ToBool(ElementsOf<TIntElement>(r).Elements().front());
    case PT_BOOL: return TFlagElement::ToBool(ElementsOf<TFlagElement>(r).Elements().front());
    default: return r->GetBool();
  }
}

bool TKestParser::IsTrue(TSysFuncMan& funcs) {
  if (!RunQuick(funcs)) RunFull(funcs);
  return ResultIsTrue();
}

// ---- text at run time

void CompileRunTime(TSysFuncMan& funcs, std::string_view text, TKestParser& out) {
  TBuildKestParser b("r" + IntToText(funcs.Nesting()) + "_");
  b.Compile(text);
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  out.LoadFromStream(m);
}

bool RunText(TSysFuncMan& funcs, std::string_view text) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  TKestParser p;
  try {
    CompileRunTime(funcs, t, p);
  } catch (const EKest&) {
    return false;
  }
  p.Execute(funcs);
  return true;
}

std::string QuoteLiteral(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t l = LiteralCharLen(text, i);
    if (l == 1 && (text[i] == '\\' || text[i] == '"')) out += '\\';
    out.append(text.substr(i, l));
    i += l;
  }
  return out + "\"";
}

}  // namespace kest

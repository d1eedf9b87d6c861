// Expression glyphs run through the title's expression evaluator; compiled expressions of
// old glyph streams turned back into text where that is exact.
#include <memory>
#include <sstream>

#include "common/sjis.h"

#include "script/parser.h"
#include "script/sysfuncs.h"
#include "text/tpwords.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

std::function<bool(const std::string&, std::string&)> ExpressionEvaluator(TSysFuncMan& funcs) {
  return [&funcs](const std::string& text, std::string& value) {
    TKestParser p;
    try {
      CompileRunTime(funcs, text, p);
    } catch (const EKest&) {
      return false;
    }
    return RunCompiled(funcs, p, value);
  };
}

bool RunCompiled(TSysFuncMan& funcs, TKestParser& p, std::string& value) {
  try {
    p.Execute(funcs);
  } catch (const EKest&) {
    return false;
  }
  if (!p.LastError().empty() || !p.Result()) return false;
  value = p.Result()->GetStr();
  return true;
}

std::shared_ptr<TKestParser> LoadCompiledExpression(const uint8_t* data, size_t size, size_t& used) {
  TBlobStream s(data, int64_t(size));
  auto p = std::make_shared<TKestParser>();
  p->LoadFromStream(s);  // checked; raises EKestBadData on damage
  used = size_t(s.Position());
  return p;
}

namespace {

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The listing of a block ("____0 = x * 2", "____arg = ____0") as one statement: each
// temporary is replaced by the text that fills it (in parentheses when asked), outside
// string literals. The last line gives the statement; a value ("____arg = ...") is the bare
// expression. Empty when the listing has another shape.
std::string Rebuild(const std::string& listing, bool parens) {
  std::vector<std::pair<std::string, std::string>> temps;
  auto substitute = [&](const std::string& text) {
    std::string out;
    bool inStr = false;
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (inStr) {
        const size_t n = CharLen(text, i);
        if (c == '"') inStr = false;
        out.append(text, i, n);
        i += n;
        continue;
      }
      if (c == '"') {
        inStr = true;
        out += c;
        ++i;
        continue;
      }
      if (IsNameByte(c) && (i == 0 || !IsNameByte(text[i - 1]))) {
        size_t j = i;
        while (j < text.size() && IsNameByte(text[j])) ++j;
        const std::string word = text.substr(i, j - i);
        bool found = false;
        for (const auto& t : temps)
          if (t.first == word) {
            out += parens ? "(" + t.second + ")" : t.second;
            found = true;
            break;
          }
        if (!found) out += word;
        i = j;
        continue;
      }
      if (IsLeadByte(uint8_t(c)) && i + 1 < text.size()) {
        out.append(text, i, 2);
        i += 2;
        continue;
      }
      out += c;
      ++i;
    }
    return out;
  };
  std::istringstream in(listing);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) return std::string();
    const std::string target = line.substr(0, eq);
    // A copy of one temporary ("____arg = ____1") takes its text without parentheses.
    const std::string source = line.substr(eq + 3);
    std::string value;
    for (const auto& t : temps)
      if (t.first == source) value = t.second;
    if (value.empty()) value = substitute(source);
    if (target.compare(0, 4, "____") == 0) {
      temps.emplace_back(target, value);
      last = value;
    } else {
      last = substitute(target) + " = " + value;
    }
  }
  return last;
}

bool TryCompile(const std::string& text, std::vector<uint8_t>& out) {
  try {
    TBuildKestParser b;
    b.Compile(text);
    TMemoryStream m;
    b.WriteTo(m);
    out.assign(m.Memory(), m.Memory() + m.Size());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<uint8_t> CompileExpressionBytes(const std::string& text) {
  std::vector<uint8_t> out;
  if (!TryCompile(text, out)) out = {0, 0, 0, 0};
  return out;
}

std::string ExpressionTextOf(const uint8_t* compiled, size_t size, bool& found) {
  found = false;
  TKestParser p;
  try {
    TBlobStream s(compiled, int64_t(size));
    p.LoadFromStream(s);
    if (size_t(s.Position()) != size) return std::string();
  } catch (const EKest&) {
    return std::string();
  }
  const std::vector<uint8_t> want(compiled, compiled + size);
  std::vector<std::string> candidates;
  if (p.Count() == 0) candidates.push_back(std::string());
  for (bool parens : {false, true}) {
    std::string c = Rebuild(p.Listing(), parens);
    if (!c.empty()) candidates.push_back(std::move(c));
  }
  for (const std::string& c : candidates) {
    std::vector<uint8_t> got;
    if (TryCompile(c, got) && got == want) {
      found = true;
      return c;
    }
  }
  return std::string();
}

}  // namespace kest

namespace kest {

std::function<std::shared_ptr<TDIBX>(const std::string&)> FileImageLoader(TVrFileManager& files,
                                                                           int32_t identificationCode) {
  return [&files, identificationCode](const std::string& name) -> std::shared_ptr<TDIBX> {
    try {
      if (name.empty() || !files.Exists(name)) return nullptr;
      auto s = files.OpenRange(name);
      auto img = std::make_shared<TDIBX>(1, 1, 32);
      if (!s || !img->LoadFromStream(*s, identificationCode)) return nullptr;
      return img;
    } catch (const EKest&) {
      return nullptr;  // a missing or damaged picture is drawn 0 x 0
    }
  };
}

}  // namespace kest

// Expression glyphs run through the title's expression evaluator; compiled expressions of
// old glyph streams turned back into text where that is exact.
#include <memory>
#include <sstream>

#include "common/sjis.h"
#include "script/exprtext.h"

#include "script/parser.h"
#include "script/sysfuncs.h"
#include "text/tpwords.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

// Runs script expressions for text glyphs and converts between expression text and compiled bytes.
// ExpressionEvaluator returns a callable that compiles text and hands the parser to RunCompiled,
// so an EKest during either step becomes false instead of propagating. LoadCompiledExpression and
// ExpressionTextOf read compiled parsers from byte buffers. ExpressionTextOf returns text only
// when recompiling a rebuilt statement gives back the same bytes exactly. FileImageLoader returns
// a callable that loads named pictures through the file manager and yields null on failure.
std::function<bool(const std::string&, std::string&)> ExpressionEvaluator(TSysFuncMan& funcs) {
  // funcs is captured by reference, so the returned function must not be called after funcs is
  // destroyed.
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
  // A run also fails if the parser recorded an error without throwing or produced no result; value
  // is left unchanged in both cases.
  if (!p.LastError().empty() || !p.Result()) return false;
  value = p.Result()->GetStr();
  return true;
}

std::shared_ptr<TKestParser> LoadCompiledExpression(const uint8_t* data, size_t size, size_t& used) {
  TBlobStream s(data, int64_t(size));
  auto p = std::make_shared<TKestParser>();
  p->LoadFromStream(s);  // checked; raises EKestBadData on damage
  // used reports how many bytes the parser consumed, so a caller can continue reading after it in
  // a larger buffer.
  used = size_t(s.Position());
  return p;
}

namespace {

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
  // If compilation fails, the result is four zero bytes rather than an exception, so callers
  // always get a non-empty buffer.
  if (!TryCompile(text, out)) out = {0, 0, 0, 0};
  return out;
}

std::string ExpressionTextOf(const uint8_t* compiled, size_t size, bool& found) {
  found = false;
  TKestParser p;
  try {
    TBlobStream s(compiled, int64_t(size));
    p.LoadFromStream(s);
    // Bytes left over after the parsed data mean the buffer is not exactly one compiled
    // expression, so no text is recovered.
    if (size_t(s.Position()) != size) return std::string();
  } catch (const EKest&) {
    return std::string();
  }
  const std::vector<uint8_t> want(compiled, compiled + size);
  std::vector<std::string> candidates;
  if (p.Count() == 0) candidates.push_back(std::string());
  // The form without parentheses is tried first, then the form with them. The first candidate
  // whose recompiled bytes equal the input is returned, so the text always round-trips exactly.
  for (bool parens : {false, true}) {
    std::string c = RebuildStatement(p.Listing(), parens);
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
  // files is captured by reference and must outlive the returned loader.
  return [&files, identificationCode](const std::string& name) -> std::shared_ptr<TDIBX> {
    try {
      if (name.empty() || !files.Exists(name)) return nullptr;
      auto s = files.OpenRange(name);
      auto img = std::make_shared<TDIBX>(1, 1, 32);
      // The 1 by 1, 32-bit image is only a starting object for LoadFromStream. A null stream or a
      // failed load returns null.
      if (!s || !img->LoadFromStream(*s, identificationCode)) return nullptr;
      return img;
    } catch (const EKest&) {
      return nullptr;  // a missing or damaged picture is drawn 0 x 0
    }
  };
}

}  // namespace kest

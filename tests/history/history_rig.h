// Scenario pages held in memory, a message window that shows history as the real one
// will, and glyph streams made from markup by the typesetter's own writer.
#pragma once
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "history/histories.h"
#include "history/mesdata.h"
#include "text/tpwords.h"
#include "vfs/streams.h"

namespace kest::test {

// The glyph stream of a markup text.
inline std::string Glyphs(const std::string& markup) {
  TTpWord w;
  w.SetText(markup);
  const std::vector<uint8_t> b = w.SaveGlyphs();
  return std::string(b.begin(), b.end());
}

// n hiragana "あ" (full-width, so every glyph may start a row).
inline std::string Kana(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x82\xA0";
  return s;
}

// A page of commands: a glyph stream for a text command, nothing for any other command.
using TPageCommands = std::vector<std::optional<std::string>>;

class TMemPage : public THistPageText {
 public:
  explicit TMemPage(TPageCommands c) : commands(std::move(c)) {}
  int32_t CommandCount() const override { return int32_t(commands.size()); }
  const std::string* TextGlyphs(int32_t i) const override {
    if (i < 0 || i >= CommandCount() || !commands[size_t(i)]) return nullptr;
    return &*commands[size_t(i)];
  }
  TPageCommands commands;
};

class TMemPages : public THistoryPageSource {
 public:
  // Page files, found without case as the file manager finds them; a file named in
  // `damaged` exists but cannot be read.
  std::map<std::string, TPageCommands, NoCaseLess> files;
  std::map<std::string, bool, NoCaseLess> damaged;
  // Pages the interpreter holds (looked at before the files).
  std::map<std::string, TMemPage, NoCaseLess> cached;
  int loads = 0;

  bool Exists(const std::string& name) override { return files.count(name) || damaged.count(name); }
  std::unique_ptr<THistPageText> LoadPage(const std::string& name) override {
    ++loads;
    if (damaged.count(name)) throw EKestBadData("damaged page");
    auto it = files.find(name);
    if (it == files.end()) throw EKest("no file " + name);
    return std::make_unique<TMemPage>(it->second);
  }
  const THistPageText* CachedPage(const std::string& name) override {
    auto it = cached.find(name);
    return it == cached.end() ? nullptr : &it->second;
  }
};

// A message window reduced to what the history uses: it rebuilds its pages from its
// message data through its own typesetter, as the message window does.
class TRigWindow : public THistoryWindow {
 public:
  TRigWindow(std::string name, const THistoryEnv* env, int32_t width = 400, int32_t height = 100)
      : name_(std::move(name)), width_(width), height_(height), data(env) {
    t.S.FontSize = 16;
    t.S.Width = width;
    t.S.Height = height;
  }
  std::string WindowName() const override { return name_; }
  int32_t WindowWidth() const override { return width_; }
  int32_t WindowHeight() const override { return height_; }
  TKestNewMesData& MessageData() override { return data; }
  void SetHistoryViewFlag(bool f) override { viewFlag = f; }
  void SetSourceMode(uint8_t m) override { sourceMode = m; }
  void SetOffsetY(int32_t y) override { offsetY = y; }
  void SetRebuildValue(int32_t v) override { rebuildValue = v; }
  void RebuildPages(bool raiseStart, bool history) override {
    calls.push_back(std::string("rebuild ") + (raiseStart ? "1" : "0") + (history ? "1" : "0"));
    pages.clear();
    data.ProducePages(t, pages, history, viewFlag, rebuildValue);
  }
  void ShowFirstPage() override { calls.push_back("first page"); }

  bool viewFlag = false;
  uint8_t sourceMode = 1;
  int32_t offsetY = -1, rebuildValue = 0;
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<TWdPage>> pages;
  TTpWord t;

 private:
  std::string name_;
  int32_t width_, height_;

 public:
  TKestNewMesData data;
};

// The characters of a page's rows ("|" between rows), and the top of each row.
inline std::string RowText(const TWdPage& p) {
  std::string s;
  for (const auto& r : p.Rows) {
    if (!s.empty()) s += '|';
    for (const TWdGlyph* g : r->Glyphs)
      if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
        const uint16_t c = static_cast<const TWdChar*>(g)->Code;
        if (c >= 256) s += char(c >> 8);
        s += char(c);
      }
  }
  return s;
}
inline std::vector<int32_t> RowTops(const TWdPage& p) {
  std::vector<int32_t> y;
  for (const auto& r : p.Rows) y.push_back(r->Y);
  return y;
}

inline std::vector<uint8_t> Bytes(const std::function<void(TStream&)>& write) {
  TMemoryStream m;
  write(m);
  return m.Bytes();
}

#ifdef KEST_SOURCE_DIR
// With KEST_WRITE_FUZZ_SEEDS set, a stored form becomes a seed of the history fuzz target:
// its first byte chooses the form (0 formats, 1 single history, 2 message data, 3 read
// list) and the version (100 + byte / 4).
inline void WriteFuzzSeed(const std::string& name, int form, int32_t version, const std::vector<uint8_t>& bytes) {
  if (!std::getenv("KEST_WRITE_FUZZ_SEEDS")) return;
  std::ofstream f(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_history/" + name, std::ios::binary);
  const char selector = char(((version - 100) << 2) | form);
  f.write(&selector, 1);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
#endif

}  // namespace kest::test

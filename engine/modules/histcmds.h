// The history and read-state commands: the history clear (22), the history display (29),
// the history format's settings taken from an object (58) and the read clear (47); and
// the scenario pages as the history reads them (the file manager's files and the
// interpreter's loaded pages).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/cmdfamily.h"
#include "history/histories.h"

namespace kest {

class TCallMan;
class TSysFuncMan;
class TVrFileManager;

class THistoryCommands : public TCommandFamily {
 public:
  void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) override;

 private:
  void Show(TCallMan& cm, TCommand& c);
  void TakeFormat(TCallMan& cm, TCommand& c);
};

// The text commands' glyph streams of scenario pages: page files read through the file
// manager, and the pages the interpreter holds.
class TScenarioPages : public THistoryPageSource {
 public:
  // `funcs` (optional) evaluates the expressions of history text.
  explicit TScenarioPages(TVrFileManager& files, TSysFuncMan* funcs = nullptr);
  ~TScenarioPages() override;

  // The interpreter whose loaded pages are looked at first (none: only files). Set while
  // the interpreter exists.
  TCallMan* Interpreter = nullptr;
  // The identification code of the title's pictures (the project's, once it is read).
  std::function<int32_t()> ImageCode;

  bool Exists(const std::string& name) override;
  std::unique_ptr<THistPageText> LoadPage(const std::string& name) override;
  const THistPageText* CachedPage(const std::string& name) override;
  void PrepareTypesetter(TTpWord& t) override;

 private:
  class TPageText;
  TVrFileManager& files_;
  TSysFuncMan* funcs_;
  std::unique_ptr<TPageText> view_;  // the answer of CachedPage
};

}  // namespace kest

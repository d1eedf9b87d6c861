// The interpreter: runs the commands of the current page once per frame step, calls pages
// through a stack of suspended positions and starts queued event handlers between
// commands.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "engine/cmdfamily.h"
#include "engine/page.h"
#include "objects/timerlist.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "vfs/streams.h"

namespace kest {

class TKestBaseList;
class TKestHistoryFormatManager;
class TKestReadList;

// "スタックエラー" (stack error)
inline constexpr const char* kMsgStackError = "\x83\x58\x83\x5E\x83\x62\x83\x4E\x83\x47\x83\x89\x81\x5B";
// "変数名がありません" (there is no variable name)
inline constexpr const char* kMsgNoVarName = "\x95\xCF\x90\x94\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";

// Scopes of a declared variable.
enum TVarScope : uint8_t { VS_GLOBAL = 0, VS_AUTODESTROY = 1, VS_LOCAL = 2, VS_STATUS = 3 };

// The parts of a title reset (the reset command) that belong to subsystems above the
// interpreter; each owner registers its part. A part left empty is skipped.
struct TResetHooks {
  std::function<void()> screens;  // the screen layers: every page object goes, both screens start afresh
  std::function<void()> tables;   // the game tables are dropped
  std::function<void()> history;  // the message history and its formats start afresh
};

// What the interpreter takes from the project and the shell.
class TCallManHost {
 public:
  virtual ~TCallManHost() = default;
  // The project's existence test for a page (it may ask for a disc).
  virtual bool PageExists(const std::string& name) = 0;
  // Reads a page file through the file manager; raises when it cannot.
  virtual void ReadPage(TStream& dest, const std::string& name) = 0;
  // A page older than the readable versions: the host asks for a rebuild and closes.
  virtual void PageTooOld(const std::string& name) = 0;
  virtual bool Terminating() = 0;
  // The flag Terminating answers, when it is one that stays where it is while the
  // interpreter runs (the command loop reads it without a call); nullptr: ask Terminating.
  virtual const bool* TerminatingFlag() { return nullptr; }
  virtual void Terminate() = 0;
  virtual int64_t ClockTime() = 0;
  virtual int32_t ClockDelta() = 0;
  // A game save or load asked for by the script; the host carries it out after the frame's
  // update. A host that keeps no saves ignores them.
  virtual void RequestSave(int32_t slot, const std::string& page, int32_t index, const std::string& title) {
    (void)slot, (void)page, (void)index, (void)title;
  }
  virtual void RequestLoad(int32_t slot) { (void)slot; }
};

struct TStack {
  std::string PageName;
  int32_t ReturnPC = 0;
  bool Started = false;
  std::string ReturnVar;
  TArrayString Args;
  TSenderRef Sender;
  bool Running = false;
  std::unique_ptr<TMemoryStream> State;
  std::unique_ptr<TCustomParam> Result;
};

class TCallMan {
 public:
  // Binds the system variables of the call (@Result, @ParamCount, @ParamStr, @Sender,
  // @StackCount) and the function DeleteStack; the destructor releases them.
  TCallMan(TSysFuncMan& funcs, TCallManHost& host, TTimerList* queue = nullptr, TSenderDirectory* senders = nullptr);
  ~TCallMan();

  static constexpr int32_t kCacheLimit = 10;
  // The most frames the call stack holds. Titles nest calls a few dozen deep; a page that
  // calls itself without end would otherwise grow the stack, and keep the variables of
  // every frame, until memory ran out. A call (or an event handler) beyond it is not made,
  // with a note the first time.
  static constexpr int32_t kMaxCallDepth = 10000;
  // A frame step that has run this many passes ends there, and the script goes on at the
  // next frame: a loop whose commands all chain and never wait would otherwise keep the
  // window from ever getting its turn. Far above what any title runs in one frame.
  int64_t MaxPassesPerStep = 20'000'000;

  // Off: every command goes through the general pass of Step (tests compare the two).
  bool OwnCommandLoop = true;

  TPage* Start(const std::string& name);
  void Step();
  TPage* GetPage(const std::string& name, bool touch);

  // State for the system variables and functions.
  int32_t ArgCount() const { return int32_t(Args.size()); }
  std::string Arg(int32_t i) const { return i >= 0 && i < ArgCount() ? Args[size_t(i)] : std::string(); }
  std::string SenderName();
  TCustomParam* TopResult() const { return stack_.empty() ? nullptr : stack_.back()->Result.get(); }
  int32_t StackCount() const { return int32_t(stack_.size()); }
  const TStack* StackAt(int32_t i) const { return stack_[size_t(i)].get(); }
  const std::vector<std::unique_ptr<TPage>>& Cache() const { return cache_; }
  TParamCollection& Vars() const { return vars_; }

  // A version below 116 writes the older form, without the level.
  void SaveState(TStream& s, int32_t version = 140);
  void LoadState(TStream& s, int32_t version);
  // After a load: the page runs first (from the index when above 0, else from its start)
  // and then returns to the loaded position, which is pushed with the state of its begun
  // command. The page is read before anything is pushed; one that cannot be read raises
  // and leaves the interpreter as it was.
  void ResumeAt(const std::string& page, int32_t index);

  // One line per command reached, and one per event started.
  std::function<void(const std::string&)> Trace;
  // Notes for the title's author (a command that is not available yet, a page too new).
  std::function<void(const std::string&)> Diagnostic;

  // The page objects the property commands work on (none: they are not available).
  TKestBaseList* Objects = nullptr;
  // The message history and the read list the history commands work on (none: they are
  // not available).
  TKestHistoryFormatManager* HistoryFormats = nullptr;
  TKestReadList* ReadList = nullptr;
  // What the reset command does besides clearing the variables and restarting the script.
  TResetHooks ResetHooks;
  // What command bodies of the families use: expressions of the current page, the player's
  // clock, and notes for the title's author (NoteOnce gives each text once per run).
  TCustomParam* Evaluate(const TExpr& e);
  bool IsTrueExpr(const TExpr& e);
  int64_t Now() { return host_.ClockTime(); }
  void Note(const std::string& text);
  void NoteOnce(const std::string& text);
  // A jump or call to a page that does not exist (once for each page and place).
  void NoteMissingPage(const std::string& page, const char* what);

  // Removes frame d from the middle of the stack (the function DeleteStack); answers false
  // and changes nothing when there is no such frame.
  bool DeleteStack(int32_t d);

  TPage* Page = nullptr;
  int32_t PC = 0;
  bool Running = false;
  bool Started = false;
  TArrayString Args;
  int32_t Mode = 0;
  TSenderRef Sender;
  int32_t Level = 2;

 private:
  int RunCurrent();
  int PageEnded(bool waiting);
  bool RunOwnCommands(int64_t& passes);
  void ExecuteCurrent(TPage*& next, bool& waiting);
  bool StartEvent(int32_t level);
  bool EventsWaiting() const { return queue_ && !queue_->Empty(); }
  void TraceCommand(const TCommand& c);
  void Push(std::unique_ptr<TStack> e);
  std::unique_ptr<TStack> Pop();
  void ClearStack();

  // Command behaviour.
  TCustomParam* Eval(const TExpr& e);
  bool IsTrue(const TExpr& e);
  // Only the wait and the families' commands have work to begin.
  void Begin(TCommand& c) {
    if (work_[size_t(c.Code())] & kWorkBegins) BeginWork(c);
  }
  void BeginWork(TCommand& c);
  // `code` is the command's type code.
  void Execute(TCommand& c, int32_t code, TPage*& next, int32_t& pc);
  bool IsWaiting(const TCommand& c) const {
    const uint8_t w = work_[size_t(c.Code())];
    if (w & kWorkFamily) return families_[size_t(c.Code())]->IsWaiting(c);
    return w & kWorkWaits;
  }
  bool BlocksEvents(const TCommand& c) const;
  void SaveCommandState(const TCommand& c, TStream& s) const;
  void LoadCommandState(TCommand& c, TStream& s, bool fromSave = false);
  void SkipBlock(const TCommand& c, int32_t& pc);
  void FreePage(std::unique_ptr<TPage>& p);
  void DeclareVariable(const TCommand& c);
  // The program-counter reset (40) and the reset command (41).
  void ResetPC(const TCommand& c, TPage*& next, int32_t& pc);
  void ResetTitle(const TCommand& c, TPage*& next, int32_t& pc);
  // Whether the target page of a reset can be used; a page that cannot leaves the script
  // as it was (the command is passed over).
  bool ResetTargetUsable(const std::string& page);
  // Operation 12: a begun command left behind by a full reset completes at once (a
  // screen flip ends its transition). Commands without such work do nothing.
  void FinishAtOnce(TCommand& c);
  void BindSystem();
  void UnbindSystem();

  TSysFuncMan& funcs_;
  TParamCollection& vars_;
  TCallManHost& host_;
  TTimerList* queue_;
  TSenderDirectory* senders_;
  std::vector<std::unique_ptr<TPage>> cache_;  // most recently used first
  std::vector<std::unique_ptr<TStack>> stack_;
  std::unique_ptr<TStack> spare_;
  const TCommand* traced_ = nullptr;
  bool endStep_ = false;
  bool notedLoop_ = false;
  bool notedStack_ = false;
  // Frees the least recently used pages beyond kCacheLimit, never `keep`.
  void TrimCache(const TPage* keep);
  // The stack is full: notes it (once) and answers true.
  bool StackFull();
  std::unordered_set<std::string> noted_;
  std::array<TCommandFamily*, kCommandCodes> families_{};
  // Per type code, what the command loop asks besides running a command: whether a family
  // answers for it, whether it has work to begin, whether it waits (the wait, the yield).
  enum : uint8_t { kWorkFamily = 1, kWorkBegins = 2, kWorkWaits = 4 };
  std::array<uint8_t, kCommandCodes> work_{};
};

// The interpreter's part of a game save as it stands in the file, read without a title
// (tools): everything LoadState reads before the begun command's state, which has no
// length of its own and is read only by its command.
struct TSavedFrame {
  std::string PageName;
  int32_t ReturnPC = 0;
  bool Started = false;
  bool Running = false;
  std::string ReturnVar;
  TArrayString Args;
  std::string Sender;       // the sender's name, "" none
  int32_t StateBytes = 0;   // the begun command's state kept with the frame
  int32_t ResultKind = 0;   // 0: no result
  std::string Result;       // its value as text
};
struct TSavedInterpreter {
  std::string PageName;  // "" no page
  int32_t PC = 0;
  bool Running = false;
  bool Started = false;  // a begun command's state follows
  int32_t Mode = 0;
  std::string Sender;
  TArrayString Args;
  TSavedFrame Spare;
  std::vector<TSavedFrame> Stack;
  int32_t Level = 2;
};
// Reads the interpreter's fields of a save of that version, bounded as LoadState bounds
// them (EReadError, EKestBadData); the stream stops where the begun command's state begins.
TSavedInterpreter ReadSavedInterpreter(TStream& s, int32_t version);

// The page and label of a handler text ("folder\page.kss:label"): the last three
// characters of the page part become "ksb". An empty page name when the text is too short.
void SplitHandler(const std::string& handler, std::string& page, std::string& label);

}  // namespace kest

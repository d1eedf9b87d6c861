#include "engine/callman.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstring>

#include "common/sjis.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {

namespace {
std::string Hex8(int64_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%.8x", unsigned(uint32_t(v)));
  return b;
}
}  // namespace

void SplitHandler(const std::string& handler, std::string& page, std::string& label) {
  size_t lastSep = 0;  // one past the last "." or "\"
  std::vector<size_t> colons;
  for (size_t i = 0; i < handler.size(); i += CharLen(handler, i)) {
    char c = handler[i];
    if (CharLen(handler, i) != 1) continue;
    if (c == '.' || c == '\\') {
      lastSep = i + 1;
      colons.clear();
    } else if (c == ':' && i >= 1) {
      colons.push_back(i);
    }
  }
  (void)lastSep;
  std::string rest = handler;
  label.clear();
  if (!colons.empty()) {
    label = handler.substr(colons.front() + 1);
    rest = handler.substr(0, colons.front());
  }
  page = rest.size() >= 3 ? rest.substr(0, rest.size() - 3) + "ksb" : std::string();
}

TCallMan::TCallMan(TSysFuncMan& funcs, TCallManHost& host, TTimerList* queue, TSenderDirectory* senders)
    : funcs_(funcs), vars_(funcs.Vars()), host_(host), queue_(queue), senders_(senders),
      spare_(std::make_unique<TStack>()) {
  for (int32_t code = 0; code < kCommandCodes; ++code) {
    families_[size_t(code)] = CommandFamily(code);
    if (families_[size_t(code)]) work_[size_t(code)] = kWorkFamily | kWorkBegins;
  }
  work_[CMD_WAIT] = kWorkBegins | kWorkWaits;
  work_[CMD_DOEVENT] = kWorkWaits;  // the yield
  BindSystem();
}

TCallMan::~TCallMan() { UnbindSystem(); }

void TCallMan::BindSystem() {
  TSysVarBinding result;
  // The kind the current page declares; a kind byte outside the value kinds reads as none.
  result.resultKind = [this] { return Page && Page->Kind <= PT_STR ? int32_t(Page->Kind) : int32_t(PT_NONE); };
  result.resultValue = [this] { return TopResult(); };
  vars_.BindSystem(SV_RESULT, std::move(result));
  vars_.BindSystem(SV_PARAMCOUNT, {.getInt = [this] { return ArgCount(); }});
  vars_.BindSystem(SV_PARAMSTR, {.count = [this] { return ArgCount(); }, .strAt = [this](int32_t i) { return Arg(i); }});
  vars_.BindSystem(SV_SENDER, {.getStr = [this] { return SenderName(); }});
  vars_.BindSystem(SV_STACKCOUNT, {.getInt = [this] { return StackCount(); }});
  funcs_.Register(F_DeleteStack, [this](TSysFuncCall& c) { c.result.SetBool(DeleteStack(c.Arg(0).GetInt())); });
  // A function this player has no body for fails its expression, as any error does; the
  // author hears of it once, as of a command that is not available.
  funcs_.Unavailable = [this](int32_t id, const std::string&) {
    NoteOnce(std::string(SysFuncInfo(id)->name) + ": function not available yet; the expression fails");
  };
}

void TCallMan::UnbindSystem() {
  for (int32_t id : {SV_RESULT, SV_PARAMCOUNT, SV_PARAMSTR, SV_SENDER, SV_STACKCOUNT}) vars_.UnbindSystem(id);
  funcs_.Unregister(157);
  funcs_.Unavailable = nullptr;
}

bool TCallMan::DeleteStack(int32_t d) {
  if (d < 0 || d >= StackCount()) return false;
  stack_.erase(stack_.begin() + d);
  vars_.CurrentDepth = StackCount();
  // The frame's variables go; every deeper one moves up with its frame.
  vars_.RemoveDepth(d);
  return true;
}

void WriteStateTag(TStream& s, int32_t number) {
  char t[8];
  std::snprintf(t, sizeof t, "kest%03d", int(std::clamp(number, 0, 999)));
  s.WriteBuffer(t, 7);
}

int32_t ReadStateTag(TStream& s) {
  int64_t at = s.Position();
  char t[7];
  if (s.Size() - at >= 7) {
    s.ReadBuffer(t, 7);
    if (std::memcmp(t, "kest", 4) == 0 && t[4] >= '0' && t[4] <= '9' && t[5] >= '0' && t[5] <= '9' &&
        t[6] >= '0' && t[6] <= '9')
      return (t[4] - '0') * 100 + (t[5] - '0') * 10 + (t[6] - '0');
  }
  s.SetPosition(at);
  return 0;
}

void TCallMan::Note(const std::string& text) {
  if (Diagnostic) Diagnostic(text);
}

void TCallMan::NoteOnce(const std::string& text) {
  if (noted_.insert(text).second) Note(text);
}

void TCallMan::NoteMissingPage(const std::string& page, const char* what) {
  // A title copied in part goes on without the page; the note says which one it missed.
  NoteOnce((Page ? Page->Name : std::string()) + ": the page " + page + " does not exist; the " + what +
           " to it is passed over");
}

bool TCallMan::StackFull() {
  if (StackCount() < kMaxCallDepth) return false;
  if (!notedStack_) {
    notedStack_ = true;
    Note((Page ? Page->Name : std::string()) + "(" + std::to_string(PC) + "): the call stack holds " +
         std::to_string(kMaxCallDepth) + " frames; calls and event handlers beyond them are not made");
  }
  return true;
}

void TCallMan::Push(std::unique_ptr<TStack> e) {
  stack_.push_back(std::move(e));
  vars_.CurrentDepth = StackCount();
}

std::unique_ptr<TStack> TCallMan::Pop() {
  if (stack_.empty()) throw EKest(kMsgStackError);
  std::unique_ptr<TStack> e = std::move(stack_.back());
  stack_.pop_back();
  vars_.CurrentDepth = StackCount();
  return e;
}

void TCallMan::ClearStack() {
  stack_.clear();
  vars_.CurrentDepth = 0;
}

void TCallMan::FreePage(std::unique_ptr<TPage>& p) {
  if (TParamCollectionItem* item = vars_.FindItem("\x01" + p->Name)) vars_.FreeItem(item);
  p.reset();
}

void TCallMan::TrimCache(const TPage* keep) {
  while (int32_t(cache_.size()) > kCacheLimit && cache_.back().get() != keep) {
    FreePage(cache_.back());
    cache_.pop_back();
  }
}

TPage* TCallMan::GetPage(const std::string& name, bool touch) {
  for (size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i]->Name == name) {  // exact: pages differing in case are cached apart
      TPage* p = cache_[i].get();
      if (touch) {
        std::rotate(cache_.begin(), cache_.begin() + ptrdiff_t(i), cache_.begin() + ptrdiff_t(i) + 1);
        PC = 0;
      }
      return p;
    }
  }
  auto page = std::make_unique<TPage>(name);
  {
    TMemoryStream m;
    host_.ReadPage(m, name);
    m.SetPosition(0);
    switch (page->LoadFromStream(m)) {
      case TPage::TLoadResult::Loaded: break;
      case TPage::TLoadResult::TooNew: Note(name + ": page version too new, read as empty"); break;
      case TPage::TLoadResult::TooOld: host_.PageTooOld(name); break;
    }
  }
  for (const auto& c : page->Commands) {
    const uint8_t work = work_[size_t(c->Code())];
    c->LoopBits = uint8_t((work || c->Skipped() ? TCommand::kLoopGeneral : 0) |
                          (c->Chain() ? TCommand::kLoopChains : 0));
  }
  // The position changes only once the page is in hand: a page that fails to load leaves
  // the caller where it was.
  TPage* p = page.get();
  if (touch) {
    PC = 0;
    cache_.insert(cache_.begin(), std::move(page));
    TrimCache(Page);
  } else {
    cache_.push_back(std::move(page));
  }
  return p;
}

TPage* TCallMan::Start(const std::string& name) {
  TPage* p = GetPage(name, true);
  Page = p;
  PC = 0;
  Started = false;
  Args.clear();
  Mode = 0;
  ClearStack();
  Sender = TSenderRef{};
  if (queue_) queue_->RemoveLevels(1, std::max(Level, 1));
  Level = 2;
  return p;
}

std::string TCallMan::SenderName() {
  if (Mode == 0 || !Sender) return std::string();
  // The object's name now: it may have been renamed since its event was raised.
  if (senders_) return senders_->NameOf(Sender);
  return Sender.name;
}

void TCallMan::Step() {
  int64_t passes = 0;
  for (;;) {
    if (Mode == 0 && OwnCommandLoop && RunOwnCommands(passes)) return;
    endStep_ = false;
    if (++passes > MaxPassesPerStep) {
      if (!notedLoop_) {
        notedLoop_ = true;
        Note((Page ? Page->Name : std::string()) + "(" + std::to_string(PC) +
             "): the script ran " + std::to_string(MaxPassesPerStep) +
             " commands without waiting; each frame now ends there");
      }
      return;
    }
    // One place runs the current command (the command loop is inlined there).
    const int32_t mode = Mode;
    if (mode == 2) {
      if (EventsWaiting() && StartEvent(Level)) {
        Level += 1;
        Mode = 3;
      } else {
        Mode = Level > 2 ? 3 : 1;
      }
    } else if (mode == 0 && EventsWaiting() && StartEvent(1)) {
      // the handler is current now
    } else {
      const int r = RunCurrent();
      if (mode == 1) {
        if (r == 1) {
          if (queue_) queue_->RemoveLevel(1);
          Mode = 0;
          Running = true;
        } else if (r == 2) {
          Level = 2;
          Mode = 2;
          return;
        } else if (Mode != 1) {
          Running = true;
        }
      } else if (mode != 0) {  // 3
        if (r == 1 || r == -1) {
          Level -= 1;
          if (queue_) queue_->RemoveLevel(Level);
          if (Level <= 2) Mode = 2;
        } else if (r == 2) {
          Mode = 2;
          return;
        }
      }
    }
    // A command that stayed where it was (it raised, it waits, its work goes on) ends the
    // step: it runs again next frame, when time and input have moved on.
    if (endStep_) return;
    if (!(Running || Mode != 0) || host_.Terminating()) return;
  }
}

// The passes of the main script through the interpreter's own commands that neither
// begin, wait nor are skipped, while no event waits and no trace is written: what a pass
// of Step does for such a command, without asking what cannot change from one such
// command to the next (none of them is begun between passes). Answers true when the step
// ends; false when the next pass needs the general loop (after a pass here, the condition
// to go on has been met).
bool TCallMan::RunOwnCommands(int64_t& passes) {
  if (!Page || Started || Trace) return false;
  const TTimerList* const queue = queue_;
  const bool* const terminating = host_.TerminatingFlag();
  const int64_t limit = MaxPassesPerStep;
  int64_t n = passes;
  bool ends = false;
  // The current page and its commands (a page keeps its commands while it is cached, and
  // the current page stays cached).
  TPage* page = Page;
  const std::unique_ptr<TCommand>* commands = page->Commands.data();
  uint32_t count = uint32_t(page->Commands.size());
  // The position is kept here while the loop runs (nothing a command of this loop runs
  // reads it) and stored after every command.
  int32_t pc = PC;
  for (;;) {
    if (uint32_t(pc) >= count || (queue && !queue->Empty()) || n >= limit) break;
    TCommand* const c = commands[pc].get();
    const uint8_t bits = c->LoopBits;
    if (bits & TCommand::kLoopGeneral) break;
    ++n;
    TPage* next = page;
    const int32_t at = pc;
    Running = bits & TCommand::kLoopChains;
    try {
      Execute(*c, c->Code(), next, pc);
    } catch (const std::exception&) {
      Started = true;  // as a pass leaves a command that raised
    }
    PC = pc;
    if (next != page) {
      if (next) {
        Page = next;
      } else {
        endStep_ = false;
        PageEnded(false);
        pc = PC;
        if (endStep_) {
          ends = true;
          break;
        }
      }
      page = Page;
      if (page) {
        commands = page->Commands.data();
        count = uint32_t(page->Commands.size());
      }
    } else if (pc == at) {
      Started = true;
      ends = true;  // it stays where it is: see Step
      break;
    } else {
      Page = page;
    }
    if (!(Running || Mode != 0) || (terminating ? *terminating : host_.Terminating())) {
      ends = true;
      break;
    }
    if (Started || Mode != 0 || !page) break;
  }
  passes = n;
  return ends;
}

[[gnu::always_inline]] inline int TCallMan::RunCurrent() {
  if (!Page) return 0;
  TPage* next = Page;
  bool waiting = false;
  ExecuteCurrent(next, waiting);
  if (next) [[likely]] {
    Page = next;
    return waiting ? 2 : 0;
  }
  return PageEnded(waiting);
}

// The current page has ended: back to the caller, or the script stops.
int TCallMan::PageEnded(bool waiting) {
  if (stack_.empty()) {
    Running = false;
    if (Mode != 0) {
      // A handler page that ends with nothing to return to (its frame was taken off the
      // stack) goes back to the main script, which has ended too.
      Mode = 0;
      Level = 2;
      Sender = TSenderRef{};
      if (queue_) queue_->RemoveStarted();
      endStep_ = true;
    }
    return waiting ? 2 : 0;
  }
  vars_.DeleteDepth(StackCount());
  std::unique_ptr<TStack> e = Pop();
  if (!e->ReturnVar.empty() && e->Result) {
    if (TParamCollectionItem* item = vars_.FindItem(e->ReturnVar)) {
      if (item->Value()) item->Value()->AssignConverted(*e->Result);
    } else {
      // An element target ("a[2]"): the value goes in as a quoted literal, so it is never
      // read as code. A target that does not resolve stores nothing.
      try {
        RunText(funcs_, e->ReturnVar + " = " + QuoteLiteral(e->Result->GetStr()));
      } catch (const std::exception&) {
      }
    }
  }
  try {
    Page = GetPage(e->PageName, true);
  } catch (const std::exception& ex) {
    Note(e->PageName + ": " + ex.what());
    Page = nullptr;
    Running = false;
    endStep_ = true;
    return 0;
  }
  PC = e->ReturnPC;
  Started = e->Started;
  Running = e->Running;
  Args = std::move(e->Args);
  Sender = e->Sender;
  if (e->State && PC >= 0 && PC < Page->Count()) {
    e->State->SetPosition(0);
    try {
      LoadCommandState(*Page->At(PC), *e->State);
    } catch (const std::exception&) {
    }
  }
  spare_ = std::move(e);
  if (!Sender) return 1;
  return waiting ? 2 : -1;
}

// Kept out of the command loop: the text is made only when a log is written.
[[gnu::noinline]] void TCallMan::TraceCommand(const TCommand& c) {
  Trace(Hex8(host_.ClockTime()) + " : " + Page->Name + "(" + std::to_string(c.Line) + ")");
  traced_ = &c;
}

// Inlined into the command loop (RunCurrent), as is Execute below.
[[gnu::always_inline]] inline void TCallMan::ExecuteCurrent(TPage*& next, bool& waiting) {
  TCommand* c = Page->At(PC);
  if (!c) {
    next = nullptr;
    return;
  }
  TPage* pageBefore = Page;
  int32_t pcBefore = PC;
  try {
    if (Trace && c != traced_) TraceCommand(*c);
    if (!Started) {
      if (c->Skipped()) {
        PC += 1;
        return;
      }
      Begin(*c);
      Started = true;
    }
    Running = c->Chain();
    waiting = IsWaiting(*c);
    Execute(*c, c->Code(), next, PC);
    if (next != pageBefore || PC != pcBefore) {
      Started = false;
    } else {
      // A command that stays where it is (a wait, a flip whose transition runs) ends the
      // frame step whatever its chain flag says: it can only move on once time or input
      // has, and the frame must be drawn meanwhile.
      endStep_ = true;
    }
  } catch (const std::exception&) {
    if (next == pageBefore && PC == pcBefore) endStep_ = true;
  }
}

bool TCallMan::StartEvent(int32_t level) {
  if (!queue_ || queue_->Count() == 0) return false;
  TCommand* cur = Page ? Page->At(PC) : nullptr;
  if (cur && Started && BlocksEvents(*cur)) return false;
  TTimerData* ev = queue_->FirstWaiting();
  if (!ev) return false;
  std::string name, label;
  SplitHandler(ev->handler, name, label);
  if (name.empty() || !host_.PageExists(name)) return false;
  if (StackFull()) {
    // Dropped, as a handler whose page cannot be read is, instead of being retried while
    // the stack stays full.
    ev->level = level;
    queue_->RemoveLevel(level);
    return false;
  }
  auto e = std::make_unique<TStack>();
  e->PageName = Page ? Page->Name : std::string();
  e->ReturnPC = PC;
  e->Started = Started;
  e->Args = Args;
  e->Sender = Sender;
  e->Running = Running;
  if (cur && Started) {
    e->State = std::make_unique<TMemoryStream>();
    SaveCommandState(*cur, *e->State);
  }
  TPage* p;
  int32_t keepPC = PC;
  try {
    // The handler page is loaded before anything is pushed: a page that cannot be read
    // leaves the script as it was, and its event is dropped instead of being retried.
    p = GetPage(name, true);
  } catch (const std::exception& ex) {
    PC = keepPC;
    Note(name + ": " + ex.what());
    ev->level = level;
    queue_->RemoveLevel(level);
    return false;
  }
  Push(std::move(e));
  Page = p;
  int32_t at = label.empty() ? -1 : p->FindLabel(label);
  PC = at < 0 ? 0 : at;
  if (Trace) {
    TCommand* c = p->At(PC);
    Trace(Hex8(host_.ClockTime()) + " : <Event>" + p->Name + "(" + std::to_string(c ? c->Line : 0) + ")");
  }
  Started = false;
  ev->level = level;
  Args = ev->args;
  Sender = ev->sender;
  Mode = 1;
  return true;
}

// Interpreter state in a game save.
void TCallMan::SaveState(TStream& s, int32_t version) {
  auto senderName = [&](const TSenderRef& r) {
    return !r ? std::string() : senders_ ? senders_->NameOf(r) : r.name;
  };
  auto writeEntry = [&](const TStack& e) {
    WriteString(s, e.PageName);
    WriteInt(s, e.ReturnPC);
    WriteBool(s, e.Started);
    WriteBool(s, e.Running);
    WriteString(s, e.ReturnVar);
    WriteArrayString(s, e.Args);
    WriteString(s, senderName(e.Sender));
    int32_t n = e.State ? int32_t(e.State->Size()) : 0;
    WriteInt(s, n);
    if (n) s.WriteBuffer(e.State->Memory(), n);
    // A result of a reference kind page holds no value of its own: stored as none.
    const TCustomParam* result = dynamic_cast<const TParamVar*>(e.Result.get()) ? nullptr : e.Result.get();
    WriteByte(s, result ? uint8_t(result->GetKind()) : 0);
    if (result) result->SaveToStream(s);
  };
  WriteString(s, Page ? Page->Name : std::string());
  WriteInt(s, PC);
  WriteBool(s, Running);
  WriteBool(s, Started);
  WriteInt(s, Mode);
  WriteString(s, senderName(Sender));
  WriteArrayString(s, Args);
  writeEntry(*spare_);
  WriteInt(s, StackCount());
  for (const auto& e : stack_) writeEntry(*e);
  if (version >= 116) WriteInt(s, Level);
  if (TCommand* c = Page ? Page->At(PC) : nullptr; c && Started) SaveCommandState(*c, s);
}

void TCallMan::LoadState(TStream& s, int32_t version) {
  auto findSender = [&](const std::string& name) {
    return name.empty() || !senders_ ? TSenderRef{} : senders_->Find(name);
  };
  auto readEntry = [&]() {
    auto e = std::make_unique<TStack>();
    e->PageName = ReadString(s);
    e->ReturnPC = ReadInt(s);
    e->Started = ReadBool(s);
    e->Running = ReadBool(s);
    e->ReturnVar = ReadString(s);
    e->Args = ReadArrayString(s);
    e->Sender = findSender(ReadString(s));
    int32_t n = ReadInt(s);
    if (n < 0 || n > s.Size() - s.Position()) throw EReadError();
    if (n) {
      e->State = std::make_unique<TMemoryStream>();
      std::vector<uint8_t> b(static_cast<size_t>(n));
      s.ReadBuffer(b.data(), n);
      e->State->Assign(std::move(b));
    }
    uint8_t kind = ReadByte(s);
    if (kind > PT_STR) throw EKestBadData(kMsgStackError);
    if (kind) {
      e->Result = NewParamOfKind(kind);
      if (!e->Result) e->Result = std::make_unique<TParamVar>(&vars_);
      e->Result->LoadFromStream(s);
    }
    return e;
  };
  std::string pageName = ReadString(s);
  int32_t pc = ReadInt(s);
  bool running = ReadBool(s);
  bool started = ReadBool(s);
  int32_t mode = ReadInt(s);
  // Any other mode would keep the step from ever ending.
  if (mode < 0 || mode > 3) throw EKestBadData(kMsgStackError);
  TSenderRef sender = findSender(ReadString(s));
  TArrayString args = ReadArrayString(s);
  std::unique_ptr<TStack> spare = readEntry();
  int32_t n = ReadInt(s);
  if (n < 0 || n > (s.Size() - s.Position()) / 30) throw EReadError();
  if (n > kMaxCallDepth) throw EKestBadData(kMsgStackError);
  std::vector<std::unique_ptr<TStack>> stack;
  for (int32_t i = 0; i < n; ++i) stack.push_back(readEntry());
  int32_t level = version >= 116 ? ReadInt(s) : 2;
  if (level < 2) throw EKestBadData(kMsgStackError);
  // The page is read into the cache without becoming current, and the state of its begun
  // command into a command of its own: a state that cannot be read raises before anything
  // the interpreter runs on has changed.
  TPage* page = pageName.empty() ? nullptr : GetPage(pageName, false);
  TCommand* current = page ? page->At(pc) : nullptr;
  std::optional<TCommand> staged;
  if (current && started) {
    staged.emplace(page, current->CodeByte());
    LoadCommandState(*staged, s, true);
  }
  // From here nothing raises.
  if (page) GetPage(pageName, true);  // to the front of the cache; it is there already
  TrimCache(Page);
  Page = page;
  PC = pc;
  Running = running;
  Started = started;
  Mode = mode;
  Sender = sender;
  Args = std::move(args);
  spare_ = std::move(spare);
  stack_ = std::move(stack);
  vars_.CurrentDepth = StackCount();
  Level = level;
  if (staged) {
    current->Remaining = staged->Remaining;
    current->FirstPass = staged->FirstPass;
    current->HoldEvents = staged->HoldEvents;
    current->State = std::move(staged->State);
  }
}

TSavedInterpreter ReadSavedInterpreter(TStream& s, int32_t version) {
  auto readFrame = [&]() {
    TSavedFrame e;
    e.PageName = ReadString(s);
    e.ReturnPC = ReadInt(s);
    e.Started = ReadBool(s);
    e.Running = ReadBool(s);
    e.ReturnVar = ReadString(s);
    e.Args = ReadArrayString(s);
    e.Sender = ReadString(s);
    e.StateBytes = ReadInt(s);
    if (e.StateBytes < 0 || e.StateBytes > s.Size() - s.Position()) throw EReadError();
    s.SetPosition(s.Position() + e.StateBytes);
    e.ResultKind = ReadByte(s);
    if (e.ResultKind > PT_STR) throw EKestBadData(kMsgStackError);
    if (e.ResultKind) {
      std::unique_ptr<TCustomParam> r = NewParamOfKind(e.ResultKind);
      TParamCollection none;
      if (!r) r = std::make_unique<TParamVar>(&none);
      r->LoadFromStream(s);
      e.Result = r->GetStr();
    }
    return e;
  };
  TSavedInterpreter t;
  t.PageName = ReadString(s);
  t.PC = ReadInt(s);
  t.Running = ReadBool(s);
  t.Started = ReadBool(s);
  t.Mode = ReadInt(s);
  if (t.Mode < 0 || t.Mode > 3) throw EKestBadData(kMsgStackError);
  t.Sender = ReadString(s);
  t.Args = ReadArrayString(s);
  t.Spare = readFrame();
  const int32_t n = ReadInt(s);
  if (n < 0 || n > (s.Size() - s.Position()) / 30) throw EReadError();
  if (n > TCallMan::kMaxCallDepth) throw EKestBadData(kMsgStackError);
  for (int32_t i = 0; i < n; ++i) t.Stack.push_back(readFrame());
  t.Level = version >= 116 ? ReadInt(s) : 2;
  if (t.Level < 2) throw EKestBadData(kMsgStackError);
  if (t.PageName.empty()) t.Started = false;  // no command to hold a state
  return t;
}

void TCallMan::ResumeAt(const std::string& page, int32_t index) {
  if (StackFull()) throw EKest(kMsgStackError);
  TCommand* cur = Page ? Page->At(PC) : nullptr;
  std::unique_ptr<TStack> e;
  if (Page) {
    e = std::make_unique<TStack>();
    e->PageName = Page->Name;
    e->ReturnPC = PC;
    e->Started = Started;
    e->Args = Args;
    e->Sender = Sender;
    e->Running = Running;
    // Kept with the entry: the page may leave the cache while the resume page runs.
    if (cur && Started) {
      e->State = std::make_unique<TMemoryStream>();
      SaveCommandState(*cur, *e->State);
    }
  }
  const int32_t keepPC = PC;
  TPage* p;
  try {
    p = GetPage(page, true);
  } catch (...) {
    PC = keepPC;
    throw;
  }
  if (e) Push(std::move(e));
  Page = p;
  PC = index > 0 ? index : 0;
  Started = false;
}

// ---- command behaviour ----

[[gnu::always_inline]] inline TCustomParam* TCallMan::Eval(const TExpr& e) {
  if (e.Empty()) return nullptr;
  e.parser->Execute(funcs_);
  return e.parser->Result();
}

[[gnu::always_inline]] inline bool TCallMan::IsTrue(const TExpr& e) {
  return !e.Empty() && e.parser->IsTrue(funcs_);
}

TCustomParam* TCallMan::Evaluate(const TExpr& e) { return Eval(e); }
bool TCallMan::IsTrueExpr(const TExpr& e) { return IsTrue(e); }

bool TCallMan::BlocksEvents(const TCommand& c) const {
  if (TCommandFamily* f = families_[size_t(c.Code())]) return f->BlocksEvents(c);
  return c.Code() == CMD_WAIT && c.HoldEvents;
}

void TCallMan::BeginWork(TCommand& c) {
  if (TCommandFamily* f = families_[size_t(c.Code())]) {
    f->Begin(*this, c);
  } else if (c.Code() == CMD_WAIT) {
    TCustomParam* t = Eval(c.Fields[fld::WAIT_TIME].expr);
    c.Remaining = t ? t->GetInt() : 0;
    c.FirstPass = 1;
    c.HoldEvents = c.Fields[fld::WAIT_HOLD].present && IsTrue(c.Fields[fld::WAIT_HOLD].expr);
  }
}

void TCallMan::SaveCommandState(const TCommand& c, TStream& s) const {
  if (TCommandFamily* f = families_[size_t(c.Code())]) return f->SaveState(const_cast<TCallMan&>(*this), c, s);
  if (c.Code() != CMD_WAIT) return;
  WriteStateTag(s, 100);
  WriteInt(s, c.Remaining);
  WriteInt(s, c.FirstPass);
  WriteBool(s, c.HoldEvents);
}

void TCallMan::LoadCommandState(TCommand& c, TStream& s, bool fromSave) {
  if (TCommandFamily* f = families_[size_t(c.Code())]) return f->LoadState(*this, c, s, fromSave);
  if (c.Code() != CMD_WAIT) return;
  int32_t v = ReadStateTag(s);
  c.Remaining = ReadInt(s);
  c.FirstPass = ReadInt(s);
  if (v >= 100) c.HoldEvents = ReadBool(s);
}

// Past the block of the command at pc: the first following command whose indent is not
// greater.
void TCallMan::SkipBlock(const TCommand& c, int32_t& pc) {
  const TPage* p = c.Page();
  int32_t i = pc + 1;
  while (i < p->Count() && p->At(i)->Indent > c.Indent) ++i;
  pc = i;
}

[[gnu::always_inline]] inline void TCallMan::Execute(TCommand& c, int32_t code, TPage*& next, int32_t& pc) {
  auto& f = c.Fields;
  switch (code) {
    case CMD_IF: {
      pc += 1;
      if (IsTrue(f[fld::COND].expr)) return;
      TPage* p = c.Page();
      int32_t i = pc;
      while (i < p->Count()) {
        TCommand* d = p->At(i);
        if (d->Indent > c.Indent) {
          ++i;
        } else if (d->Indent < c.Indent) {
          break;
        } else if (d->Code() == CMD_ELSE) {
          ++i;
          break;
        } else if (d->Code() == CMD_ELSEIF) {
          if (IsTrue(d->Fields[fld::COND].expr)) {
            ++i;
            break;
          }
          ++i;
        } else {
          break;
        }
      }
      pc = i;
      return;
    }
    case CMD_ELSEIF: case CMD_ELSE:  // reached from a taken branch
      SkipBlock(c, pc);
      return;
    case CMD_LABEL: case CMD_COMMENT:
      pc += 1;
      return;
    case CMD_JUMP:
      pc += 1;
      if (IsTrue(f[fld::JUMP_COND].expr)) {
        if (host_.PageExists(f[fld::JUMP_PAGE].str)) {
          next = GetPage(f[fld::JUMP_PAGE].str, true);
          pc = f[fld::JUMP_INDEX].num;
        } else {
          NoteMissingPage(f[fld::JUMP_PAGE].str, "jump");
        }
      }
      return;
    case CMD_CALL: {
      pc += 1;
      if (!IsTrue(f[fld::CALL_COND].expr)) return;
      if (!host_.PageExists(f[fld::CALL_PAGE].str)) {
        NoteMissingPage(f[fld::CALL_PAGE].str, "call");
        return;
      }
      if (StackFull()) return;  // the call is passed over: the page goes on after it
      TArrayString args;
      for (const TExpr& a : f[fld::CALL_ARGS].list)
        if (TCustomParam* r = Eval(a)) args.push_back(r->GetStr());
      auto e = std::make_unique<TStack>();
      e->PageName = c.Page()->Name;
      e->ReturnPC = pc;
      e->ReturnVar = f[fld::CALL_RESULT].str;
      e->Running = Running;
      e->Sender = Sender;
      e->Args = Args;
      int32_t keep = pc;
      TPage* p;
      try {
        p = GetPage(f[fld::CALL_PAGE].str, true);  // loaded before the entry is pushed
      } catch (...) {
        pc = keep;
        throw;
      }
      // Kind 0 gives a reference without target; a kind byte outside the value kinds gives none.
      if (p->Kind == PT_NONE) e->Result = std::make_unique<TParamVar>(&vars_);
      else if (p->Kind <= PT_STR) e->Result = NewParamOfKind(p->Kind);
      Push(std::move(e));
      Args = std::move(args);
      next = p;
      pc = f[fld::CALL_INDEX].num;
      return;
    }
    case CMD_EXIT:
      if (IsTrue(f[fld::COND].expr)) next = nullptr;
      else pc += 1;
      return;
    case CMD_WAIT: {
      TCustomParam* r = Eval(f[fld::WAIT_COND].expr);
      if (!r || r->GetBool()) {
        if (c.Remaining != 0) {
          if (c.FirstPass > 0) {
            c.FirstPass -= 1;
          } else {
            // Counted wide: a time near the ends of the integer range never wraps round.
            const int64_t left = int64_t(c.Remaining) - std::max<int32_t>(host_.ClockDelta(), 0);
            if (left <= 0) {
              pc += 1;
              return;
            }
            c.Remaining = int32_t(left);
          }
        }
        Running = false;
      } else {
        pc += 1;
      }
      return;
    }
    case CMD_CALC:
      pc += 1;
      Eval(f[fld::STMT].expr);
      return;
    case CMD_VARNEW:
      pc += 1;
      DeclareVariable(c);
      return;
    case CMD_VARDEL:
      pc += 1;
      if (!f[fld::NAME].str.empty())
        if (TParamCollectionItem* item = vars_.FindItem(f[fld::NAME].str)) vars_.FreeItem(item);
      return;
    case CMD_PCRESET:
      ResetPC(c, next, pc);
      return;
    case CMD_RESET:
      ResetTitle(c, next, pc);
      return;
    case CMD_WHILE:
      if (IsTrue(f[fld::WHILE_COND].expr)) pc += 1;
      else pc = f[fld::WHILE_EXIT].num;
      return;
    case CMD_WHILEINIT:
      pc += 1;
      Eval(f[fld::STMT].expr);
      return;
    case CMD_WHILELOOP:
      pc = f[fld::WHILELOOP_LOOP].num;
      Eval(f[fld::WHILELOOP_STMT].expr);
      return;
    case CMD_BREAK:
      if (IsTrue(f[fld::LOOPJUMP_COND].expr)) {
        if (f[fld::LOOPJUMP_TARGET].num >= 0) pc = f[fld::LOOPJUMP_TARGET].num;
        else next = nullptr;
      } else {
        pc += 1;
      }
      return;
    case CMD_CONTINUE:
      pc += 1;
      if (IsTrue(f[fld::LOOPJUMP_COND].expr)) {
        if (f[fld::LOOPJUMP_TARGET].num < 0) next = nullptr;
        else pc = f[fld::LOOPJUMP_TARGET].num;
      }
      return;
    case CMD_TERMINATE:  // the position stays
      host_.Terminate();
      return;
    case CMD_DOEVENT:  // yield for one frame step
      pc += 1;
      return;
    case CMD_GAMESAVE: {
      pc += 1;
      // The slot's value is taken before the title runs (the title may change it).
      TCustomParam* slot = Eval(f[fld::SAVE_SLOT].expr);
      const int32_t n = slot ? slot->GetInt() : 0;
      TCustomParam* title = Eval(f[fld::SAVE_TITLE].expr);
      host_.RequestSave(n, f[fld::SAVE_PAGE].str, f[fld::SAVE_INDEX].num, title ? title->GetStr() : std::string());
      return;
    }
    case CMD_GAMELOAD: {
      pc += 1;
      TCustomParam* slot = Eval(f[fld::LOAD_SLOT].expr);
      host_.RequestLoad(slot ? slot->GetInt() : 0);
      return;
    }
    default:
      if (TCommandFamily* f = families_[size_t(c.Code())]) {
        f->Execute(*this, c, next, pc);
        return;
      }
      break;
  }
  pc += 1;
  NoteOnce(std::string(c.Spec().name) + ": command not available yet");
}

void TCallMan::DeclareVariable(const TCommand& c) {
  const std::string& name = c.Fields[fld::VARNEW_NAME].str;
  const int32_t kind = c.Fields[fld::VARNEW_KIND].num;
  const int32_t scope = c.Fields[fld::VARNEW_SCOPE].num;
  if (name.empty()) throw EKest(kMsgNoVarName);
  // Kind and scope come from the page file: anything else creates nothing.
  if (kind < PT_INT || kind > PT_STR || scope < VS_GLOBAL || scope > VS_STATUS)
    throw EKestBadData(FormatMessage(param_msg::kBadVariable, name));
  TParamCollectionItem* item = vars_.FindDeclared(name, scope == VS_LOCAL);
  if (!item) {
    item = vars_.AddItem(kind);
    try {
      vars_.SetItemName(item, name);
    } catch (...) {
      vars_.FreeItem(item);  // a name the rules refuse leaves nothing behind
      throw;
    }
    if (scope == VS_AUTODESTROY || scope == VS_LOCAL) item->depth = StackCount();
    if (scope == VS_LOCAL) item->local = 1;
    if (scope == VS_STATUS) item->status = 1;
  } else if (item->status) {
    return;  // a status variable keeps its stored value
  }
  const TCustomParam* v = Eval(c.Fields[fld::VARNEW_INIT].expr);
  if (!v) return;
  TCustomParam* target = item->Value();
  switch (kind) {
    case PT_INT: target->SetInt(v->GetInt()); break;
    case PT_FLOAT: target->SetFloat(v->GetFloat()); break;
    case PT_BOOL: target->SetBool(v->GetBool()); break;
    default: target->SetStr(v->GetStr()); break;
  }
}

bool TCallMan::ResetTargetUsable(const std::string& page) {
  if (!host_.PageExists(page)) {
    Note(page + ": the page to restart at does not exist");
    return false;
  }
  try {
    GetPage(page, false);  // loaded (and kept) before anything changes
  } catch (const std::exception& ex) {
    Note(page + ": " + ex.what());
    return false;
  }
  return true;
}

void TCallMan::FinishAtOnce(TCommand& c) {
  // The interpreter's own commands have no work left when they are abandoned.
  if (TCommandFamily* f = families_[size_t(c.Code())]) f->FinishAtOnce(*this, c);
}

void TCallMan::ResetPC(const TCommand& c, TPage*& next, int32_t& pc) {
  const std::string& target = c.Fields[fld::RESET_PAGE].str;
  const int32_t index = c.Fields[fld::RESET_INDEX].num;
  const bool full = c.Fields[fld::RESET_FULL].num != 0;
  pc += 1;
  if (!ResetTargetUsable(target)) return;
  vars_.DeleteDepth(StackCount());
  if (full) {
    // Every suspended position goes; begun commands of the main script complete at once.
    for (int32_t i = StackCount() - 1; i >= 0; --i) {
      TStack& e = *stack_[size_t(i)];
      vars_.DeleteDepth(i);
      if (e.Sender || !e.Started) continue;
      try {
        TPage* p = GetPage(e.PageName, false);
        if (TCommand* cmd = p->At(e.ReturnPC)) {
          if (e.State) {
            e.State->SetPosition(0);
            LoadCommandState(*cmd, *e.State);
          }
          FinishAtOnce(*cmd);
        }
      } catch (const std::exception& ex) {
        Note(e.PageName + ": " + ex.what());  // a frame that cannot be finished is passed over
      }
    }
    next = Start(target);
    pc = index;
    if (queue_) queue_->Clear();
    return;
  }
  // The lowest frame of an event handler, or the running handler itself.
  int32_t pos = -1;
  for (int32_t i = 0; i < StackCount() && pos < 0; ++i)
    if (stack_[size_t(i)]->Sender) pos = i;
  if (pos < 0 && Sender && (!senders_ || senders_->Alive(Sender))) pos = StackCount();
  int32_t found = -1;
  for (int32_t i = pos - 1; i >= 0 && found < 0; --i)
    if (!stack_[size_t(i)]->Sender) found = i;
  if (found >= 0) {
    // The main script resumes at the target once the handlers return.
    vars_.DeleteDepth(found);
    TStack& e = *stack_[size_t(found)];
    e.PageName = target;
    e.ReturnPC = index;
    e.Started = false;
    e.ReturnVar.clear();
    e.Args.clear();
    e.State.reset();
  } else {
    next = GetPage(target, true);
    pc = index;
  }
  if (queue_) queue_->RemoveStarted();
}

void TCallMan::ResetTitle(const TCommand& c, TPage*& next, int32_t& pc) {
  const std::string& target = c.Fields[fld::RESET_PAGE].str;
  const int32_t index = c.Fields[fld::RESET_INDEX].num;
  pc += 1;
  if (!ResetTargetUsable(target)) return;
  if (ResetHooks.screens) ResetHooks.screens();
  vars_.ClearVars();
  if (ResetHooks.tables) ResetHooks.tables();
  if (ResetHooks.history) ResetHooks.history();
  next = Start(target);
  pc = index;
}

}  // namespace kest

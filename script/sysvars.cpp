/*
 * Implements the system variables: a constant table gives each identifier its name, kind,
 * writability and owner, and TParamSystem turns every value operation into reads and stores on the
 * state behind it. Public getters go through IntRead, FloatRead, BoolRead and StrRead, which first
 * forward @Result and @Temp to the value they stand for, then dispatch on the table's kind to a
 * raw Read and convert the result to the asked kind. Setters convert the other way and reach a
 * Store, which drops writes to read-only variables. Raw reads and stores serve collection fields
 * and the clock directly and otherwise call the subsystem's TSysVarBinding, throwing
 * ESysVarNotConnected when the needed member is empty; a thread-local depth counter bounds
 * forwarding chains.
 */
#include "script/sysvars.h"

#include "script/paramcoll.h"

namespace kest {

namespace {
using O = TSysVarOwner;
// Indexed by TSysVarId, so the row order must match the enum exactly; SysVarInfo and every kind or
// writable check read rows by identifier.
constexpr TSysVarInfo kTable[SV_COUNT] = {
    {"@Result", PT_NONE, true, O::Bound},
    {"@LClick", PT_BOOL, true, O::Bound},
    {"@RClick", PT_BOOL, true, O::Bound},
    {"@LPush", PT_BOOL, false, O::Bound},
    {"@RPush", PT_BOOL, false, O::Bound},
    {"@MouseX", PT_INT, true, O::Bound},
    {"@MouseY", PT_INT, true, O::Bound},
    {"@TextDelay", PT_INT, true, O::Variables},
    {"@HistoryCount", PT_INT, false, O::Bound},
    {"@ParamCount", PT_INT, false, O::Bound},
    {"@ParamStr", PT_STR, false, O::Bound},
    {"@Sender", PT_STR, false, O::Bound},
    {"@ScrWidth", PT_INT, false, O::Bound},
    {"@ScrHeight", PT_INT, false, O::Bound},
    {"@TickCount", PT_INT, false, O::Clock},
    {"@PCTickCount", PT_INT, false, O::Bound},
    {"@UpdateCount", PT_INT, false, O::Clock},
    {"@Year", PT_INT, false, O::Clock},
    {"@Month", PT_INT, false, O::Clock},
    {"@Day", PT_INT, false, O::Clock},
    {"@Week", PT_INT, false, O::Clock},
    {"@Hour", PT_INT, false, O::Clock},
    {"@Min", PT_INT, false, O::Clock},
    {"@Sec", PT_INT, false, O::Clock},
    {"@Fonts", PT_STR, false, O::Bound},
    {"@FixedFonts", PT_STR, false, O::Bound},
    {"@FullScr", PT_BOOL, true, O::Bound},
    {"@Cursor", PT_STR, true, O::Variables},
    {"@SelStr", PT_STR, true, O::Variables},
    {"@SelIndex", PT_INT, true, O::Variables},
    {"@Pi", PT_FLOAT, false, O::Variables},
    {"@CGDither", PT_BOOL, true, O::Bound},
    {"@1Hour", PT_FLOAT, false, O::Variables},
    {"@1Min", PT_FLOAT, false, O::Variables},
    {"@1Sec", PT_FLOAT, false, O::Variables},
    {"@KeyPush", PT_BOOL, false, O::Bound},
    {"@KeyClick", PT_BOOL, false, O::Bound},
    {"@DisplayModeCount", PT_INT, false, O::Bound},
    {"@DisplayModeIndex", PT_INT, true, O::Bound},
    {"@Title", PT_STR, false, O::Bound},
    {"@SoundON", PT_BOOL, true, O::Bound},
    {"@ActiveCompo", PT_STR, true, O::Bound},
    {"@KeyRepeat", PT_BOOL, false, O::Bound},
    {"@HistoryMaxCount", PT_INT, true, O::Bound},
    {"@Temp", PT_NONE, true, O::Variables},
    {"@MidiPort", PT_STR, true, O::Bound},
    {"@MidiPorts", PT_STR, false, O::Bound},
    {"@WheelDown", PT_BOOL, false, O::Bound},
    {"@WheelUp", PT_BOOL, false, O::Bound},
    {"@IsDebug", PT_BOOL, false, O::Variables},
    {"@StackCount", PT_INT, false, O::Bound},
};

constexpr int32_t kKeyTableSize = 258;  // 256 keys, wheel down, wheel up

// The three flag arrays indexed by key code, all reported with kKeyTableSize elements.
bool IsKeyTable(int32_t id) { return id == SV_KEYPUSH || id == SV_KEYCLICK || id == SV_KEYREPEAT; }
// The two string arrays, whose length comes from the binding's count member.
bool IsStrArray(int32_t id) { return id == SV_PARAMSTR || id == SV_MIDIPORTS; }

// Number of forwarded calls currently running on this thread; Forwarded stops resolving once it
// reaches 16.
thread_local int systemForwardDepth = 0;
// Scoped guard held around each forwarded call, so the depth falls again on return or when the
// call throws; copying is disabled so each guard pairs one increment with one decrement.
struct SystemForwardStep {
  SystemForwardStep() { ++systemForwardDepth; }
  ~SystemForwardStep() { --systemForwardDepth; }
  SystemForwardStep(const SystemForwardStep&) = delete;
  SystemForwardStep& operator=(const SystemForwardStep&) = delete;
};
}  // namespace

// Out-of-range identifiers throw the internal error instead of indexing past the table.
const TSysVarInfo& SysVarInfo(int32_t id) {
  if (id < 0 || id >= SV_COUNT) throw EKest(param_msg::kInternal);
  return kTable[id];
}

// ---- forwarding (@Result, @Temp)

TCustomParam* TParamSystem::Forwarded() const {
  // A chain of @Temp standing for @Temp (or for a reference leading back) is cut here.
  if (systemForwardDepth >= 16) return nullptr;
  // A missing resultValue member throws, while a binding that returns nullptr makes the caller
  // fall back to its default value.
  if (id_ == SV_RESULT) {
    const TSysVarBinding& b = Binding();
    if (!b.resultValue) NotConnected();
    return b.resultValue();
  }
  // Any other forwarding variable is @Temp: it stands for the item the collection's TempTarget
  // names, or for nothing when no such item exists.
  TParamCollectionItem* item = collection_->FindItem(collection_->TempTarget);
  return item ? item->Value() : nullptr;
}

// Having no binding registered at all for the identifier throws the internal error, not the
// not-connected one.
const TSysVarBinding& TParamSystem::Binding() const {
  const TSysVarBinding* b = collection_->SystemBinding(id_);
  if (!b) throw EKest(param_msg::kInternal);
  return *b;
}

// Carries the table name so logs can tell which variable was read before its subsystem registered
// it.
void TParamSystem::NotConnected() const { throw ESysVarNotConnected(SysVarInfo(id_).name); }

// Shared prologue for @Result and @Temp: resolve the target, return the given default when there
// is none (including when the depth limit is hit), otherwise run op with the depth guard held;
// other variables fall through to the code after it.
#define KEST_SYS_FORWARD(none, op)            \
  if (Forwards()) {                           \
    TCustomParam* v = Forwarded();            \
    if (!v) return none;                      \
    SystemForwardStep step;                   \
    return op;                                \
  }

int32_t TParamSystem::GetCount() const {
  KEST_SYS_FORWARD(1, v->GetCount());
  if (IsKeyTable(id_)) return kKeyTableSize;
  if (IsStrArray(id_)) {
    const TSysVarBinding& b = Binding();
    if (!b.count) NotConnected();
    // A negative count from the binding is reported as zero, so loops over the array run no times.
    const int32_t n = b.count();
    return n < 0 ? 0 : n;
  }
  return 1;
}

// Other variables have a fixed size, so resizing them does nothing.
void TParamSystem::SetCount(int32_t n) { KEST_SYS_FORWARD(void(), v->SetCount(n)); }

int32_t TParamSystem::GetKind() const {
  // GetKind does not use the forwarding macro: @Result takes the page's declared kind from
  // resultKind even when no result value exists.
  if (id_ == SV_RESULT) {
    const TSysVarBinding& b = Binding();
    if (!b.resultKind) NotConnected();
    return b.resultKind();
  }
  // @Temp reports PT_NONE when it stands for nothing.
  if (id_ == SV_TEMP) {
    TCustomParam* v = Forwarded();
    if (!v) return PT_NONE;
    SystemForwardStep step;
    return v->GetKind();
  }
  return SysVarInfo(id_).kind;
}

int32_t TParamSystem::GetDimCount() const {
  KEST_SYS_FORWARD(1, v->GetDimCount());
  return 1;
}

int32_t TParamSystem::GetDim(int32_t i) const {
  KEST_SYS_FORWARD(1, v->GetDim(i));
  // Only the first dimension holds the element count; e.g. @KeyPush gives 258 for i 0 and 1 for i
  // 1.
  return i == 0 ? GetCount() : 1;
}

std::vector<int32_t> TParamSystem::DimList() const {
  KEST_SYS_FORWARD(std::vector<int32_t>(), v->DimList());
  if (IsKeyTable(id_) || IsStrArray(id_)) {
    const int32_t n = GetCount();
    // Scalars give an empty list, and so does an array with no elements.
    if (n >= 1) return {n};
  }
  return {};
}

void TParamSystem::AssignData(const TCustomParam& o) { KEST_SYS_FORWARD(void(), v->AssignData(o)); }
void TParamSystem::SetDims(const std::vector<int32_t>& d) { KEST_SYS_FORWARD(void(), v->SetDims(d)); }
void TParamSystem::FillInt(int32_t n) {
  KEST_SYS_FORWARD(void(), v->FillInt(n));
  // A variable without its own storage has only the scalar to write, so filling is a single store.
  SetInt(n);
}
void TParamSystem::FillFloat(Float x) {
  KEST_SYS_FORWARD(void(), v->FillFloat(x));
  SetFloat(x);
}
void TParamSystem::FillBool(bool b) {
  KEST_SYS_FORWARD(void(), v->FillBool(b));
  SetBool(b);
}
void TParamSystem::FillStr(const std::string& s) {
  KEST_SYS_FORWARD(void(), v->FillStr(s));
  SetStr(s);
}
void TParamSystem::CopyData(const TCustomParam& o) {
  KEST_SYS_FORWARD(void(), v->CopyData(o));
  TCustomParam::CopyData(o);
}
// Other variables have no shape of their own, so only a forwarded target changes.
void TParamSystem::MakeScalar() { KEST_SYS_FORWARD(void(), v->MakeScalar()); }
int32_t TParamSystem::IndexOfStr(std::string_view text, bool caseSensitive, bool partial) const {
  KEST_SYS_FORWARD(-1, v->IndexOfStr(text, caseSensitive, partial));
  return TCustomParam::IndexOfStr(text, caseSensitive, partial);
}

// ---- raw reads in the variable's own kind

int32_t TParamSystem::ReadInt(int32_t) const {
  const TParamCollection& c = *collection_;
  // Collection fields and clock variables are answered here before the binding is consulted, so
  // they work without any subsystem registering them.
  switch (id_) {
    case SV_TEXTDELAY:
      return c.TextDelay;
    case SV_SELINDEX:
      return c.SelIndex;
    case SV_TICKCOUNT:
      if (!c.Clock()) NotConnected();
      return int32_t(c.Clock()->ClockTime);
    case SV_UPDATECOUNT:
      if (!c.Clock()) NotConnected();
      return c.Clock()->FrameCount;
    // All seven date and time fields read one TLocalDateTime from the collection's source; @Week
    // runs 1 for Sunday to 7 for Saturday.
    case SV_YEAR: case SV_MONTH: case SV_DAY: case SV_WEEK: case SV_HOUR: case SV_MIN: case SV_SEC: {
      if (!c.HasDateTimeSource()) NotConnected();
      const TLocalDateTime& d = c.Now();
      switch (id_) {
        case SV_YEAR: return d.year;
        case SV_MONTH: return d.month;
        case SV_DAY: return d.day;
        case SV_WEEK: return d.week;
        case SV_HOUR: return d.hour;
        case SV_MIN: return d.min;
        // Within the outer case the only identifier left here is SV_SEC.
        default: return d.sec;
      }
    }
    default:
      break;
  }
  // Every other integer variable needs a getInt binding; the index is ignored because no integer
  // variable is an array.
  const TSysVarBinding& b = Binding();
  if (!b.getInt) NotConnected();
  return b.getInt();
}

Float TParamSystem::ReadFloat(int32_t) const {
  // Only the four constants have kind PT_FLOAT, so any other identifier reaching here is an
  // internal error.
  switch (id_) {
    case SV_PI:
      return 3.14159265358979323846264338327950288L;
    case SV_1HOUR:
      // Fractions of a day: 1/24, 1/1440 and 1/86400 for an hour, a minute and a second.
      return 1.0L / 24;
    case SV_1MIN:
      return 1.0L / 1440;
    case SV_1SEC:
      return 1.0L / 86400;
    default:
      throw EKest(param_msg::kInternal);
  }
}

bool TParamSystem::ReadBool(int32_t i) const {
  // Answered before Binding, so @IsDebug reads false with no registration at all.
  if (id_ == SV_ISDEBUG) return false;
  const TSysVarBinding& b = Binding();
  if (IsKeyTable(id_)) {
    // boolAt is required before the range check, so an unbound key table throws even for the
    // scalar read with index -1.
    if (!b.boolAt) NotConnected();
    // The scalar read and indexes outside the table are false.
    if (i < 0 || i >= kKeyTableSize) return false;
    return b.boolAt(i);
  }
  if (!b.getBool) NotConnected();
  return b.getBool();
}

std::string TParamSystem::ReadStr(int32_t i) const {
  const TParamCollection& c = *collection_;
  switch (id_) {
    case SV_CURSOR:
      return c.Cursor;
    case SV_SELSTR:
      return c.SelStr;
    default:
      break;
  }
  const TSysVarBinding& b = Binding();
  if (IsStrArray(id_)) {
    // Both members are required before the range check, so an unbound list throws even for the
    // scalar read.
    if (!b.count || !b.strAt) NotConnected();
    // The scalar read and indexes outside the list are empty.
    if (i < 0 || i >= b.count()) return std::string();
    return b.strAt(i);
  }
  if (!b.getStr) NotConnected();
  return b.getStr();
}

// ---- stores in the variable's own kind (read-only variables ignore them)

void TParamSystem::StoreInt(int32_t v) {
  // The writable flag is checked first, so read-only variables ignore stores even when their
  // binding has a setter.
  if (!SysVarInfo(id_).writable) return;
  TParamCollection& c = *collection_;
  switch (id_) {
    case SV_TEXTDELAY:
      c.TextDelay = v;
      return;
    case SV_SELINDEX:
      c.SelIndex = v;
      return;
    default:
      break;
  }
  const TSysVarBinding& b = Binding();
  // An empty setInt makes the store a no-op, as the binding contract allows.
  if (b.setInt) b.setInt(v);
}

void TParamSystem::StoreBool(bool v) {
  if (!SysVarInfo(id_).writable) return;
  const TSysVarBinding& b = Binding();
  if (b.setBool) b.setBool(v);
}

void TParamSystem::StoreStr(const std::string& s) {
  if (!SysVarInfo(id_).writable) return;
  TParamCollection& c = *collection_;
  switch (id_) {
    case SV_CURSOR:
      c.Cursor = s;
      return;
    case SV_SELSTR:
      c.SelStr = s;
      return;
    default:
      break;
  }
  const TSysVarBinding& b = Binding();
  if (b.setStr) b.setStr(s);
}

// ---- the value operations, converting between the variable's kind and the asked one

int32_t TParamSystem::IntRead(bool scalar, int32_t i) const {
  KEST_SYS_FORWARD(0, scalar ? v->GetInt() : v->GetIntAt(i));
  // For the variable's own data the scalar read becomes index -1, which the raw reads treat as
  // outside every array.
  if (scalar) i = -1;
  // The kind comes from the table, not GetKind; the PT_NONE rows belong only to the forwarding
  // variables, which returned above, so the default is an internal error.
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return ReadInt(i);
    case PT_FLOAT:
      // The float constants are converted through FloatToInt, so the whole-day fractions such as
      // @1Hour read as integers through that conversion.
      return FloatToInt(ReadFloat(i));
    case PT_BOOL:
      return ReadBool(i) ? 1 : 0;
    case PT_STR:
      return TextToInt(ReadStr(i));
    default:
      throw EKest(param_msg::kInternal);
  }
}

Float TParamSystem::FloatRead(bool scalar, int32_t i) const {
  KEST_SYS_FORWARD(Float(0), scalar ? v->GetFloat() : v->GetFloatAt(i));
  if (scalar) i = -1;
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return Float(ReadInt(i));
    case PT_FLOAT:
      return ReadFloat(i);
    case PT_BOOL:
      return ReadBool(i) ? 1 : 0;
    case PT_STR:
      return TextToFloat(ReadStr(i));
    default:
      throw EKest(param_msg::kInternal);
  }
}

bool TParamSystem::BoolRead(bool scalar, int32_t i) const {
  KEST_SYS_FORWARD(false, scalar ? v->GetBool() : v->GetBoolAt(i));
  if (scalar) i = -1;
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return ReadInt(i) != 0;
    case PT_FLOAT:
      return ReadFloat(i) != 0;
    case PT_BOOL:
      return ReadBool(i);
    case PT_STR:
      return TextToBool(ReadStr(i));
    default:
      throw EKest(param_msg::kInternal);
  }
}

std::string TParamSystem::StrRead(bool scalar, int32_t i) const {
  KEST_SYS_FORWARD(std::string(), scalar ? v->GetStr() : v->GetStrAt(i));
  if (scalar) i = -1;
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return IntToText(ReadInt(i));
    case PT_FLOAT:
      return FloatToText(ReadFloat(i));
    case PT_BOOL:
      return BoolToText(ReadBool(i));
    case PT_STR:
      return ReadStr(i);
    default:
      throw EKest(param_msg::kInternal);
  }
}

void TParamSystem::SetInt(int32_t n) {
  KEST_SYS_FORWARD(void(), v->SetInt(n));
  // Converts into the table's kind before storing; e.g. SetInt(5) on the flag @SoundON stores
  // true, and on a string variable it stores the text of 5.
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return StoreInt(n);
    case PT_BOOL:
      return StoreBool(n != 0);
    case PT_STR:
      return StoreStr(IntToText(n));
    default:
      return;  // the float constants are read-only
  }
}

void TParamSystem::SetFloat(Float x) {
  KEST_SYS_FORWARD(void(), v->SetFloat(x));
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return StoreInt(FloatToInt(x));
    case PT_BOOL:
      return StoreBool(x != 0);
    case PT_STR:
      return StoreStr(FloatToText(x));
    default:
      return;
  }
}

void TParamSystem::SetBool(bool b) {
  KEST_SYS_FORWARD(void(), v->SetBool(b));
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      return StoreInt(b ? 1 : 0);
    case PT_BOOL:
      return StoreBool(b);
    case PT_STR:
      return StoreStr(BoolToText(b));
    default:
      return;
  }
}

void TParamSystem::SetStr(const std::string& s) {
  KEST_SYS_FORWARD(void(), v->SetStr(s));
  switch (SysVarInfo(id_).kind) {
    case PT_INT:
      // A text that does not parse leaves the variable unchanged; flag variables parse it as an
      // integer, so "1" stores true and "0" false.
      if (auto n = ParseInt(s)) StoreInt(*n);
      return;
    case PT_BOOL:
      if (auto n = ParseInt(s)) StoreBool(*n != 0);
      return;
    case PT_STR:
      return StoreStr(s);
    default:
      return;
  }
}

// Indexed stores of the non-forwarding variables go to the scalar (the arrays are
// read-only).
void TParamSystem::SetIntAt(int32_t i, int32_t n) {
  // The index is dropped: SetIntAt(3, 7) on @TextDelay stores 7 into the scalar.
  KEST_SYS_FORWARD(void(), v->SetIntAt(i, n));
  SetInt(n);
}
void TParamSystem::SetFloatAt(int32_t i, Float x) {
  KEST_SYS_FORWARD(void(), v->SetFloatAt(i, x));
  SetFloat(x);
}
void TParamSystem::SetBoolAt(int32_t i, bool b) {
  KEST_SYS_FORWARD(void(), v->SetBoolAt(i, b));
  SetBool(b);
}
void TParamSystem::SetStrAt(int32_t i, const std::string& s) {
  KEST_SYS_FORWARD(void(), v->SetStrAt(i, s));
  SetStr(s);
}

}  // namespace kest

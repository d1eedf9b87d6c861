/*
 * Implements the value kinds and references of the script's variables. TCustomParam keeps the
 * dimension list and answers everything through generic per-element accessors. TParamElements<T>
 * adds a vector of elements for each of the four kinds, with fast paths when both sides are the
 * same class. TParamVar holds no data: every call resolves its target item through the owning
 * collection and forwards to that item's value. A thread-local depth counter, raised for the span
 * of each forwarded call, cuts reference chains that loop back, so such a chain reads as having no
 * value.
 */
#include "script/params.h"

#include <algorithm>
#include <new>
#include <typeinfo>

#include "common/sjis.h"
#include "script/paramcoll.h"
#include "script/sysvars.h"

namespace kest {

void ThrowBadIndex() { throw EKest(param_msg::kBadIndex); }

// Only the first "%s" is replaced; a pattern without one comes back unchanged. For example, "bad
// %s" with "3,0" gives "bad 3,0".
std::string FormatMessage(const char* pattern, std::string_view arg) {
  std::string s(pattern);
  const size_t p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, arg);
  return s;
}

namespace {
// {2,3} gives "2,3"; an empty list gives an empty string.
std::string JoinDims(const std::vector<int32_t>& dims) {
  std::string s;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) s += ',';
    s += IntToText(dims[i]);
  }
  return s;
}

// Character-aware containment: `needle` must start on a character of `hay`.
bool ContainsText(std::string_view hay, std::string_view needle) {
  // An empty needle never matches. Stepping with NextChar instead of one byte at a time tries a
  // match only at offsets where a character of `hay` begins.
  if (needle.empty() || needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); i = NextChar(hay, i))
    if (hay.compare(i, needle.size(), needle) == 0) return true;
  return false;
}

bool TextMatches(std::string_view element, std::string_view text, bool caseSensitive,
                 bool partial) {
  // A case-insensitive partial match folds both sides before searching; an exact match compares
  // whole strings.
  if (partial) {
    if (caseSensitive) return ContainsText(element, text);
    return ContainsText(FoldCase(element), FoldCase(text));
  }
  return caseSensitive ? element == text : SameText(element, text);
}

// Forwarding from a reference to its target can chain (a reference to a reference, @Temp
// standing for a reference); a chain that loops back is cut here, where it reads as none.
thread_local int forwardDepth = 0;
// Once 32 forwards are nested, Value() answers null, and each forwarded call returns its "none"
// result.
constexpr int kMaxForwardDepth = 32;
}  // namespace

// ---- TCustomParam

int32_t TCustomParam::CheckedDimsProduct(const std::vector<int32_t>& dims) {
  // An empty list gives 1, a scalar. The product is checked after each multiply, so it never
  // passes kMaxArrayElements and cannot overflow. After the first bad size it stops multiplying.
  // For example, {0,5} throws with "0,5" in the message.
  int64_t product = 1;
  bool ok = dims.size() <= size_t(kMaxArrayDims);
  for (int32_t d : dims) {
    if (d <= 0) ok = false;
    if (ok) product *= d;
    if (product > kMaxArrayElements) ok = false;
  }
  if (!ok) throw EKest(FormatMessage(param_msg::kBadDims, JoinDims(dims)));
  return int32_t(product);
}

// Elements are resized before dims_ is stored, so a throw from the check or from SetCount leaves
// the old dims in place.
void TCustomParam::SetDims(const std::vector<int32_t>& dims) {
  const int32_t n = CheckedDimsProduct(dims);
  SetCount(n);
  dims_ = dims;
}

// The base class holds only dims, so assigning copies just the other value's dim list.
void TCustomParam::AssignData(const TCustomParam& other) { dims_ = other.DimList(); }

// Both values must have the same dynamic class, not merely the same kind.
void TCustomParam::CopyData(const TCustomParam& other) {
  if (typeid(*this) != typeid(other)) throw EKest(param_msg::kTypeMismatch);
  dims_ = other.dims_;
}

void TCustomParam::MakeScalar() {}

// Each element is read as a string through GetStrAt. The result is -1 when none matches.
int32_t TCustomParam::IndexOfStr(std::string_view text, bool caseSensitive, bool partial) const {
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (TextMatches(GetStrAt(i), text, caseSensitive, partial)) return i;
  return -1;
}

// The target is reshaped to the source's dims, then min(count, source count) elements are copied
// through the source's accessor for this value's kind. For example, a reference that reads as none
// has empty dims and count 0. The target becomes a one-element scalar, and no element is copied
// into it.
void TCustomParam::AssignConverted(const TCustomParam& source) {
  if (&source == this) return;
  SetDims(source.DimList());
  const int32_t n = std::min(GetCount(), source.GetCount());
  switch (GetKind()) {
    case PT_INT:
      for (int32_t i = 0; i < n; ++i) SetIntAt(i, source.GetIntAt(i));
      break;
    case PT_FLOAT:
      for (int32_t i = 0; i < n; ++i) SetFloatAt(i, source.GetFloatAt(i));
      break;
    case PT_BOOL:
      for (int32_t i = 0; i < n; ++i) SetBoolAt(i, source.GetBoolAt(i));
      break;
    case PT_STR:
      for (int32_t i = 0; i < n; ++i) SetStrAt(i, source.GetStrAt(i));
      break;
    default:
      break;
  }
}

// ---- kind classes

template <class T>
void TParamElements<T>::SetCount(int32_t n) {
  // Counts outside 1..kMaxArrayElements and allocation failure raise the same dims error, which
  // names the count.
  if (n < 1 || n > kMaxArrayElements)
    throw EKest(FormatMessage(param_msg::kBadDims, IntToText(n)));
  try {
    elems_.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    throw EKest(FormatMessage(param_msg::kBadDims, IntToText(n)));
  }
}

template <class T>
void TParamElements<T>::MakeScalar() {
  // An already-scalar value keeps its single element. Otherwise only the first element survives.
  if (dims_.empty()) return;
  dims_.clear();
  elems_.resize(1);
}

template <class T>
void TParamElements<T>::AssignData(const TCustomParam& other) {
  if (&other == this) return;
  // The check on holding elements and on the kind code comes before the static_cast, which relies
  // on it.
  if (other.HoldsElements() && other.GetKind() == T::kKind) {
    // The kind code names the class among the four.
    AssignSame(static_cast<const TParamElements<T>&>(other));
    return;
  }
  // Another class (a reference, a system variable): element by element.
  AssignConverted(other);
}

template <class T>
void TParamElements<T>::CopyData(const TCustomParam& other) {
  // The type check comes before the self check, so a mismatch always throws.
  if (typeid(*this) != typeid(other)) throw EKest(param_msg::kTypeMismatch);
  if (&other == this) return;
  const auto& same = static_cast<const TParamElements<T>&>(other);
  dims_ = same.dims_;
  elems_ = same.elems_;
}

template <class T>
int32_t TParamElements<T>::IndexOfStr(std::string_view text, bool caseSensitive,
                                      bool partial) const {
  // For strings, a case-insensitive search folds the search text once rather than once per
  // element. The case-sensitive modes go through TextMatches. Other kinds fall back to the base
  // search, which reads elements through GetStrAt.
  if constexpr (std::is_same_v<E, std::string>) {
    if (!partial && !caseSensitive) {
      for (size_t i = 0; i < elems_.size(); ++i)
        if (SameText(elems_[i], text)) return int32_t(i);
      return -1;
    }
    if (partial && !caseSensitive) {
      const std::string folded = FoldCase(text);
      for (size_t i = 0; i < elems_.size(); ++i)
        if (ContainsText(FoldCase(elems_[i]), folded)) return int32_t(i);
      return -1;
    }
    for (size_t i = 0; i < elems_.size(); ++i)
      if (TextMatches(elems_[i], text, caseSensitive, partial)) return int32_t(i);
    return -1;
  } else {
    return TCustomParam::IndexOfStr(text, caseSensitive, partial);
  }
}

// The four kinds are instantiated here, where the member definitions are visible.
template class TParamElements<TIntElement>;
template class TParamElements<TFloatElement>;
template class TParamElements<TFlagElement>;
template class TParamElements<TStrElement>;

// Unknown codes, PT_NONE included, give null. ReadValue turns that into a bad-data error.
std::unique_ptr<TCustomParam> NewParamOfKind(int32_t kind) {
  switch (kind) {
    case PT_INT:
      return std::make_unique<TParamInt>();
    case PT_FLOAT:
      return std::make_unique<TParamFloat>();
    case PT_BOOL:
      return std::make_unique<TParamFlag>();
    case PT_STR:
      return std::make_unique<TParamStr>();
    default:
      return nullptr;
  }
}

// A reference is stored as PT_NONE whatever its target's kind is, so saved data keeps the
// reference itself.
int32_t StoredKind(const TCustomParam& value) {
  return value.AsVar() ? int32_t(PT_NONE) : value.GetKind();
}

// ---- TParamVar

TParamCollectionItem* TParamVar::Target() const {
  // Null when the reference belongs to no collection; otherwise whatever Resolve gives for the
  // stored handle.
  return collection_ ? collection_->Resolve(target_) : nullptr;
}

void TParamVar::SetTarget(TParamCollectionItem* item) {
  // A null item stores a default handle.
  target_ = item ? item->Handle() : TItemHandle{};
}

namespace {
// Counts one step of forwarding for as long as it lives.
struct ForwardStep {
  // Raising and lowering the count in the constructor and destructor keeps the count right even
  // when the forwarded call throws.
  ForwardStep() { ++forwardDepth; }
  ~ForwardStep() { --forwardDepth; }
  ForwardStep(const ForwardStep&) = delete;
  ForwardStep& operator=(const ForwardStep&) = delete;
  static bool TooDeep() { return forwardDepth >= kMaxForwardDepth; }
};
}  // namespace

TCustomParam* TParamVar::Value() const {
  // The depth is checked before the target is resolved.
  if (ForwardStep::TooDeep()) return nullptr;
  TParamCollectionItem* item = Target();
  return item ? item->Value() : nullptr;
}

// Runs `op` on the target's value with the forwarding depth counted, or answers `none`.
#define KEST_FORWARD(none, op)              \
  do {                                      \
    TCustomParam* v = Value();              \
    if (!v) return none;                    \
    ForwardStep step;                       \
    return op;                              \
  } while (0)

// `v` is fetched before the ForwardStep exists, and the step lives while `op` runs. A nested
// reference's Value() therefore sees the raised depth. For example, in a loop where A targets B
// and B targets A, each hop raises the count until Value() answers null and GetCount returns 0.
int32_t TParamVar::GetCount() const { KEST_FORWARD(0, v->GetCount()); }
void TParamVar::SetCount(int32_t n) { KEST_FORWARD(void(), v->SetCount(n)); }
int32_t TParamVar::GetKind() const { KEST_FORWARD(int32_t(PT_NONE), v->GetKind()); }
// The scalar accessors use elementIndex_, so a reference reads and writes one element of its
// target's array.
bool TParamVar::GetBool() const { KEST_FORWARD(false, v->GetBoolAt(elementIndex_)); }
Float TParamVar::GetFloat() const { KEST_FORWARD(Float(0), v->GetFloatAt(elementIndex_)); }
int32_t TParamVar::GetInt() const { KEST_FORWARD(0, v->GetIntAt(elementIndex_)); }
std::string TParamVar::GetStr() const { KEST_FORWARD(std::string(), v->GetStrAt(elementIndex_)); }
void TParamVar::SetBool(bool b) { KEST_FORWARD(void(), v->SetBoolAt(elementIndex_, b)); }
void TParamVar::SetFloat(Float x) { KEST_FORWARD(void(), v->SetFloatAt(elementIndex_, x)); }
void TParamVar::SetInt(int32_t n) { KEST_FORWARD(void(), v->SetIntAt(elementIndex_, n)); }
void TParamVar::SetStr(const std::string& s) { KEST_FORWARD(void(), v->SetStrAt(elementIndex_, s)); }
int32_t TParamVar::GetIntAt(int32_t i) const { KEST_FORWARD(0, v->GetIntAt(i)); }
void TParamVar::SetIntAt(int32_t i, int32_t n) { KEST_FORWARD(void(), v->SetIntAt(i, n)); }
Float TParamVar::GetFloatAt(int32_t i) const { KEST_FORWARD(Float(0), v->GetFloatAt(i)); }
void TParamVar::SetFloatAt(int32_t i, Float x) { KEST_FORWARD(void(), v->SetFloatAt(i, x)); }
bool TParamVar::GetBoolAt(int32_t i) const { KEST_FORWARD(false, v->GetBoolAt(i)); }
void TParamVar::SetBoolAt(int32_t i, bool b) { KEST_FORWARD(void(), v->SetBoolAt(i, b)); }
std::string TParamVar::GetStrAt(int32_t i) const { KEST_FORWARD(std::string(), v->GetStrAt(i)); }
void TParamVar::SetStrAt(int32_t i, const std::string& s) { KEST_FORWARD(void(), v->SetStrAt(i, s)); }
int32_t TParamVar::GetDimCount() const { KEST_FORWARD(0, v->GetDimCount()); }
int32_t TParamVar::GetDim(int32_t i) const { KEST_FORWARD(0, v->GetDim(i)); }
// Assignment writes into the target's value, not into the reference.
void TParamVar::AssignData(const TCustomParam& o) { KEST_FORWARD(void(), v->AssignData(o)); }
void TParamVar::SetDims(const std::vector<int32_t>& d) { KEST_FORWARD(void(), v->SetDims(d)); }
void TParamVar::FillInt(int32_t n) { KEST_FORWARD(void(), v->FillInt(n)); }
void TParamVar::FillFloat(Float x) { KEST_FORWARD(void(), v->FillFloat(x)); }
void TParamVar::FillBool(bool b) { KEST_FORWARD(void(), v->FillBool(b)); }
void TParamVar::FillStr(const std::string& s) { KEST_FORWARD(void(), v->FillStr(s)); }
void TParamVar::CopyData(const TCustomParam& o) { KEST_FORWARD(void(), v->CopyData(o)); }
void TParamVar::MakeScalar() { KEST_FORWARD(void(), v->MakeScalar()); }
int32_t TParamVar::IndexOfStr(std::string_view text, bool caseSensitive, bool partial) const {
  KEST_FORWARD(-1, v->IndexOfStr(text, caseSensitive, partial));
}
// A reference that reads as none gives empty dims, the same list a scalar has.
std::vector<int32_t> TParamVar::DimList() const { KEST_FORWARD(std::vector<int32_t>(), v->DimList()); }

}  // namespace kest

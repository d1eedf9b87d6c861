/*
 * Registers the script's built-in functions for strings, arrays, arithmetic, dates and variables
 * with a TSysFuncMan. Each one is a lambda that reads its arguments from a TSysFuncCall and writes
 * c.result or, for out-parameters, the argument itself. Small readers convert an argument on
 * demand, and Fail throws EKest with a message pattern filled in with the function's name. Array
 * functions that reshape a variable first copy its elements into an Elements snapshot, so the
 * values survive the new shape even when source and destination are one variable.
 * RegisterBasicFunctions calls the five groups in turn.
 */
#include "script/basicfuncs.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/sjis.h"
#include "common/random.h"
#include "script/datetime.h"
#include "script/kana.h"
#include "script/numtext.h"
#include "script/paramcoll.h"
#include "script/params.h"
#include "script/parser.h"
#include "script/strfuncs.h"
#include "script/sysfuncs.h"

namespace kest {

namespace {

// "%s:変数が見つかりません" (variable not found)
constexpr const char* kNoArrayVar = "%s:\x95\xCF\x90\x94\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// "%s:日付が不正です" (invalid date)
constexpr const char* kBadDate = "%s:\x93\xFA\x95\x74\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7";
// "%s:時刻が不正です" (invalid time)
constexpr const char* kBadTime = "%s:\x8E\x9E\x8D\x8F\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7";
// "%s:引数が範囲外です" (argument out of range)
constexpr const char* kOutOfRange = "%s:\x88\xF8\x90\x94\x82\xAA\x94\xCD\x88\xCD\x8A\x4F\x82\xC5\x82\xB7";

const char* NameOf(const TSysFuncCall& c) { return SysFuncInfo(c.id)->name; }
// Being noreturn, Fail serves as a guard with no return after it; the pattern's %s receives the
// function's name.
[[noreturn]] void Fail(const TSysFuncCall& c, const char* pattern) { throw EKest(FormatMessage(pattern, NameOf(c))); }

// Arguments count from 0, so Has(c, 1) means at least two were passed.
bool Has(const TSysFuncCall& c, int32_t i) { return c.Count() > i; }
std::string Str(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetStr(); }
int32_t Int(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetInt(); }
Float Flt(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetFloat(); }
bool Flag(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetBool(); }
// Saturates rather than wraps: 3,000,000,000 becomes 2,147,483,647.
int32_t Clip32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// An argument that must be a reference bound to a variable (the array functions that
// change a variable's shape or copy whole variables).
TCustomParam& ArrayArg(const TSysFuncCall& c, int32_t i) {
  // This only confirms a variable reference with a target; the argument itself is returned, so
  // stores go through the reference.
  auto* ref = dynamic_cast<TParamVar*>(&c.Arg(i));
  if (!ref || !ref->Target()) Fail(c, kNoArrayVar);
  return c.Arg(i);
}

// The elements of a value read in a given kind, so they can be written back after the
// value itself changed shape (the source may be the destination).
struct Elements {
  int32_t kind;
  std::vector<int32_t> ints;
  std::vector<Float> floats;
  std::vector<uint8_t> flags;
  std::vector<std::string> strs;
  // Every element is read through the accessor of asKind, so the snapshot holds values already
  // converted to the kind they will be written in.
  Elements(const TCustomParam& v, int32_t asKind) : kind(asKind) {
    const int32_t n = v.GetCount();
    for (int32_t i = 0; i < n; ++i) {
      switch (kind) {
        case PT_INT: ints.push_back(v.GetIntAt(i)); break;
        case PT_FLOAT: floats.push_back(v.GetFloatAt(i)); break;
        case PT_BOOL: flags.push_back(v.GetBoolAt(i)); break;
        default: strs.push_back(v.GetStrAt(i)); break;
      }
    }
  }
  int32_t Count() const {
    switch (kind) {
      case PT_INT: return int32_t(ints.size());
      case PT_FLOAT: return int32_t(floats.size());
      case PT_BOOL: return int32_t(flags.size());
      default: return int32_t(strs.size());
    }
  }
  // Writes snapshot element k at index at of v; k must be below Count().
  void Put(TCustomParam& v, int32_t at, int32_t k) const {
    switch (kind) {
      case PT_INT: v.SetIntAt(at, ints[size_t(k)]); break;
      case PT_FLOAT: v.SetFloatAt(at, floats[size_t(k)]); break;
      case PT_BOOL: v.SetBoolAt(at, flags[size_t(k)] != 0); break;
      default: v.SetStrAt(at, strs[size_t(k)]); break;
    }
  }
};

// The element kind a value is copied through: its own kind (a reference without target
// answers 0: strings then, which changes nothing since its stores do nothing).
int32_t CopyKind(const TCustomParam& v) {
  const int32_t k = v.GetKind();
  return k >= PT_INT && k <= PT_STR ? k : PT_STR;
}

void RegisterStrings(TSysFuncMan& f) {
  using namespace strfn;
  f.Register(F_IntToStr, [](TSysFuncCall& c) {
    c.result.SetStr(Has(c, 1) ? IntToStr(Int(c, 0), Int(c, 1)) : IntToStr(Int(c, 0)));
  });
  f.Register(F_IntToHex, [](TSysFuncCall& c) { c.result.SetStr(IntToHex(Int(c, 0), Int(c, 1))); });
  // Length counts the string's bytes, clipped to the 32-bit range.
  f.Register(F_Length, [](TSysFuncCall& c) { c.result.SetInt(Clip32(int64_t(Str(c, 0).size()))); });
  f.Register(F_JLength, [](TSysFuncCall& c) { c.result.SetInt(JLength(Str(c, 0))); });
  f.Register(F_Copy, [](TSysFuncCall& c) {
    // Without a count, kToEnd takes the rest of the string.
    c.result.SetStr(Copy(Str(c, 0), Int(c, 1), Has(c, 2) ? Int(c, 2) : kToEnd));
  });
  f.Register(F_JCopy, [](TSysFuncCall& c) {
    c.result.SetStr(JCopy(Str(c, 0), Int(c, 1), Has(c, 2) ? Int(c, 2) : kToEnd));
  });
  f.Register(F_Delete, [](TSysFuncCall& c) {
    // Delete and JDelete set no result; the shortened string is stored back into argument 0.
    c.Arg(0).SetStr(Delete(Str(c, 0), Int(c, 1), Has(c, 2) ? Int(c, 2) : kToEnd));
  });
  f.Register(F_JDelete, [](TSysFuncCall& c) {
    c.Arg(0).SetStr(JDelete(Str(c, 0), Int(c, 1), Has(c, 2) ? Int(c, 2) : kToEnd));
  });
  // The combined string is stored back into argument 1, not argument 0.
  f.Register(F_Insert, [](TSysFuncCall& c) { c.Arg(1).SetStr(Insert(Str(c, 0), Str(c, 1), Int(c, 2))); });
  f.Register(F_JInsert, [](TSysFuncCall& c) { c.Arg(1).SetStr(JInsert(Str(c, 0), Str(c, 1), Int(c, 2))); });
  f.Register(F_CompareStr, [](TSysFuncCall& c) { c.result.SetInt(CompareStr(Str(c, 0), Str(c, 1))); });
  f.Register(F_CompareText, [](TSysFuncCall& c) { c.result.SetInt(kest::CompareText(Str(c, 0), Str(c, 1))); });
  f.Register(F_Pos, [](TSysFuncCall& c) { c.result.SetInt(Pos(Str(c, 0), Str(c, 1))); });
  f.Register(F_JPos, [](TSysFuncCall& c) { c.result.SetInt(JPos(Str(c, 0), Str(c, 1))); });
  f.Register(F_Trim, [](TSysFuncCall& c) { c.result.SetStr(Trim(Str(c, 0))); });
  f.Register(F_JTrim, [](TSysFuncCall& c) { c.result.SetStr(JTrim(Str(c, 0))); });
  f.Register(F_FixStr, [](TSysFuncCall& c) { c.result.SetStr(FixStr(Str(c, 0))); });
  f.Register(F_LowerCase, [](TSysFuncCall& c) { c.result.SetStr(FoldCase(Str(c, 0))); });
  f.Register(F_UpperCase, [](TSysFuncCall& c) { c.result.SetStr(kest::UpperCase(Str(c, 0))); });
  f.Register(F_ExtractFilePath, [](TSysFuncCall& c) { c.result.SetStr(ExtractFilePath(Str(c, 0))); });
  f.Register(F_ExtractFileName, [](TSysFuncCall& c) { c.result.SetStr(ExtractFileName(Str(c, 0))); });
  f.Register(F_ExtractFileExt, [](TSysFuncCall& c) { c.result.SetStr(ExtractFileExt(Str(c, 0))); });
  f.Register(F_IsPathDelimiter, [](TSysFuncCall& c) { c.result.SetBool(IsPathDelimiter(Str(c, 0), Int(c, 1))); });
  f.Register(F_AddBackSlash, [](TSysFuncCall& c) { c.result.SetStr(AddBackSlash(Str(c, 0))); });
  f.Register(F_ChangeFileExt, [](TSysFuncCall& c) { c.result.SetStr(ChangeFileExt(Str(c, 0), Str(c, 1))); });
  f.Register(F_IsDelimiter, [](TSysFuncCall& c) {
    c.result.SetBool(IsDelimiter(Str(c, 0), Str(c, 1), Int(c, 2)));
  });
  f.Register(F_StringOfChar, [](TSysFuncCall& c) { c.result.SetStr(StringOfChar(Str(c, 0), Int(c, 1))); });
  f.Register(F_StringReplace, [](TSysFuncCall& c) {
    c.result.SetStr(StringReplace(Str(c, 0), Str(c, 1), Str(c, 2), Has(c, 3) && Flag(c, 3), Has(c, 4) && Flag(c, 4)));
  });
  f.Register(F_HanToZen, [](TSysFuncCall& c) { c.result.SetStr(HanToZen(Str(c, 0))); });
  f.Register(F_ZenToHan, [](TSysFuncCall& c) { c.result.SetStr(ZenToHan(Str(c, 0))); });
  f.Register(F_AddDelimiter, [](TSysFuncCall& c) {
    const std::string s = Str(c, 1);
    // The delimiter (argument 0) is added only to a non-empty argument 1: "," with "a" gives "a,",
    // while "," with "" gives "".
    c.result.SetStr(s.empty() ? std::string() : s + Str(c, 0));
  });
  f.Register(F_StrToIntDef, [](TSysFuncCall& c) {
    const auto v = ParseInt(Str(c, 0));
    // The default, argument 1, is read only when parsing fails.
    c.result.SetInt(v ? *v : Int(c, 1));
  });
  f.Register(F_StrToFloatDef, [](TSysFuncCall& c) {
    const auto v = ParseFloat(Str(c, 0));
    c.result.SetFloat(v ? *v : Flt(c, 1));
  });
  // Only the low byte is kept: 321 (0x141) gives the byte 0x41.
  f.Register(F_Chr, [](TSysFuncCall& c) { c.result.SetStr(std::string(1, char(uint32_t(Int(c, 0)) & 0xFF))); });
  f.Register(F_Ord, [](TSysFuncCall& c) {
    const std::string s = Str(c, 0);
    // The first byte is read unsigned, so bytes above 127 give 128 to 255; an empty string gives
    // 0.
    c.result.SetInt(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
  });
}

void RegisterArrays(TSysFuncMan& f) {
  f.Register(F_GetArraySize, [](TSysFuncCall& c) {
    TCustomParam& a = ArrayArg(c, 0);
    if (!Has(c, 1)) {
      // Without a dimension index, the total element count is answered.
      c.result.SetInt(a.GetCount());
      return;
    }
    // Dimensions count from the last; an index beyond them (also one that wraps) answers 1.
    c.result.SetInt(a.GetDim(WrapSub(a.GetDimCount() - 1, Int(c, 1))));
  });
  f.Register(F_SetArray, [](TSysFuncCall& c) {
    TCustomParam& a = ArrayArg(c, 0);
    std::vector<int32_t> dims;
    // Each argument after the first is one dimension, in order; with only the variable given,
    // SetDims receives an empty list.
    for (int32_t i = 1; i < c.Count(); ++i) dims.push_back(Int(c, i));
    a.SetDims(dims);
  });
  f.Register(F_FillMem, [](TSysFuncCall& c) {
    TCustomParam& a = ArrayArg(c, 0);
    switch (a.GetKind()) {
      case PT_INT: a.FillInt(Int(c, 1)); break;
      case PT_FLOAT: a.FillFloat(Flt(c, 1)); break;
      case PT_BOOL: a.FillBool(Flag(c, 1)); break;
      case PT_STR: a.FillStr(Str(c, 1)); break;
      default: break;
    }
  });
  f.Register(F_CopyMem, [](TSysFuncCall& c) {
    TCustomParam& dst = ArrayArg(c, 0);
    TCustomParam& src = ArrayArg(c, 1);
    // ArrayArg has already confirmed a TParamVar with a target, and both the static cast and the
    // Target dereference rely on that check.
    auto* ref = static_cast<TParamVar*>(&src);
    dst.CopyData(*ref->Target()->Value());
  });
  f.Register(F_ArrayToString, [](TSysFuncCall& c) {
    const TCustomParam& a = c.Arg(0);
    // The delimiter defaults to CR LF, here and in StringToArray.
    const std::string delim = Has(c, 1) ? Str(c, 1) : std::string("\r\n");
    std::string r;
    const int32_t n = a.GetCount();
    for (int32_t i = 0; i < n; ++i) {
      if (i) r += delim;
      r += a.GetStrAt(i);
      // The length is checked after each piece, so joining stops as soon as the limit is passed,
      // and nothing is stored.
      if (int64_t(r.size()) > strfn::kMaxBuiltText) Fail(c, kOutOfRange);
    }
    c.result.SetStr(r);
  });
  f.Register(F_StringToArray, [](TSysFuncCall& c) {
    const std::vector<std::string> pieces =
        strfn::SplitPieces(Str(c, 0), Has(c, 2) ? Str(c, 2) : std::string("\r\n"));
    TCustomParam& a = c.Arg(1);
    if (pieces.empty()) {
      // The scalar empty string: a scalar store through a reference writes one element,
      // so the shape is dropped first.
      a.MakeScalar();
      a.SetStr("");
      return;
    }
    // The element count is capped at INT32_MAX.
    a.SetDims({int32_t(std::min<size_t>(pieces.size(), size_t(INT32_MAX)))});
    for (size_t i = 0; i < pieces.size(); ++i) a.SetStrAt(int32_t(i), pieces[i]);
  });
  f.Register(F_IndexOfStr, [](TSysFuncCall& c) {
    // Argument 2 defaults to true and argument 3 to false when they are not passed.
    c.result.SetInt(c.Arg(0).IndexOfStr(Str(c, 1), Has(c, 2) ? Flag(c, 2) : true, Has(c, 3) && Flag(c, 3)));
  });
  f.Register(F_SortStr, [](TSysFuncCall& c) {
    TCustomParam& a = c.Arg(0);
    std::vector<std::string> s;
    const int32_t n = a.GetCount();
    for (int32_t i = 0; i < n; ++i) s.push_back(a.GetStrAt(i));
    // stable_sort keeps strings that CompareText finds equal in their old order.
    std::stable_sort(s.begin(), s.end(), [](const std::string& x, const std::string& y) {
      return kest::CompareText(x, y) < 0;
    });
    // The sorted strings go back into the same indices; the shape is left as it was.
    for (int32_t i = 0; i < n; ++i) a.SetStrAt(i, s[size_t(i)]);
  });
  f.Register(F_AddArray, [](TSysFuncCall& c) {
    TCustomParam& a = c.Arg(0);
    const TCustomParam& v = c.Arg(1);
    const int32_t n = a.GetCount();
    // With a multi-dimensional array or value nothing changes, and the old count is answered.
    if (a.GetDimCount() > 1 || v.GetDimCount() > 1) {
      c.result.SetInt(n);
      return;
    }
    // The snapshot is taken before SetDims, so appending an array of 3 to itself copies the
    // original three and gives 6.
    const Elements e(v, CopyKind(a));
    const int64_t total = int64_t(n) + e.Count();
    a.SetDims({Clip32(total)});
    for (int32_t k = 0; k < e.Count(); ++k) e.Put(a, n + k, k);
    c.result.SetInt(Clip32(total));
  });
  f.Register(F_InsertArray, [](TSysFuncCall& c) {
    TCustomParam& a = c.Arg(0);
    const TCustomParam& v = c.Arg(2);
    const int32_t n = a.GetCount();
    if (a.GetDimCount() > 1 || v.GetDimCount() > 1) {
      c.result.SetInt(n);
      return;
    }
    // The index is clamped to 0..n: -5 inserts at the front, and n + 10 appends.
    const int32_t index = std::clamp(Int(c, 1), 0, n);
    const Elements e(v, CopyKind(a));
    const int32_t m = e.Count();
    a.SetDims({Clip32(int64_t(n) + m)});
    // This snapshot is taken after growing, so indices 0..n-1 still hold the original elements.
    const Elements old(a, CopyKind(a));
    // Example: with n = 3, index 1 and m = 2, elements 2 and 1 move to 4 and 3, and the new values
    // then fill 1 and 2.
    for (int32_t i = n - 1; i >= index; --i) old.Put(a, i + m, i);  // from the last one backwards
    for (int32_t k = 0; k < m; ++k) e.Put(a, index + k, k);
    c.result.SetInt(n + m);
  });
  f.Register(F_DeleteArray, [](TSysFuncCall& c) {
    TCustomParam& a = c.Arg(0);
    const int32_t n = a.GetCount();
    if (a.GetDimCount() > 1) {
      c.result.SetInt(n);
      return;
    }
    const int32_t index = std::clamp(Int(c, 1), 0, n - 1);
    // Both are clamped: with n = 5, index 3 and count 9, the count becomes 2.
    const int32_t count = std::clamp(Int(c, 2), 0, n - index);
    // Deleting every element is refused before anything moves, so the array stays whole.
    if (n - count < 1) throw EKest(FormatMessage(param_msg::kBadDims, "0"));
    const Elements old(a, CopyKind(a));
    // The tail moves down over the gap: with n = 5, index 1 and count 2, elements 3 and 4 go to 1
    // and 2, and SetDims then cuts the array to 3.
    for (int32_t i = index + count; i < n; ++i) old.Put(a, i - count, i);
    a.SetDims({n - count});
    c.result.SetInt(n - count);
  });
  f.Register(F_CopyArray, [](TSysFuncCall& c) {
    TCustomParam& dst = c.Arg(0);
    const TCustomParam& src = c.Arg(1);
    // Elements are read in the destination's kind, before the destination changes shape, so
    // copying a variable onto itself works.
    const Elements e(src, CopyKind(dst));
    std::vector<int32_t> dims;
    // The destination takes the source's whole shape, all dimensions included, and the elements
    // are then written flat in order.
    for (int32_t i = 0; i < src.GetDimCount(); ++i) dims.push_back(src.GetDim(i));
    dst.SetDims(dims);
    for (int32_t k = 0; k < e.Count(); ++k) e.Put(dst, k, k);
    c.result.SetBool(true);
  });
}

void RegisterArithmetic(TSysFuncMan& f) {
  f.Register(F_Not, [](TSysFuncCall& c) { c.result.SetBool(!Flag(c, 0)); });
  f.Register(F_Random, [](TSysFuncCall& c) { c.result.SetInt(RandomBelow(Int(c, 0))); });
  // Truncated toward zero; the low 32 bits of the 64-bit result; NaN and values beyond
  // 64 bits give 0 (the conversion rule of the variables).
  f.Register(F_Int, [](TSysFuncCall& c) { c.result.SetInt(TruncToInt32(Flt(c, 0), 0)); });
  f.Register(F_Float, [](TSysFuncCall& c) { c.result.SetFloat(Flt(c, 0)); });
  f.Register(F_Sin, [](TSysFuncCall& c) { c.result.SetFloat(std::sin(Flt(c, 0))); });
  f.Register(F_Cos, [](TSysFuncCall& c) { c.result.SetFloat(std::cos(Flt(c, 0))); });
  f.Register(F_Tan, [](TSysFuncCall& c) { c.result.SetFloat(std::tan(Flt(c, 0))); });
  // Outside -1..1 the arc sine and cosine have no value: the call fails like any other
  // invalid operation, and the expression stops.
  f.Register(F_ArcSin, [](TSysFuncCall& c) {
    const Float x = Flt(c, 0);
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(x >= -1 && x <= 1)) Fail(c, kOutOfRange);
    c.result.SetFloat(std::asin(x));
  });
  f.Register(F_ArcCos, [](TSysFuncCall& c) {
    const Float x = Flt(c, 0);
    if (!(x >= -1 && x <= 1)) Fail(c, kOutOfRange);
    c.result.SetFloat(std::acos(x));
  });
  f.Register(F_ArcTan, [](TSysFuncCall& c) { c.result.SetFloat(std::atan(Flt(c, 0))); });
  f.Register(F_ArcTan2, [](TSysFuncCall& c) { c.result.SetFloat(std::atan2(Flt(c, 0), Flt(c, 1))); });
  f.Register(F_Hypot, [](TSysFuncCall& c) { c.result.SetFloat(std::hypot(Flt(c, 0), Flt(c, 1))); });
  // Abs of the smallest integer is itself (32-bit negation wraps).
  f.Register(F_Abs, [](TSysFuncCall& c) {
    const int32_t n = Int(c, 0);
    c.result.SetInt(n < 0 ? WrapNeg(n) : n);
  });
  f.Register(F_Fabs, [](TSysFuncCall& c) { c.result.SetFloat(std::fabs(Flt(c, 0))); });
  f.Register(F_Min, [](TSysFuncCall& c) { c.result.SetInt(std::min(Int(c, 0), Int(c, 1))); });
  f.Register(F_Max, [](TSysFuncCall& c) { c.result.SetInt(std::max(Int(c, 0), Int(c, 1))); });
  f.Register(F_Fmin, [](TSysFuncCall& c) {
    const Float a = Flt(c, 0), b = Flt(c, 1);
    // With a NaN the comparison is false and b is answered: Fmin(NaN, 1) gives 1, but Fmin(1, NaN)
    // gives NaN. Fmax behaves the same way.
    c.result.SetFloat(a < b ? a : b);
  });
  f.Register(F_Fmax, [](TSysFuncCall& c) {
    const Float a = Flt(c, 0), b = Flt(c, 1);
    c.result.SetFloat(a > b ? a : b);
  });
}

TDateParts DateOf(const TSysFuncCall& c, int32_t i) {
  // A value DecodeDate cannot split becomes the invalid-date error; TimeOf does the same for
  // times.
  const auto p = DecodeDate(Flt(c, i));
  if (!p) Fail(c, kBadDate);
  return *p;
}
TTimeParts TimeOf(const TSysFuncCall& c, int32_t i) {
  const auto p = DecodeTime(Flt(c, i));
  if (!p) Fail(c, kBadTime);
  return *p;
}
int32_t WeekOf(const TSysFuncCall& c, int32_t i) {
  const auto w = DayOfWeek(Flt(c, i));
  // A failed weekday lookup is reported as an invalid date.
  if (!w) Fail(c, kBadDate);
  return *w;
}

void RegisterDates(TSysFuncMan& f) {
  f.Register(F_EncodeDate, [](TSysFuncCall& c) {
    const auto v = EncodeDate(Int(c, 0), Int(c, 1), Int(c, 2));
    if (!v) Fail(c, kBadDate);
    c.result.SetFloat(*v);
  });
  f.Register(F_EncodeTime, [](TSysFuncCall& c) {
    const auto v = EncodeTime(Int(c, 0), Int(c, 1), Int(c, 2));
    if (!v) Fail(c, kBadTime);
    c.result.SetFloat(*v);
  });
  f.Register(F_DecodeDate, [](TSysFuncCall& c) {
    const TDateParts p = DateOf(c, 0);
    // The parts go into arguments 1 to 3; c.result is not set.
    c.Arg(1).SetInt(p.Year);
    c.Arg(2).SetInt(p.Month);
    c.Arg(3).SetInt(p.Day);
  });
  f.Register(F_DecodeTime, [](TSysFuncCall& c) {
    const TTimeParts p = TimeOf(c, 0);
    c.Arg(1).SetInt(p.Hour);
    c.Arg(2).SetInt(p.Minute);
    c.Arg(3).SetInt(p.Second);
  });
  f.Register(F_GetYear, [](TSysFuncCall& c) { c.result.SetInt(DateOf(c, 0).Year); });
  f.Register(F_GetMonth, [](TSysFuncCall& c) { c.result.SetInt(DateOf(c, 0).Month); });
  f.Register(F_GetDay, [](TSysFuncCall& c) { c.result.SetInt(DateOf(c, 0).Day); });
  f.Register(F_GetHour, [](TSysFuncCall& c) { c.result.SetInt(TimeOf(c, 0).Hour); });
  f.Register(F_GetMin, [](TSysFuncCall& c) { c.result.SetInt(TimeOf(c, 0).Minute); });
  f.Register(F_GetSec, [](TSysFuncCall& c) { c.result.SetInt(TimeOf(c, 0).Second); });
  f.Register(F_GetWeek, [](TSysFuncCall& c) { c.result.SetInt(WeekOf(c, 0)); });
  f.Register(F_GetWeekStr, [](TSysFuncCall& c) {
    static const char* const names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // Indexing with WeekOf - 1 takes 1 for Sunday through 7 for Saturday; GetWeekJStr below uses
    // the same order.
    c.result.SetStr(names[WeekOf(c, 0) - 1]);
  });
  f.Register(F_GetWeekJStr, [](TSysFuncCall& c) {
    // 日 月 火 水 木 金 土
    static const char* const names[7] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85", "\x96\xD8", "\x8B\xE0", "\x93\x79"};
    c.result.SetStr(names[WeekOf(c, 0) - 1]);
  });
}

void RegisterVariables(TSysFuncMan& f) {
  // Only looks the name up; no value is read.
  f.Register(F_VarExists, [](TSysFuncCall& c) { c.result.SetBool(c.vars.FindItem(Str(c, 0)) != nullptr); });
  f.Register(F_AssignTemp, [](TSysFuncCall& c) {
    const std::string name = Str(c, 0);
    if (!c.vars.FindItem(name)) {
      c.result.SetBool(false);
      return;
    }
    // The name is remembered only when the variable exists; otherwise the answer is false and
    // TempTarget is left as it was.
    c.vars.TempTarget = name;
    c.result.SetBool(true);
  });
  // Answers the argument's kind number, which is 0 for a reference without a target.
  f.Register(F_GetVarType, [](TSysFuncCall& c) { c.result.SetInt(c.Arg(0).GetKind()); });
  f.Register(F_Calc, [](TSysFuncCall& c) {
    // The result is set to true only when RunText reports success; otherwise it is left untouched.
    if (RunText(c.funcs, Str(c, 0))) c.result.SetBool(true);
  });
  f.Register(F_PushVar, [](TSysFuncCall& c) {
    std::vector<std::string> names;
    // Every argument is taken as a name, and all of them go to PushVars in a single call.
    for (int32_t i = 0; i < c.Count(); ++i) names.push_back(Str(c, i));
    c.vars.PushVars(names);
    c.result.SetBool(true);
  });
  f.Register(F_PopVar, [](TSysFuncCall& c) {
    c.vars.PopVars();
    c.result.SetBool(true);
  });
}

}  // namespace

void RegisterBasicFunctions(TSysFuncMan& funcs) {
  RegisterStrings(funcs);
  RegisterArrays(funcs);
  RegisterArithmetic(funcs);
  RegisterDates(funcs);
  RegisterVariables(funcs);
}

}  // namespace kest

// The system functions: the fixed table of the 160 functions scripts call by identifier
// (names, argument counts, result kinds), and the dispatcher into which each subsystem
// registers the bodies of the functions it owns.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "script/params.h"

namespace kest {

class TParamCollection;
class TSysFuncMan;

inline constexpr int32_t kSysFuncCount = 160;

// The identifiers of the system functions: the rows of the function table (SysFuncInfo),
// whose names these are. Subsystems register their bodies under them.
enum TSysFuncId : int32_t {
  F_IntToStr = 0, F_IntToHex = 1, F_GetProp = 2, F_SetProp = 3, F_GetArraySize = 4, F_Length = 5,
  F_JLength = 6, F_Copy = 7, F_JCopy = 8, F_Delete = 9, F_JDelete = 10, F_Insert = 11, F_JInsert = 12,
  F_CompareStr = 13, F_CompareText = 14, F_Pos = 15, F_JPos = 16, F_Trim = 17, F_JTrim = 18, F_Exists = 19,
  F_Not = 20, F_SetArray = 21, F_FillMem = 22, F_CopyMem = 23, F_GetCheck = 24, F_SetCheck = 25, F_Random = 26,
  F_GetSaveCaption = 27, F_ArrayToString = 28, F_StringToArray = 29, F_IndexOfStr = 30, F_SortStr = 31,
  F_ListCompo = 32, F_ToClientX = 33, F_ToClientY = 34, F_ToScreenX = 35, F_ToScreenY = 36, F_Int = 37,
  F_Float = 38, F_Sin = 39, F_Cos = 40, F_Tan = 41, F_ArcSin = 42, F_ArcCos = 43, F_ArcTan = 44,
  F_ArcTan2 = 45, F_Hypot = 46, F_IndexOfMenu = 47, F_Abs = 48, F_Fabs = 49, F_VarExists = 50,
  F_EncodeDate = 51, F_EncodeTime = 52, F_DecodeDate = 53, F_DecodeTime = 54, F_GetYear = 55, F_GetMonth = 56,
  F_GetDay = 57, F_GetHour = 58, F_GetMin = 59, F_GetSec = 60, F_GetWeek = 61, F_GetWeekStr = 62,
  F_GetWeekJStr = 63, F_FixStr = 64, F_GetDisplayMode = 65, F_AddArray = 66, F_InsertArray = 67,
  F_DeleteArray = 68, F_InPrimary = 69, F_CopyArray = 70, F_FileExists = 71, F_LoadTextFile = 72,
  F_LowerCase = 73, F_UpperCase = 74, F_ExtractFilePath = 75, F_ExtractFileName = 76, F_ExtractFileExt = 77,
  F_IsPathDelimiter = 78, F_AddBackSlash = 79, F_ChangeFileExt = 80, F_IsDelimiter = 81, F_StringOfChar = 82,
  F_StringReplace = 83, F_AssignTemp = 84, F_HanToZen = 85, F_ZenToHan = 86, F_DBCreateTable = 87,
  F_DBSetActive = 88, F_DBAddField = 89, F_DBSetRecNo = 90, F_DBInsert = 91, F_DBDelete = 92, F_DBGetInt = 93,
  F_DBSetInt = 94, F_DBGetFloat = 95, F_DBSetFloat = 96, F_DBGetBool = 97, F_DBSetBool = 98, F_DBGetStr = 99,
  F_DBSetStr = 100, F_DBRecordCount = 101, F_DBFindFirst = 102, F_DBFindLast = 103, F_DBFindNext = 104,
  F_DBFindPrior = 105, F_DBLocate = 106, F_DBLoadTsvFile = 107, F_DBDirectGetInt = 108, F_DBDirectSetInt = 109,
  F_DBDirectGetFloat = 110, F_DBDirectSetFloat = 111, F_DBDirectGetBool = 112, F_DBDirectSetBool = 113,
  F_DBDirectGetStr = 114, F_DBDirectSetStr = 115, F_DBCopyTable = 116, F_DBDeleteTable = 117,
  F_DBInsertTable = 118, F_DBCopy = 119, F_DBClearTable = 120, F_DBSort = 121, F_DBGetActive = 122,
  F_DBGetRecNo = 123, F_DBClearRecord = 124, F_SetWallPaper = 125, F_Min = 126, F_Max = 127, F_Fmin = 128,
  F_Fmax = 129, F_GetVarType = 130, F_GetEnabled = 131, F_SetEnabled = 132, F_AddDelimiter = 133,
  F_ListSaveCaption = 134, F_OpenUrl = 135, F_Calc = 136, F_SaveScreen = 137, F_StrToIntDef = 138,
  F_StrToFloatDef = 139, F_GetVisible = 140, F_SetVisible = 141, F_GetHistoryCount = 142,
  F_GetHistoryMaxCount = 143, F_SetHistoryMaxCount = 144, F_GetGroupIndex = 145, F_GetSelected = 146,
  F_SetSelected = 147, F_SelectOpenFile = 148, F_SelectSaveFile = 149, F_SelectDirectory = 150,
  F_ExtractFile = 151, F_Chr = 152, F_Ord = 153, F_InCabinet = 154, F_PushVar = 155, F_PopVar = 156,
  F_DeleteStack = 157, F_CopyFile = 158,
  // Our own addition: the titles of the old editor had no way to make a request object.
  F_HttpNew = 159,
};
static_assert(F_HttpNew + 1 == kSysFuncCount);

struct TSysFuncInfo {
  const char* name;  // compared exactly
  int32_t minArgs;
  int32_t maxArgs;  // -1: no fixed limit (kMaxCallArgs)
  int32_t kind;     // result kind; PT_NONE for GetProp (the kind of the property)
};

// The most arguments one call of a function without a fixed maximum (SetArray, DBInsert,
// PushVar) takes: titles pass a few dozen, a table filled in one statement a few hundred.
inline constexpr int32_t kMaxCallArgs = 4096;
// Whether a call of f may pass n arguments.
inline bool ArgCountFits(const TSysFuncInfo& f, int32_t n) {
  return n >= f.minArgs && n <= (f.maxArgs < 0 ? kMaxCallArgs : f.maxArgs);
}

// The row of an identifier 0..159 (nullptr outside).
const TSysFuncInfo* SysFuncInfo(int32_t id);
// The identifier whose name equals the text exactly, or -1.
int32_t FindSysFunc(std::string_view name);

// Property numbers 0..164 and their value kinds: the object vocabulary of scripts.
inline constexpr int32_t kPropertyCount = 165;
struct TPropertyInfo {
  const char* name;  // PR_* constant
  int32_t kind;
};
const TPropertyInfo* PropertyInfo(int32_t index);

// One call of a system function.
struct TSysFuncCall {
  TSysFuncMan& funcs;
  TParamCollection& vars;
  int32_t id;
  // The temporary that receives the result, of the function's result kind.
  TCustomParam& result;
  // The arguments in call order: constants, or references to variables or elements.
  const std::vector<TCustomParam*>& args;
  int32_t Count() const { return int32_t(args.size()); }
  TCustomParam& Arg(int32_t i) const { return *args[size_t(i)]; }
};
using TSysFuncBody = std::function<void(TSysFuncCall&)>;

// A function whose owning subsystem has not registered its body. The evaluator treats it
// as any other error: the run stops (and TSysFuncMan::Unavailable is told first).
class ESysFuncNotAvailable : public EKest {
 public:
  ESysFuncNotAvailable(int32_t id, const std::string& message) : EKest(message), id_(id) {}
  int32_t Id() const { return id_; }

 private:
  int32_t id_;
};

// The dispatcher, and the environment an evaluation runs in: the variables, the
// registered bodies and the nesting depth of evaluations (a function may run another
// expression).
class TSysFuncMan {
 public:
  explicit TSysFuncMan(TParamCollection& vars) : vars_(vars) {}
  TSysFuncMan(const TSysFuncMan&) = delete;
  TSysFuncMan& operator=(const TSysFuncMan&) = delete;

  TParamCollection& Vars() const { return vars_; }
  void Register(int32_t id, TSysFuncBody body);
  void Unregister(int32_t id);
  bool Registered(int32_t id) const;

  // Runs the function. An identifier above 159 does nothing. The argument count is checked
  // against the table (name + " 引数の数が不正です"); a function without a body calls
  // Unavailable with the error's text and raises ESysFuncNotAvailable.
  void CallFunction(TCustomParam& result, int32_t id, const std::vector<TCustomParam*>& args);

  // Told of every call of a function without a body (its identifier and the message of the
  // error that stops the expression), so that the player can note it for the title's
  // author: the evaluator keeps errors to itself.
  std::function<void(int32_t id, const std::string& message)> Unavailable;

  // Nesting of evaluations (TKestParser::Execute inside a function body).
  static constexpr int kMaxNesting = 32;
  int Nesting() const { return nesting_; }

 private:
  friend class TKestParser;
  TParamCollection& vars_;
  TSysFuncBody bodies_[kSysFuncCount];
  int nesting_ = 0;
};

namespace script_msg {
// "構文エラー" (syntax error)
inline constexpr const char* kSyntax = "\x8D\x5C\x95\xB6\x83G\x83\x89\x81[";
// "配列の添え字が不正です" (array subscript invalid)
inline constexpr const char* kNoSubscript = "\x94z\x97\xF1\x82\xCC\x93Y\x82\xA6\x8E\x9A\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7";
// "\"%s\" 関数名がありません" ("%s": no such function name)
inline constexpr const char* kNoFunction = "\"%s\" \x8A\xD6\x90\x94\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// " 引数の数が不正です" (argument count invalid), after the function name
inline constexpr const char* kArgCount = " \x88\xF8\x90\x94\x82\xCC\x90\x94\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7";
// "\"%s\" 変数がありません" ("%s": variable does not exist)
inline constexpr const char* kNoVariable = "\"%s\" \x95\xCF\x90\x94\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// "添え字が不正です" (subscript invalid)
inline constexpr const char* kBadSubscripts = "\x93Y\x82\xA6\x8E\x9A\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7";
// "要素数を超えています" (exceeds the element count)
inline constexpr const char* kBeyondCount = "\x97v\x91\x66\x90\x94\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// "GetPropの引数が違います" (GetProp argument wrong)
inline constexpr const char* kGetPropArg = "GetProp\x82\xCC\x88\xF8\x90\x94\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7";
// "不正な式\r\n\r\n代入先:" (invalid expression / target:)
inline constexpr const char* kBadOperation = "\x95s\x90\xB3\x82\xC8\x8E\xAE\r\n\r\n\x91\xE3\x93\xFC\x90\xE6:";
// "演算タイプ:" (operation type:)
inline constexpr const char* kOperationType = "\x89\x89\x8EZ\x83^\x83\x43\x83v:";
// "0で除算しました" (division by zero)
inline constexpr const char* kDivByZero = "0\x82\xC5\x8F\x9C\x8EZ\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// "%s:この関数は使用できません" (%s: this function cannot be used)
inline constexpr const char* kNotAvailable = "%s:\x82\xB1\x82\xCC\x8A\xD6\x90\x94\x82\xCD\x8Eg\x97p\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";
// "式の入れ子が深すぎます" (expressions nested too deeply)
inline constexpr const char* kTooDeep = "\x8E\xAE\x82\xCC\x93\xFC\x82\xEA\x8Eq\x82\xAA\x90[\x82\xB7\x82\xAC\x82\xDC\x82\xB7";
// "文字列が長すぎます" (the text is too long): a joined or replaced text beyond kMaxBuiltText
inline constexpr const char* kTextTooLong = "\x95\xB6\x8E\x9A\x97\xF1\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7";
}  // namespace script_msg

}  // namespace kest

// Scenario pages: the page file (version, page kind, property masks, command records) and
// the command records of every type code, read into field lists that the interpreter and
// the page tools share.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "script/parser.h"

namespace kest {

class TStream;
class TPage;

inline constexpr int32_t kCommandCodes = 61;

// The type codes of the commands: the rows of the command table (CommandSpec), whose names
// these are.
enum TCommandCode : int32_t {
  CMD_IF, CMD_ELSEIF, CMD_ELSE, CMD_LABEL, CMD_JUMP, CMD_CALL, CMD_EXIT, CMD_WAIT,                          // 0-7
  CMD_BOXNEW, CMD_IMGNEW, CMD_MESNEW, CMD_TIMER, CMD_MOVIE, CMD_FLIP, CMD_CALC, CMD_VARNEW,                // 8-15
  CMD_VARDEL, CMD_GETPROP, CMD_SETPROP, CMD_OBJDEL, CMD_TEXTINS, CMD_MOVIESTOP, CMD_CLRHIST, CMD_CINEMA,   // 16-23
  CMD_CAPTION, CMD_MENU, CMD_MENUCLOSE, CMD_COMMENT, CMD_TEXTCLR, CMD_CALLHIST, CMD_BTNNEW, CMD_WHILE,     // 24-31
  CMD_WHILEINIT, CMD_WHILELOOP, CMD_BREAK, CMD_CONTINUE, CMD_PARTICLENEW, CMD_FIRENEW, CMD_GAMESAVE,      // 32-38
  CMD_GAMELOAD, CMD_PCRESET, CMD_RESET, CMD_SOUND, CMD_EDITNEW, CMD_MEMONEW, CMD_TERMINATE, CMD_DOEVENT,  // 39-46
  CMD_CLRREAD, CMD_MAPIMGNEW, CMD_WAVENEW, CMD_TILENEW, CMD_SLIDERNEW, CMD_SCROLLBARNEW, CMD_GAUGENEW,     // 47-53
  CMD_CGCAPTION, CMD_MEDIAPLAY, CMD_PREVMENUNEW, CMD_PROPMOTION, CMD_ENTRYHIST, CMD_CABINETSAVE,          // 54-59
  CMD_CABINETLOAD,                                                                                        // 60
};
static_assert(CMD_CABINETLOAD + 1 == kCommandCodes);

// Where the interpreter and the command families find the fields of a record: positions in
// the field list of the command's table row.
namespace fld {
enum : size_t { COND = 0 };                                           // If, Elseif, Exit
enum : size_t { STMT = 0 };                                           // Calc, WhileInit
enum : size_t { NAME = 0 };                                           // Label, VarDel, MenuClose
enum : size_t { JUMP_PAGE, JUMP_INDEX, JUMP_COND };                   // Jump
enum : size_t { CALL_PAGE, CALL_INDEX, CALL_RESULT, CALL_COND, CALL_ARGS };
enum : size_t { WAIT_COND, WAIT_TIME, WAIT_HOLD };
enum : size_t { VARNEW_NAME, VARNEW_KIND, VARNEW_INIT, VARNEW_SCOPE };
enum : size_t { RESET_PAGE, RESET_INDEX, RESET_FULL };                // PCReset, Reset
enum : size_t { WHILE_COND, WHILE_EXIT };
enum : size_t { SAVE_SLOT, SAVE_PAGE, SAVE_INDEX, SAVE_TITLE };       // GameSave
enum : size_t { LOAD_SLOT = 0 };                                      // GameLoad
enum : size_t { WHILELOOP_STMT, WHILELOOP_LOOP };
enum : size_t { LOOPJUMP_COND, LOOPJUMP_TARGET };                     // Break, Continue
enum : size_t { PROP_OBJECT, PROP_PROP, PROP_VALUE, PROP_VAR = PROP_VALUE };  // GetProp (var), SetProp, ObjDel
enum : size_t { CABINET_PROPS, CABINET_MODE, CABINET_LIST };          // CabinetSave, CabinetLoad
enum : size_t { MOTION_NAME, MOTION_TARGET, MOTION_PROP, MOTION_VALUE, MOTION_TIME, MOTION_CURVE, MOTION_PAUSED };
enum : size_t {
  FLIP_KIND, FLIP_TIME, FLIP_ARG, FLIP_CARRY, FLIP_LIST, FLIP_SCRAPBACK, FLIP_PARAM0, FLIP_PARAM1, FLIP_TEXT,
  FLIP_HOLD
};
}  // namespace fld
inline constexpr int32_t kMaskSize = 21;
inline constexpr int32_t kMaskTable = kCommandCodes * kMaskSize;  // 1281
inline constexpr int32_t kPageVersionMin = 103;
inline constexpr int32_t kPageVersionMax = 115;

// "不正なコマンド" (invalid command)
inline constexpr const char* kMsgBadCommand = "\x95\x73\x90\xB3\x82\xC8\x83\x52\x83\x7D\x83\x93\x83\x68";
// "ページが大きすぎます" (the page is too large)
inline constexpr const char* kMsgPageTooLarge =
    "\x83\x79\x81\x5B\x83\x57\x82\xAA\x91\xE5\x82\xAB\x82\xB7\x82\xAC\x82\xDC\x82\xB7";
// What the commands and expressions of one page may take in memory while it loads, counted
// with estimates of what each takes: a few bytes of a page can make a few hundred bytes of
// memory (an empty expression is four bytes), so the bytes alone do not bound the memory.
inline constexpr int64_t kPageLoadBudget = int64_t(64) << 20;
// "リビルドしてください" (please rebuild)
inline constexpr const char* kMsgRebuild =
    "\x83\x8A\x83\x72\x83\x8B\x83\x68\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
// "警告" (warning)
inline constexpr const char* kMsgWarning = "\x8C\x78\x8D\x90";

// Kinds of the fields a record holds after the common header.
enum class TFieldKind : uint8_t {
  Str,    // string
  Int,    // int32
  Byte,   // byte
  Expr,   // one compiled expression
  List,   // int32 count, then that many expressions
  Text,   // int32 size, then that many bytes
  Props,  // one expression per property whose bit is set in the page's mask for the code
};

struct TFieldSpec {
  TFieldKind kind;
  int32_t minVersion;  // the field is present when the page version is at least this
  const char* name;    // for listings
};

struct TCommandSpec {
  const char* name;  // the class name without its "TCom" prefix
  std::vector<TFieldSpec> fields;
};
// The record layout of a type code 0..60 (nullptr outside).
const TCommandSpec* CommandSpec(int32_t code);
// The code of a class name (without "TCom", compared without case), or -1.
int32_t FindCommandCode(const std::string& name);

// One compiled expression: the bytes as stored and the records loaded from them.
struct TExpr {
  std::vector<uint8_t> bytes;
  std::shared_ptr<TKestParser> parser;
  bool Empty() const { return !parser || parser->Records().empty(); }
};
// Reads one expression block; untrusted.
TExpr ReadExpr(TStream& s);
// Compiles a run-time text into an expression block (raises the compiler's errors).
TExpr CompileExpr(const std::string& text);

struct TField {
  TFieldKind kind = TFieldKind::Int;
  bool present = true;  // false: gated off by the page version
  std::string str;      // Str and Text
  int32_t num = 0;      // Int and Byte
  TExpr expr;
  std::vector<TExpr> list;  // List
  std::vector<std::pair<int32_t, TExpr>> props;  // Props: property index ascending
};

// What a command with a lasting execution (a screen flip) keeps between its passes; each
// command family keeps its own kind of state here.
class TCommandState {
 public:
  virtual ~TCommandState() = default;
};

class TCommand {
 public:
  TCommand(TPage* page, uint8_t codeByte);
  virtual ~TCommand() = default;
  TPage* Page() const { return page_; }
  int32_t Code() const { return codeByte_ & 0x7F; }
  uint8_t CodeByte() const { return codeByte_; }
  const TCommandSpec& Spec() const { return *CommandSpec(Code()); }

  int32_t Indent = 0;
  uint8_t SkipByte = 0;
  uint8_t ChainByte = 0;
  int32_t Line = 0;
  std::vector<TField> Fields;

  // The chain flag: else, the loop bookkeeping commands always chain; a yield and the
  // game save and load never do.
  bool Chain() const {
    switch (Code()) {
      case CMD_ELSE: case CMD_WHILEINIT: case CMD_WHILELOOP: return true;
      case CMD_GAMESAVE: case CMD_GAMELOAD: case CMD_DOEVENT: return false;
      default: return ChainByte != 0;
    }
  }
  // Comments are always skipped.
  bool Skipped() const { return Code() == CMD_COMMENT || SkipByte != 0; }
  void SetSkipped(bool on) { SkipByte = on ? 1 : 0; }
  bool MatchesLabel(const std::string& name) const;

  // With a budget, each expression read is charged to it (EKestBadData(kMsgPageTooLarge)
  // once it is spent).
  void ReadRecord(TStream& s, int32_t version, const uint8_t* masks, int64_t* budget = nullptr);
  void WriteRecord(TStream& s) const;

  // The interpreter's summary of the command, made when it loads the page (the commands of
  // a loaded page do not change): whether the command needs the general pass of the
  // command loop (it begins, waits, is skipped or belongs to a family), and its chain flag.
  // A command not summarised takes the general pass.
  enum : uint8_t { kLoopGeneral = 1, kLoopChains = 2 };
  uint8_t LoopBits = kLoopGeneral;

  // Per-execution state of the commands that keep some (a wait). Set by the interpreter.
  int32_t Remaining = 0;
  int32_t FirstPass = 0;
  bool HoldEvents = false;
  // The state of the command families that keep more (made on first use by the family).
  std::unique_ptr<TCommandState> State;

 private:
  TPage* page_;
  uint8_t codeByte_;
};

// The bit of property `prop` in a mask.
inline bool MaskBit(const uint8_t* mask, int32_t prop) {
  return prop >= 0 && prop < 165 && (mask[prop >> 3] >> (prop & 7)) & 1;
}

class TPage {
 public:
  explicit TPage(std::string name = std::string()) : Name(std::move(name)) {}
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  std::string Name;
  int32_t Version = 104;
  uint8_t Kind = 0;
  uint8_t Masks[kMaskTable] = {};
  // The mask block as stored: record count, record size and the records.
  int32_t MaskCount = 0;
  int32_t MaskRecSize = 0;
  std::vector<uint8_t> MaskBlock;
  std::vector<std::unique_ptr<TCommand>> Commands;

  int32_t Count() const { return int32_t(Commands.size()); }
  TCommand* At(int32_t i) const { return i >= 0 && i < Count() ? Commands[size_t(i)].get() : nullptr; }
  int32_t FindLabel(const std::string& name) const;
  int32_t IndexOf(const TCommand* c) const;

  // Reads a whole page file. A version above the readable range leaves the page empty
  // and answers TooNew; one below answers TooOld (the caller asks for a rebuild). Damaged
  // data raises EKestBadData (an unknown type code raises "不正なコマンド").
  enum class TLoadResult { Loaded, TooNew, TooOld };
  TLoadResult LoadFromStream(TStream& s);
  // Writes the page file: the mask block as kept, then every command.
  void SaveToStream(TStream& s) const;
  // Sets the mask block to the canonical form of Masks: 61 records of 21 bytes.
  void SetCanonicalMasks();
  // Fills Masks from the mask block by the copy rules.
  void ApplyMaskBlock();
};

}  // namespace kest

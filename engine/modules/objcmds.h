// The object commands: every creation command (box, image, tile, button, label, message
// window, menu, sound, timer ... and the holders) through one path, the property commands
// (get, set, delete, property motion), the menu-close command and the holders that park
// objects of the back screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cmdfamily.h"

namespace kest {

class TKestBaseList;
class TKestObject;
class TCustomParam;

// What a creation command does besides writing its properties.
struct TCreationKind {
  int32_t Kind = 0;  // the kind code the command creates (LT_*)
  // Before the properties: expressions the object keeps for itself (KeepCreationExpr).
  std::vector<int32_t> Kept;
  // Properties the command writes even when its record carries no expression for them,
  // as if an expression yielded nothing (the creation default): the kind's own initial
  // value is not what a created object is promised.
  std::vector<int32_t> Supplied;
  // After the properties and CreationFinished: the play state asked for.
  enum class TAfter : uint8_t { None, Open, PlayWhenDelay } After = TAfter::None;
};
// The creation of a type code, or nullptr when the code creates nothing.
const TCreationKind* CreationKindOf(int32_t code);

// Writes one creation property: `value` nullptr means the expression yielded nothing and
// the creation default is written. Names are taken only when not empty, the parent is
// resolved with FindContainer (the active screen when it resolves to nothing), font styles
// keep their low four bits, and the properties a creation never writes are passed over.
void ApplyCreationProperty(TKestBaseList& owner, TKestObject& object, int32_t id, const TCustomParam* value);

// The holders (codes 59 and 60): whether a name moves, given the list texts and the mode.
bool HolderMoves(const std::string& name, const std::vector<std::string>& list, bool inverse);
// Moves the back screen's children that pass the test into the holder called `name` (made
// on screen 0 when there is none); an empty holder goes again.
void SaveToHolder(TKestBaseList& owner, const std::string& name, const std::vector<std::string>& list, bool inverse);
// Moves the holder's children that pass the test back onto the back screen; an emptied
// holder goes.
void LoadFromHolder(TKestBaseList& owner, const std::string& name, const std::vector<std::string>& list,
                    bool inverse);

// The menu-close command (code 26): the named object, when there is one, closes with its
// animation (play state 3).
void CloseMenu(TKestBaseList& owner, const std::string& name);

class TObjectCommands : public TCommandFamily {
 public:
  void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) override;

 private:
  void Create(TCallMan& cm, TCommand& c, const TCreationKind& kind);
  void Holder(TCallMan& cm, TCommand& c);
  void Property(TCallMan& cm, TCommand& c);
  void PropMotion(TCallMan& cm, TCommand& c);
};

}  // namespace kest

// The system functions of page objects: properties by number, existence, the object list,
// coordinates, where a control stands (active screen, holder) and the item operations.
#pragma once

namespace kest {

class TSysFuncMan;
class TKestBaseList;

// Registers GetProp, SetProp, Exists, ListCompo, ToClientX/Y, ToScreenX/Y, InPrimary,
// InCabinet and the item functions (Get/SetEnabled, Get/SetVisible, GetGroupIndex,
// Get/SetSelected) over the owner list's objects. The list outlives the registration.
void RegisterObjectFunctions(TSysFuncMan& funcs, TKestBaseList& list);

}  // namespace kest

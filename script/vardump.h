// The variables of a run as text, one line per value, for tools and end-to-end tests.
#pragma once
#include <string>

#include "script/paramcoll.h"

namespace kest {

// Every variable of the title (system variables, the evaluator's temporaries "____..." and
// internal names starting with byte 0x01 left out) as UTF-8 lines
//   name<TAB>kind<TAB>value
// sorted by name without case (then by the exact bytes, then by age). kind is the value
// kind 1..4, or 0 for a reference. Values: integers in decimal, floats in the system's
// own text form, flags TRUE/FALSE, texts as they are; references give their target's name
// (with "[i]" when they stand for element i), "" without a target. An array gives one
// line per element, named "name[i]" (several dimensions: "name[i,j]", the last subscript
// varying fastest). In names and values a backslash is written "\\", tab, line feed and
// carriage return "\t", "\n", "\r", other control bytes and bytes that are not Shift-JIS
// text "\xHH".
std::string DumpVariables(const TParamCollection& vars);

}  // namespace kest

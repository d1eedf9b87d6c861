// What scripts see of the message history: GetHistoryCount, GetHistoryMaxCount,
// SetHistoryMaxCount, @HistoryCount and @HistoryMaxCount (the default format), and the
// default format's settings that variable records of older saves carry.
#pragma once

namespace kest {

class TSysFuncMan;
class TKestHistoryFormatManager;

// Registers the functions and binds the variables of the history to `formats`, which must
// outlive the variables and functions.
void RegisterHistoryFunctions(TSysFuncMan& funcs, TKestHistoryFormatManager& formats);

}  // namespace kest

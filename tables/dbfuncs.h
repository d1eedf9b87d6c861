// The DB system functions (identifiers 87 .. 124): scripts create tables, add fields and
// records, move through them, find, sort, copy and load them from the title's files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kest {

class TDBManager;
class TStream;
class TSysFuncMan;

// The title's files as the table functions reach them.
struct TDBFileAccess {
  // Whether the file exists; it may first ask for the disc that holds it.
  std::function<bool(const std::string&)> exists;
  // The whole file into the stream; raises when it cannot be read.
  std::function<void(TStream&, const std::string&)> read;
};

// Registers the 38 functions on the manager, which must outlive the registration.
void RegisterTableFunctions(TSysFuncMan& funcs, TDBManager& tables, TDBFileAccess files);

}  // namespace kest

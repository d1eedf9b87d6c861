#pragma once
// The save code: the status record now; the game saves build on it.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "vfs/streams.h"

namespace kest {

class TProject;
class TParamCollection;
class TKestReadList;
class TZarnCollection;
class TDBManager;
class TKestBaseList;
class TKestHistoryFormatManager;
class TCallMan;

class TGameSaves {
 public:
  // Any component may be missing (a title without pictures, a test): the status record is
  // then not written, and the parts after the variables are not read.
  struct TParts {
    TParamCollection* vars = nullptr;
    TKestReadList* reads = nullptr;
    TZarnCollection* images = nullptr;
    TDBManager* tables = nullptr;
    // The game's own state besides the variables and tables.
    TKestBaseList* objects = nullptr;
    TKestHistoryFormatManager* histories = nullptr;
    std::function<TCallMan*()> interpreter;  // the running interpreter, or none
  };
  TGameSaves(TProject& project, TParts parts) : project_(project), parts_(parts) {}

  // Whether every part of the status record exists.
  bool HasStatus() const { return parts_.vars && parts_.reads && parts_.images && parts_.tables; }
  // The status entry: tag, status variables, read list, image mode, persistent tables.
  std::vector<uint8_t> StatusBytes() const;
  // Writes the status record into the save file when the title keeps it and the save
  // file's folder exists. A failure is noted, never fatal. Answers whether it was written.
  bool SaveStatus();
  // The game save of a slot: nothing for an empty title. The slot's entry and, when the
  // title keeps it, the status record are replaced in one write; the save title list
  // learns the title once the file is written. A slot out of range, a missing part or a
  // failed write is noted and leaves save.dat as it was. Answers whether it was written.
  bool GameSave(int32_t slot, const std::string& resumePage, const std::string& title, int32_t resumeIndex);
  // The game save entry's bytes (no file is touched).
  std::vector<uint8_t> GameBytes(const std::string& resumePage, const std::string& title, int32_t resumeIndex);

  // Loads the game save of a slot. No save file or no entry for the slot: nothing
  // happens (answers false). The header is read before anything changes; then the
  // objects, the history, the interpreter (and the resume page, which runs first),
  // the variables and the game tables, and every message window shows its page again.
  // On any failure the title stops: Terminating, the warning box, the project's
  // LoadFailed set (the exit page does not run on the mixed state). Answers true when a
  // load was attempted.
  bool GameLoad(int32_t slot);
  // The part of GameLoad after the entry is read: the entry's bytes from the stream's
  // position (the header first). A failure stops the title as GameLoad says. Answers
  // whether the game was loaded.
  bool LoadGameEntry(TStream& s, int32_t slot);

  // The parts of a status record after the status variables, of that status version.
  void LoadStatusRest(TStream& s, int32_t statusVersion);

 private:
  void Note(const std::string& line) const;
  // A load that failed: noted, the title stops with the warning box.
  void Failed(int32_t slot, const std::exception& e);

  TProject& project_;
  TParts parts_;
};

}  // namespace kest

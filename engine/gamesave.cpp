/*
 * Builds and reads the game's records kept as entries of one save file (an archive). The status
 * bytes come from the variables, read list, image mode and tables, in that order. The game bytes
 * come from a header, then the objects, histories, interpreter, variables and tables. Writes go
 * through StoreSaveFileEntries, so a slot and the status entry are replaced in one write, and a
 * write failure is only noted. A load reads the slot's entry from the archive, then LoadGameEntry
 * feeds each part back in the written order; a load failure goes through Failed, which stops the
 * title.
 */
#include "engine/gamesave.h"

#include <filesystem>

#include "common/sjis.h"
#include "engine/callman.h"
#include "engine/filefuncs.h"
#include "engine/project.h"
#include "engine/savefile.h"
#include "gfx/zarnman.h"
#include "history/histories.h"
#include "history/readlist.h"
#include "objects/litems.h"
#include "platform/message_box.h"
#include "vfs/vrfiles.h"
#include "script/paramcoll.h"
#include "tables/dbs.h"

namespace kest {

void TGameSaves::Note(const std::string& line) const {
  if (project_.Env().note) project_.Env().note(line);
}

// LoadStatusRest reads the parts after the variables back in this same sequence, so the two orders
// must change together.
std::vector<uint8_t> TGameSaves::StatusBytes() const {
  TMemoryStream m;
  WriteStatusTag(m, kStatusVersion);
  parts_.vars->SaveStatus(m);
  parts_.reads->SaveRead(m);
  parts_.images->SaveMode(m);
  parts_.tables->SaveTables(m, TDBManager::kStatusMode);
  // The whole stream from its first byte is copied, whatever its current position.
  const uint8_t* p = m.Memory();
  return std::vector<uint8_t>(p, p + m.Size());
}

bool TGameSaves::SaveStatus() {
  if (!HasStatus() || !project_.StoreStatus) return false;
  try {
    const std::string file = project_.SaveFileName();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A missing folder answers false without a note and without a write. A bare file name has an
    // empty parent and goes on to the write.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return false;
    // Only the status entry is replaced; the slot entries already in the file are kept.
    const std::string aside = StoreSaveFileEntries(file, {{TProject::kStatusEntry, StatusBytes()}});
    if (!aside.empty()) Note(DamagedSaveSetAsideNote(aside));
    return true;
  } catch (const std::exception& e) {
    // The read marks and status variables of this run are not kept: say so.
    Note("the status record could not be written: " + Cp932ToUtf8(e.what()));
    return false;
  }
}

std::vector<uint8_t> TGameSaves::GameBytes(const std::string& resumePage, const std::string& title,
                                           int32_t resumeIndex) {
  TCallMan* interpreter = parts_.interpreter ? parts_.interpreter() : nullptr;
  // Every part is checked before any byte is written, so an entry is never half built.
  if (!parts_.vars || !parts_.tables || !parts_.objects || !parts_.histories || !interpreter)
    throw EKest("this player has no game state to save");
  TMemoryStream m;
  // The header comes first, so a load knows the version, title and resume point before any state
  // changes.
  WriteSaveHeader(m, {kGameSaveVersion, title, resumePage, resumeIndex});
  parts_.objects->SaveToStream(m);
  parts_.histories->SaveFormats(m);
  interpreter->SaveState(m);
  parts_.vars->SaveToStream(m);
  parts_.tables->SaveTables(m, TDBManager::kGameMode);
  const uint8_t* p = m.Memory();
  return std::vector<uint8_t>(p, p + m.Size());
}

bool TGameSaves::GameSave(int32_t slot, const std::string& resumePage, const std::string& title,
                          int32_t resumeIndex) {
  if (title.empty()) return false;
  if (slot < 0 || slot > kMaxSaveSlot) {
    // Its entry name would never read back as a slot: a save no one could load.
    Note("no game save for slot " + std::to_string(slot) + ": slots are 0 to " + std::to_string(kMaxSaveSlot));
    return false;
  }
  try {
    std::vector<TSaveFileEntry> entries{{GameSaveEntryName(slot), GameBytes(resumePage, title, resumeIndex)}};
    // The status entry joins the same write, so the slot and the status are stored together or not
    // at all.
    if (project_.StoreStatus && HasStatus()) entries.push_back({TProject::kStatusEntry, StatusBytes()});
    const std::string aside = StoreSaveFileEntries(project_.SaveFileName(), entries);
    if (!aside.empty()) Note(DamagedSaveSetAsideNote(aside));
  } catch (const std::exception& e) {
    Note("the game could not be saved in slot " + std::to_string(slot) + ": " + Cp932ToUtf8(e.what()));
    return false;
  }
  // The title list is updated only after the file is written, so it never names a slot the file
  // lacks.
  project_.SetSaveTitle(slot, title);
  return true;
}

bool TGameSaves::GameLoad(int32_t slot) {
  std::string file;
  try {
    file = project_.SaveFileName();
  } catch (const std::exception&) {
    // SaveFileName raises when the save folder cannot be made.
    return false;  // no folder for saves: no save to load
  }
  std::error_code ec;
  // No save file gives false, with no note, and the title goes on.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  const std::string name = GameSaveEntryName(slot);
  TMemoryStream m;
  try {
    TVrFileCollection save;
    save.SetLooseFiles(false);
    save.LoadFromFile(file);
    // A slot that was never saved also answers false, like a missing file.
    if (!save.FindEntry(name)) return false;
    save.ReadEntry(m, name);
  } catch (const std::exception& e) {
    // An unreadable archive or entry stops the title; true says a load was attempted.
    Failed(slot, e);
    return true;
  }
  // Reading the entry left the position at its end; rewinding lets the header be read first.
  m.SetPosition(0);
  // The result is dropped: a failure has already gone through Failed, and GameLoad answers true
  // either way.
  LoadGameEntry(m, slot);
  return true;
}

void TGameSaves::Failed(int32_t slot, const std::exception& e) {
  Note("slot " + std::to_string(slot) + " cannot be loaded: " + Cp932ToUtf8(e.what()));
  project_.LoadFailed = true;
  // The clock and the box are each used only when the environment has one.
  if (TPlayerClock* clock = project_.Env().clock) clock->Terminating = true;
  if (TMessageBoxes* boxes = project_.Env().boxes)
    boxes->Show(kCaptionWarning, kMsgSaveUnusable, TMsgButtons::Ok, TMsgIcon::Warning);
}

bool TGameSaves::LoadGameEntry(TStream& m, int32_t slot) {
  try {
    const TSaveHeader h = ReadSaveHeader(m);
    TCallMan* interpreter = parts_.interpreter ? parts_.interpreter() : nullptr;
    if (!parts_.vars || !parts_.tables || !parts_.objects || !parts_.histories || !interpreter)
      throw EKest("this player has no game state to load into");
    // From here a failure leaves the parts read so far restored.
    parts_.objects->LoadFromStream(m, h.version);
    // Saves before version 135 hold a single history and no format list, so the formats are reset
    // before that one history is read; version 130, for example, takes this branch.
    if (h.version < 135) {
      parts_.histories->ResetFormats();
      parts_.histories->LoadSingleHistory(m, h.version);
    } else {
      parts_.histories->LoadFormats(m, h.version);
    }
    interpreter->LoadState(m, h.version);
    // With an empty resume page the interpreter keeps the state just loaded.
    if (!h.resumePage.empty()) interpreter->ResumeAt(h.resumePage, h.resumeIndex);
    parts_.vars->LoadFromStream(m, h.version);
    // Saves up to version 122 hold no game tables: 122 skips them, 123 reads them.
    if (h.version > 122) parts_.tables->LoadTables(m, TDBManager::kGameMode);
    // This runs only after every part has been read without an exception.
    parts_.objects->RestoreAfterLoad();
  } catch (const std::exception& e) {
    Failed(slot, e);
    return false;
  }
  return true;
}

void TGameSaves::LoadStatusRest(TStream& s, int32_t statusVersion) {
  // A missing part ends the reading, because the later parts' bytes follow its bytes in the
  // stream.
  if (parts_.reads) parts_.reads->LoadRead(s, statusVersion);
  else return;
  if (parts_.images) parts_.images->LoadMode(s, statusVersion);
  else return;
  // Status records hold tables from version 103 on; a version 102 record ends after the image
  // mode.
  if (statusVersion >= 103 && parts_.tables) parts_.tables->LoadTables(s, TDBManager::kStatusMode);
}

}  // namespace kest

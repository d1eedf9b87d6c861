#pragma once
// The records of save.dat that the save code itself owns: the header of a game save, the
// tag of the status record and the names of the game save entries. The components write
// the rest of each entry (objects, history, interpreter, variables, tables).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vfs/streams.h"

namespace kest {

// The version game saves are written with, and the oldest and newest read.
inline constexpr int32_t kGameSaveVersion = 140;
inline constexpr int32_t kGameSaveOldest = 107;
// The version of the status record written.
inline constexpr int32_t kStatusVersion = 103;
// Slot numbers: 0 up to this (nine decimal digits), so every slot has an entry name that
// reads back as the same slot.
inline constexpr int32_t kMaxSaveSlot = 999999999;

// A save too old to read (the text the reader sees in the load failure note).
inline constexpr const char* kMsgSaveTooOld =
    "\x83Z\x81[\x83u\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8C`\x8E\xAE\x82\xAA\x8C\xC3\x82\xA2\x82\xBD\x82\xDF\x93\xC7"
    "\x82\xDF\x82\xDC\x82\xB9\x82\xF1\r\nsave.dat \x82\xF0\x8D\xED\x8F\x9C\x82\xB5\x82\xC4\x82\xA9\x82\xE7\x8E\xC0"
    "\x8Ds\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
// A save that is newer than this player, or damaged.
inline constexpr const char* kMsgSaveUnusable =
    "\x82\xB1\x82\xCC\x83Z\x81[\x83u\x83" "f\x81[\x83^\x82\xCD\x8Eg\x97p\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\r\n"
    "\x8FI\x97\xB9\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";

// The first fields of a game save entry.
struct TSaveHeader {
  int32_t version = kGameSaveVersion;
  std::string title;       // as the script gave it
  std::string resumePage;  // "" none
  int32_t resumeIndex = 0;
};

void WriteSaveHeader(TStream& s, const TSaveHeader& h);
// Reads the header and checks its version: below the oldest raises EKest with
// kMsgSaveTooOld, above the newest EKestBadData with kMsgSaveUnusable; a cut header raises
// EReadError. Nothing but the stream's position changes.
TSaveHeader ReadSaveHeader(TStream& s);
// Only the version and the title (the save title list): any version is accepted.
TSaveHeader ReadSaveTitle(TStream& s);

// "Status" and the version as three digits.
void WriteStatusTag(TStream& s, int32_t version = kStatusVersion);
// The status version at the start of a status record. A record that does not begin with
// a 9-byte "Status" tag is version 0 and is read from its first byte again; a tag whose
// last three bytes are not digits is version 0 and reading goes on after it.
int32_t ReadStatusTag(TStream& s);

// "GAMESAVEDATA" and the slot in decimal.
std::string GameSaveEntryName(int32_t slot);
// The slot of a game save entry's name: the prefix then 1 to 9 decimal digits, nothing
// else; otherwise none.
std::optional<int32_t> ParseGameSaveEntryName(std::string_view name);

}  // namespace kest

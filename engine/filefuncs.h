// The system functions of files and of the desktop: files of the title (FileExists,
// LoadTextFile, CopyFile, ExtractFile), screen captures (SaveScreen), the desktop's
// wallpaper (SetWallPaper), web addresses (OpenUrl) and the choosers (SelectOpenFile,
// SelectSaveFile, SelectDirectory).
//
// Files that scripts write stay inside their folder: captures inside the title's folder,
// extracted files inside the title's folder or a folder the user chose in a chooser of
// this run. Names with "..", absolute paths or drive letters that would leave it are
// refused, and so are links that lead out of it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kest {

class TSysFuncMan;
class TVrFileManager;
class TKestBaseList;
class TZarnCollection;
class TMessageBoxes;
class TFileDialogs;
class TWallpaper;
class TShellOpen;

struct TFileFuncEnv {
  TVrFileManager* files = nullptr;
  TKestBaseList* objects = nullptr;     // the screens SaveScreen and SetWallPaper capture
  TZarnCollection* images = nullptr;    // the image cache (pictures of SetWallPaper; captures drop theirs)
  TMessageBoxes* boxes = nullptr;       // the overwrite question of ExtractFile
  TFileDialogs* dialogs = nullptr;      // none: every chooser is cancelled
  TWallpaper* wallpaper = nullptr;      // none: SetWallPaper fails
  TShellOpen* shellOpen = nullptr;      // none: OpenUrl does nothing
  // The test for a file that may ask for its disc (the project's); without it the file
  // manager's own test.
  std::function<bool(const std::string&)> existsOrAskDisc;
  // The save file (native path) that "save:" files are kept in; raises when it cannot be
  // made. Without it "save:" files live only in memory.
  std::function<std::string()> saveFileName;
  // The caption of the overwrite question (the title).
  std::function<std::string()> caption;
  // The folder the wallpaper picture is written to (native), and the one the open and save
  // choosers start in (the user's desktop).
  std::string wallpaperFolder;
  std::string desktopFolder;
  // Problems that do not stop the script (UTF-8 lines).
  std::function<void(const std::string&)> note;
};

void RegisterFileFunctions(TSysFuncMan& funcs, TFileFuncEnv env);

// Paths on this machine as scripts see them: CP932 with "\" for "/" (and back).
std::string ScriptPathOf(const std::string& nativePath);
std::string NativePathOf(const std::string& scriptPath);

// Whether a file name matches a mask: "*" any run, "?" any one character, "[...]" one of a
// set of characters ("[!...]" none of them, "a-z" ranges); letters without case; a "["
// without its "]" stands for itself. A double-byte character is one character. The work
// is bounded by the product of the lengths (no backtracking blow-up).
bool MatchesMask(std::string_view name, std::string_view mask);

// Replaces one entry of a save file (an archive) with the given content, or adds it, and
// writes the file anew beside it before it takes the old one's place. A save file that
// exists but cannot be opened or read is left alone (raises). A damaged one (it reads, but
// is no archive) is set aside under a name of its own beside it, so that its bytes are kept
// and saving works again, and a new file is begun: the name set aside is returned (empty
// when nothing was).
std::string StoreSaveFileEntry(const std::string& nativeSaveFile, const std::string& name, const std::vector<uint8_t>& bytes);
// The same for several entries in one write: the file holds either all of them new or
// none. Entries named twice: the last content counts.
struct TSaveFileEntry {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::string StoreSaveFileEntries(const std::string& nativeSaveFile, const std::vector<TSaveFileEntry>& entries);
// The note telling that a damaged save file was set aside under `aside`.
std::string DamagedSaveSetAsideNote(const std::string& aside);

// Writes a file by way of a new file beside it that then takes its place, so that the old
// content is never left half overwritten. Raises EStreamError.
void WriteFileReplacing(const std::string& nativePath, const uint8_t* data, size_t size);

}  // namespace kest

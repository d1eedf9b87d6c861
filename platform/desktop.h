// The desktop's own choosers (open a file, save a file, pick a folder) and its wallpaper.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// One entry of a chooser's file-type list: a description and its patterns ("*.txt").
struct TFileFilter {
  std::string name;                   // UTF-8
  std::vector<std::string> patterns;  // UTF-8
  bool operator==(const TFileFilter&) const = default;
};

enum class TFileDialogKind { Open, Save, Folder };

struct TFileDialogRequest {
  TFileDialogKind kind = TFileDialogKind::Open;
  std::string title;                // UTF-8; empty: the desktop's own
  std::vector<TFileFilter> filters;  // none: every file
  std::string folder;               // the folder it opens in (native); empty: the desktop's choice
};

// A filter in the form titles write it: descriptions and patterns alternating, separated
// by vertical bars, several patterns of one entry separated by ";" ("Text|*.txt;*.doc|All|*.*").
// A description without patterns is dropped.
std::vector<TFileFilter> ParseFileFilter(std::string_view cp932);

class TFileDialogs {
 public:
  virtual ~TFileDialogs() = default;
  // Shows the chooser and waits for it: the chosen file or folder (native path), or nothing
  // when the user cancelled or no chooser can be shown.
  virtual std::optional<std::string> Choose(const TFileDialogRequest& request) = 0;
};

enum class TWallpaperStyle { Centred = 0, Tiled = 1, Stretched = 2 };

class TWallpaper {
 public:
  virtual ~TWallpaper() = default;
  // Makes the picture file (native path) the desktop's wallpaper; true when the desktop
  // took it.
  virtual bool Set(const std::string& nativePath, TWallpaperStyle style) = 0;
};

// The file URI of a native path ("file:///home/a%20b.bmp") and back (nothing for URIs of
// other schemes or that are not well formed).
std::string FileUri(const std::string& nativePath);
std::optional<std::string> PathOfFileUri(std::string_view uri);

// Runs argv[0] (searched in PATH) with the arguments and waits for it, keeping what it
// writes to its standard output (at most maxOutput bytes). Answers its exit status, or -1
// when it could not be started or did not end normally.
int RunAndCapture(const std::vector<std::string>& argv, std::string& output, size_t maxOutput = 1 << 16);

// Whether a program is found in PATH.
bool ProgramInPath(const std::string& name);

// Choosers run as programs: zenity, else kdialog. Answers nothing when neither is found.
class TCommandFileDialogs : public TFileDialogs {
 public:
  // The program to use ("zenity" or "kdialog"); empty: the first found in PATH.
  explicit TCommandFileDialogs(std::string program = {});
  std::optional<std::string> Choose(const TFileDialogRequest& request) override;
  // The argument vector for a request (tests check it).
  static std::vector<std::string> Arguments(const std::string& program, const TFileDialogRequest& request);
  const std::string& Program() const { return program_; }

 private:
  std::string program_;
};

// The desktop's chooser: the desktop portal when one answers, else zenity or kdialog; the
// request counts as cancelled when nothing can show a chooser.
class TDesktopFileDialogs : public TFileDialogs {
 public:
  std::optional<std::string> Choose(const TFileDialogRequest& request) override;
};

// The wallpaper through the desktop portal; fails where there is none.
class TPortalWallpaper : public TWallpaper {
 public:
  bool Set(const std::string& nativePath, TWallpaperStyle style) override;
};

}  // namespace kest

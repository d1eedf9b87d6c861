/*
 * Decides at launch whether the player runs, quits or opens its settings dialog. It takes a lock
 * named after the title folder, so a second copy of the same title quits.
 */
#include "shell/startup.h"

#include <filesystem>

#include "common/sjis.h"

namespace kest {

namespace fs = std::filesystem;

std::string InstanceName(const std::vector<std::string>& titles, const std::string& exePath) {
  std::string path;
  std::error_code ec;
  // Either step failing leaves path empty, and then the raw argument is used as it stands.
  if (!titles.empty()) path = fs::weakly_canonical(fs::absolute(titles[0], ec), ec).string();
  else path = fs::absolute(fs::path(exePath), ec).parent_path().string();
  if (path.empty()) path = titles.empty() ? exePath : titles[0];
  std::string name = UpperCase(path);
  if (name.empty() || (name.back() != '/' && name.back() != '\\')) name += '/';
  // "/games/foo" becomes "-GAMES-FOO-".
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  return name;
}

TEntryResult EntryChecks(THost& host, const std::vector<std::string>& titles, const std::string& exePath,
                         std::string* note, bool config) {
  std::error_code ec;
  const std::string exe = fs::absolute(exePath, ec).string();
  // A player started from a CD-ROM quits before any lock is taken.
  if (host.drives && host.drives->DriveOf(exe).kind == TDriveKind::CdRom) return TEntryResult::Quit;
  std::vector<std::string> named;
  for (const std::string& t : titles) {
    // A "/config" argument is removed from the titles and turns on the settings mode.
    if (SameText(t, "/config")) config = true;
    else named.push_back(t);
  }
  if (host.instanceLock) {
    const std::string name = InstanceName(named, exePath) + (config ? "CONFIG-" : "");
    // The lock name is converted to CP932 before it reaches the host lock.
    switch (host.instanceLock->TryAcquire(Utf8ToCp932(name))) {
      case TLockResult::Acquired: break;
      case TLockResult::Held: return TEntryResult::Quit;
      case TLockResult::Unavailable:
        if (note) *note = "no lock can be made for this title; a second player of it is not prevented";
        break;
    }
  }
  return config ? TEntryResult::Config : TEntryResult::Run;
}

}  // namespace kest

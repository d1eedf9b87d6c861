/*
 * Resolves per-user folders on a POSIX system from XDG environment variables, falling back to the
 * password database and then to fixed defaults under the home folder or the temporary folder. The
 * environment is read through a stored lookup function, so callers can supply their own values;
 * the default constructor reads the process environment. The XDG folder methods answer absolute
 * paths with trailing slashes removed. MakeFolders creates a folder chain, and PicturesFolder
 * finds the pictures folder from the environment or the config folder's user-dirs.dirs file.
 */
#include "platform/user_folders.h"

#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kest {

// At least one character is kept, so "/" stays "/" while "/home/u//" becomes "/home/u".
static std::string TrimSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

TXdgFolders::TXdgFolders() : getEnv_([](const char* n) { return static_cast<const char*>(std::getenv(n)); }) {}

std::string TXdgFolders::Absolute(const char* var) {
  // An unset or relative value yields empty, which each caller takes as "use the default".
  const char* v = getEnv_(var);
  if (v && v[0] == '/') return TrimSlashes(v);
  return {};
}

std::string TXdgFolders::Home() {
  std::string h = Absolute("HOME");
  if (!h.empty()) return h;
  // When HOME is unset or relative, the account's entry in the password database is tried; if that
  // is missing or relative too, the temporary folder is used, so Home never answers empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return TrimSlashes(pw->pw_dir);
  return Temp();
}

std::string TXdgFolders::Config() {
  std::string p = Absolute("XDG_CONFIG_HOME");
  return p.empty() ? Home() + "/.config" : p;
}

std::string TXdgFolders::Data() {
  std::string p = Absolute("XDG_DATA_HOME");
  return p.empty() ? Home() + "/.local/share" : p;
}

std::string TXdgFolders::Cache() {
  std::string p = Absolute("XDG_CACHE_HOME");
  return p.empty() ? Home() + "/.cache" : p;
}

std::string TXdgFolders::Temp() {
  std::string p = Absolute("TMPDIR");
  return p.empty() ? "/tmp" : p;
}

std::string TXdgFolders::Runtime() {
  std::string p = Absolute("XDG_RUNTIME_DIR");
  return p.empty() ? Temp() : p;
}

bool TXdgFolders::IsWritable(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS checks with the effective ids; both write and search permission are needed to
  // create an entry in the folder.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // The permissions may promise more than the file system keeps (a disc image, a network
  // share): a file is really made there and taken away again.
  std::string probe = folder + "/.kestplay-probe-XXXXXX";
  // mkstemp fills in the six X's in place and creates the file exclusively, so no existing file is
  // opened or removed.
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  // An existing entry that is not a folder answers false rather than being replaced.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  // Parents are made first by recursion; slash > 0 stops at the root, so "/a/b" recurses into
  // "/a", which then has no parent left to make.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST covers the folder appearing between the stat above and mkdir; the final stat confirms
  // that it is a folder.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

}  // namespace kest

namespace kest {

std::string PicturesFolder(TUserFolders& folders) {
  return PicturesFolder(folders, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

std::string PicturesFolder(TUserFolders& folders, const TXdgFolders::TGetEnv& getEnv) {
  const std::string home = folders.Home();
  auto expand = [&](std::string v) -> std::string {
    // substr(5) keeps the slash: "$HOME/Pictures" with home "/home/u" gives "/home/u/Pictures".
    if (v.rfind("$HOME/", 0) == 0) return home + v.substr(5);
    if (v == "$HOME") return std::string();  // the home folder itself is no pictures folder
    return !v.empty() && v[0] == '/' ? v : std::string();
  };
  // A set but empty or unusable environment value falls through to the file.
  if (const char* env = getEnv ? getEnv("XDG_PICTURES_DIR") : nullptr; env && *env) {
    const std::string v = expand(env);
    if (!v.empty()) return v;
  }
  std::ifstream in(folders.Config() + "/user-dirs.dirs");
  std::string line;
  // At most 1000 lines are read; a missing file reads none and the default below is used.
  for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
    const std::string key = "XDG_PICTURES_DIR=";
    size_t i = line.find_first_not_of(" \t");
    // Leading spaces and tabs are skipped; lines without the key, comment lines included, are
    // passed over.
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
    std::string v = line.substr(i + key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    // Quotes are stripped only when they stand at both ends.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    v = expand(v);
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    // The first usable entry wins; later ones are never looked at.
    if (!v.empty()) return v;
  }
  return home + "/Pictures";
}

}  // namespace kest

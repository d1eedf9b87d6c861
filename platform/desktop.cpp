/*
 * Provides the desktop services behind the program's dialogs: CP932 file-filter strings become
 * filters, paths convert to and from file URIs, helper programs are found and run, and files are
 * chosen. TDesktopFileDialogs asks the desktop portal first. It falls back to TCommandFileDialogs,
 * which runs zenity or kdialog through RunAndCapture, with arguments built by Arguments, and reads
 * the chosen path from the program's output. The wallpaper is set through the portal alone.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/sjis.h"
#include "platform/portal.h"

namespace kest {

namespace {

// Splits at a single-byte delimiter, never inside a double-byte pair.
std::vector<std::string> SplitCp932(std::string_view s, char delimiter) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i = NextChar(s, i)) {
    if (s[i] == delimiter && CharLen(s, i) == 1) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last delimiter always becomes a part, so "a|" gives "a" and an empty
  // string.
  out.emplace_back(s.substr(start));
  return out;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<TFileFilter> ParseFileFilter(std::string_view cp932) {
  std::vector<TFileFilter> out;
  if (cp932.empty()) return out;
  const std::vector<std::string> parts = SplitCp932(cp932, '|');
  // Parts pair up as name and patterns: "Images|*.bmp; *.png|All|*.*" gives two filters. An
  // unpaired last name is dropped, and so is a filter whose patterns are all blank.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFileFilter f;
    f.name = Cp932ToUtf8(parts[i]);
    for (std::string p : SplitCp932(parts[i + 1], ';')) {
      p = Trimmed(p);
      if (!p.empty()) f.patterns.push_back(Cp932ToUtf8(p));
    }
    if (!f.patterns.empty()) out.push_back(std::move(f));
  }
  return out;
}

std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string u = "file://";
  // Each byte is tested on its own, so every byte of a multibyte UTF-8 character is escaped; a
  // space becomes %20.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      u += char(c);
    } else {
      u += '%';
      u += hex[c >> 4];
      u += hex[c & 15];
    }
  }
  return u;
}

std::optional<std::string> PathOfFileUri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  uri.remove_prefix(scheme.size());
  // An authority other than the local host is another machine's file.
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path;
  for (size_t i = slash; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // An escape needs two more characters, so a "%4" at the end is refused.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = HexValue(uri[i + 1]), lo = HexValue(uri[i + 2]);
    // %00 is refused, because a NUL byte cannot be part of a native path.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += char(hi * 16 + lo);
    i += 2;
  }
  return path;
}

bool ProgramInPath(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* env = std::getenv("PATH");
  const std::string paths = env ? env : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    // An empty PATH entry, including one left by a trailing colon, means the current directory.
    // The loop runs while start <= size so that a trailing entry is seen.
    const std::string dir = end > start ? paths.substr(start, end - start) : ".";
    const std::string full = dir + "/" + name;
    struct stat st;
    // Only an executable regular file counts, so a directory of that name is passed over.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunAndCapture(const std::vector<std::string>& args, std::string& output, size_t maxOutput) {
  output.clear();
  if (args.empty() || args[0].empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  // Both pipe ends close at exec. dup2 gives the child a new stdout without that flag, so it is
  // the only end to survive.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  if (child == 0) {
    // stdin and stderr go to /dev/null, so the program cannot wait for input or write to the
    // caller's terminal.
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    // _exit skips the atexit handlers and stdio buffers copied from the parent by fork. Status 127
    // reports that the program could not be started.
    _exit(127);
  }
  // The parent closes its write end so that read sees end of file once the child has exited.
  close(out[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Beyond the limit the rest is read and dropped, so the program never blocks.
    if (output.size() < maxOutput) output.append(buf, std::min(size_t(n), maxOutput - output.size()));
  }
  close(out[0]);
  int status = 0;
  // The wait is retried when a signal interrupts it, so an interrupted wait does not leave the
  // child unreaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1, as does a failure to create the pipe or fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TCommandFileDialogs::TCommandFileDialogs(std::string program) : program_(std::move(program)) {
  if (program_.empty()) {
    // With no program named, zenity is tried before kdialog. If neither is on PATH, program_ stays
    // empty and Choose returns nothing.
    for (const char* p : {"zenity", "kdialog"})
      if (ProgramInPath(p)) {
        program_ = p;
        break;
      }
  }
}

std::vector<std::string> TCommandFileDialogs::Arguments(const std::string& program, const TFileDialogRequest& r) {
  std::vector<std::string> a{program};
  // kdialog is recognised by the end of the name, so /usr/bin/kdialog counts too. Any other
  // program gets zenity-style arguments.
  const bool kde = program.size() >= 7 && program.compare(program.size() - 7, 7, "kdialog") == 0;
  if (!kde) {
    a.push_back("--file-selection");
    if (r.kind == TFileDialogKind::Save) {
      a.push_back("--save");
      a.push_back("--confirm-overwrite");
    }
    if (r.kind == TFileDialogKind::Folder) a.push_back("--directory");
    if (!r.title.empty()) a.push_back("--title=" + r.title);
    if (!r.folder.empty()) a.push_back("--filename=" + r.folder + (r.folder.back() == '/' ? "" : "/"));
    if (r.kind != TFileDialogKind::Folder)
      for (const TFileFilter& f : r.filters) {
        // Each filter becomes "name | pat pat", for example "Images | *.bmp *.png".
        std::string s = "--file-filter=" + f.name + " |";
        for (const std::string& p : f.patterns) s += " " + p;
        a.push_back(s);
      }
    return a;
  }
  if (!r.title.empty()) {
    a.push_back("--title");
    a.push_back(r.title);
  }
  a.push_back(r.kind == TFileDialogKind::Open   ? "--getopenfilename"
              : r.kind == TFileDialogKind::Save ? "--getsavefilename"
                                                : "--getexistingdirectory");
  const char* home = std::getenv("HOME");
  // kdialog takes the start folder as a positional argument: the request's folder, else HOME, else
  // the current directory.
  a.push_back(!r.folder.empty() ? r.folder : home && *home ? std::string(home) : std::string("."));
  if (r.kind != TFileDialogKind::Folder && !r.filters.empty()) {
    std::string s;
    for (const TFileFilter& f : r.filters) {
      if (!s.empty()) s += "\n";
      s += f.name + " (";
      // All filters go into one argument, one per line, each as "name (pat pat)".
      for (size_t i = 0; i < f.patterns.size(); ++i) s += (i ? " " : "") + f.patterns[i];
      s += ")";
    }
    a.push_back(s);
  }
  return a;
}

std::optional<std::string> TCommandFileDialogs::Choose(const TFileDialogRequest& request) {
  if (program_.empty()) return std::nullopt;
  std::string out;
  // A non-zero exit, as when the user cancels, or a program that cannot be run, gives no path.
  if (RunAndCapture(Arguments(program_, request), out) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // One path; a second line would be a second file, which was not asked for.
  if (out.empty() || out[0] != '/' || out.find('\n') != std::string::npos) return std::nullopt;
  return out;
}

std::optional<std::string> TDesktopFileDialogs::Choose(const TFileDialogRequest& request) {
  // Answer code 1 is a cancel and is final. A missing answer or any other code falls through to
  // the programs.
  if (auto r = TDesktopPortal().Choose(request)) {
    if (r->code == 1) return std::nullopt;  // the user cancelled
    if (r->code == 0) {
      if (r->uris.empty()) return std::nullopt;
      // Only the first URI is used. A URI with another host or a bad escape gives no path.
      return PathOfFileUri(r->uris[0]);
    }
    // Ended otherwise (no chooser behind the portal): the programs may still show one.
  }
  return TCommandFileDialogs().Choose(request);
}

bool TPortalWallpaper::Set(const std::string& nativePath, TWallpaperStyle) {
  // The portal has no placement of its own: the desktop keeps its setting.
  const auto r = TDesktopPortal().SetWallpaper(nativePath);
  return r && r->code == 0;
}

}  // namespace kest

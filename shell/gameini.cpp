/*
 * Parses INI text into section and key maps that ignore letter case, turns game.ini's [Sound] and
 * [Video] entries into TGameIni settings, and locates game.ini and rewrites one key in it. Reading
 * goes from ReadIniFile to ReadGameIni, which builds a TIniText and takes typed values through
 * Read and ReadInteger. Writing goes from SetIniValue to ReplaceFileAtomically. SetIniValue splits
 * lines and names sections the way the TIniText constructor does, so the key it edits is the one
 * Read returns.
 */
#include "shell/gameini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vfs/paths.h"

namespace kest {

namespace {
// Strips spaces, tabs and carriage returns from both ends, so the CR of a CR LF ending goes too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

TIniText::TIniText(std::string_view text) {
  // Keys before any heading go under the unnamed section.
  std::string section;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    // Skips past the newline; a last line without one takes the rest of the text and ends the
    // loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The name runs from '[' to the first ']', and anything after that is ignored; without a ']'
      // the rest of the line is the name, so "[Sound" names Sound.
      section = std::string(Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(Trim(line.substr(0, eq)));
    if (key.empty()) continue;
    // emplace leaves a key that is already there untouched, so the first of repeated keys wins.
    // This holds across repeated headings of one section, since they share one map.
    sections_[section].emplace(key, std::string(Trim(line.substr(eq + 1))));
  }
}

std::optional<std::string> TIniText::Read(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

int32_t TIniText::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const auto v = Read(section, key);
  if (!v || v->empty()) return def;
  std::string_view s = *v;
  bool neg = false;
  // The sign comes before the base prefix: "-$10" gives -16, while "$-10" falls back to def.
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A lone sign or prefix, such as "-" or "0x", gives the default.
  if (s.empty()) return def;
  int64_t n = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return def;
    n = n * base + d;
    // Stops once the magnitude passes 2^32, so n never nears int64 overflow; "99999999999" gives
    // def.
    if (n > int64_t(UINT32_MAX) + 1) return def;
  }
  if (neg) n = -n;
  // Hexadecimal values may give the full 32 bits.
  if (base == 16 && n > INT32_MAX && n <= int64_t(UINT32_MAX)) return int32_t(uint32_t(n));
  // "-2147483648" passes, because the digit loop allows magnitudes up to 2^32.
  if (n < INT32_MIN || n > INT32_MAX) return def;
  return int32_t(n);
}

int32_t ClampDelayTime(int32_t ms) {
  // For example, 250 gives 200, 99 gives 0 and then 100, -150 gives -100 and then 100, and 900
  // gives 500.
  ms = ms / 100 * 100;  // truncated toward zero
  return ms < 100 ? 100 : ms > 500 ? 500 : ms;
}

TGameIni ReadGameIni(std::string_view text) {
  const TIniText ini(text);
  TGameIni g;
  g.DirectSound = ini.ReadBool("Sound", "DirectSound", true);
  // A missing key passes the default 500 through the clamp unchanged.
  g.DelayTime = ClampDelayTime(ini.ReadInteger("Sound", "DelayTime", g.DelayTime));
  g.UseWMP = ini.ReadBool("Video", "UseWMP", false);
  g.CDAudioFolder = ini.Read("Sound", "CDAudioFolder").value_or(std::string());
  g.Scale = ini.Read("Video", "Scale").value_or(std::string());
  return g;
}

namespace fs = std::filesystem;

std::string TitleFolderOf(const std::vector<std::string>& titles, const std::string& exePath) {
  std::error_code ec;
  const auto folderOf = [&](const std::string& file) {
    // When absolute fails, ec is set and the path is empty, so its parent is empty as well.
    std::string f = fs::absolute(fs::path(file), ec).parent_path().string();
    return f.empty() ? std::string(".") : f;
  };
  if (titles.empty()) return folderOf(exePath);
  const std::string& a = titles[0];
  // A folder argument, or a path that does not exist, is returned as given and not made absolute;
  // a file argument gives its absolute parent folder.
  return fs::is_regular_file(a, ec) ? folderOf(a) : a;
}

TGameIniPlace LocateGameIni(const std::string& titleFolder, const std::string& exeFolder) {
  if (auto p = ResolveLooseFile(titleFolder, "game.ini")) return {*p, true};
  if (!exeFolder.empty())
    if (auto p = ResolveLooseFile(exeFolder, "game.ini")) return {*p, true};
  return {(fs::path(titleFolder) / "game.ini").string(), false};
}

bool ReadIniFile(const std::string& path, std::string& text, std::string* error) {
  const auto fail = [&](const std::string& why) {
    // Clears text on every failure, so a caller never keeps part of the bytes.
    text.clear();
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail(std::strerror(errno));
  std::error_code ec;
  // The size comes from the file system; if the file shrinks before the read, the gcount check
  // catches it.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  // Checked before any buffer is allocated.
  if (size > kMaxGameIniSize) return fail("bigger than " + std::to_string(kMaxGameIniSize) + " bytes");
  text.assign(size_t(size), '\0');
  f.read(text.data(), std::streamsize(size));
  if (size_t(f.gcount()) != size) return fail("read error");
  return true;
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::string eol = "\r\n";
  // The line ending follows the first line: "a\r\nb" gives CR LF and "a\nb" gives LF.
  if (const size_t nl = text.find('\n'); nl != std::string_view::npos) eol = nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
  // The same reading of lines as the reader's, remembering where each line's text ends.
  bool inSection = false, seenSection = false, leftFirst = false;
  size_t insertAt = std::string_view::npos;  // the end of the line the new key follows
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > pos && text[end - 1] == '\r') --end;
    const std::string_view raw = text.substr(pos, end - pos);
    const std::string_view line = Trim(raw);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      const std::string_view name =
          Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      if (inSection) leftFirst = true;
      inSection = SameText(name, section);
      if (inSection && !seenSection) {
        seenSection = true;
        // The heading's end is where a new key goes until an entry of that section follows it.
        insertAt = end;
      }
    } else if (inSection && !line.empty() && line[0] != ';') {
      const size_t eq = raw.find('=');
      // Keys with empty names are skipped, as the reader skips them.
      if (eq != std::string_view::npos && !Trim(raw.substr(0, eq)).empty()) {
        if (SameText(Trim(raw.substr(0, eq)), key)) {
          size_t at = eq + 1;  // the blanks after "=" stay too
          while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) ++at;
          // The old value, up to the line's own ending, is replaced; "Key = 3\r\n" set to 5 gives
          // "Key = 5\r\n".
          return std::string(text.substr(0, pos + at)) + std::string(value) + std::string(text.substr(end));
        }
        // Only entries of the first matching section move insertAt, so a new key lands after that
        // section's last entry.
        if (!leftFirst) insertAt = end;
      }
    }
    pos = next;
  }
  const std::string entry = std::string(key) + "=" + std::string(value);
  if (insertAt != std::string_view::npos) {
    // After the line at insertAt, which may be the last line and lack its ending.
    const bool lastLine = insertAt == text.size() || text.find('\n', insertAt) == std::string_view::npos;
    // The anchor line is the last one and has no newline, so eol goes before the entry.
    if (lastLine && (insertAt == text.size() || Trim(text.substr(insertAt)).empty()))
      return std::string(text.substr(0, insertAt)) + eol + entry + std::string(text.substr(insertAt));
    // Otherwise the entry follows the anchor line's newline and ends with eol itself: "[S]\nA=1\n"
    // with B gives "[S]\nA=1\nB=v\n".
    const size_t lineEnd = text.find('\n', insertAt) + 1;
    return std::string(text.substr(0, lineEnd)) + entry + eol + std::string(text.substr(lineEnd));
  }
  std::string out(text);
  // An unterminated last line is ended before the new heading.
  if (!out.empty() && out.back() != '\n') out += eol;
  out += "[" + std::string(section) + "]" + eol + entry + eol;
  return out;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  const auto fail = [&](const std::string& where, int err) {
    if (error) *error = where + ": " + std::strerror(err);
    return false;
  };
  std::error_code ec;
  fs::path target(path);
  // A link stays a link: its target gets the new contents.
  if (fs::is_symlink(target, ec)) {
    // If resolving fails, the link path itself is kept, and rename then replaces the link.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat st{};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  // Anything that exists but is not a regular file is refused and reported as EISDIR.
  if (existed && !S_ISREG(st.st_mode)) return fail(target.string(), EISDIR);
  // The process id and a counter shared by all calls keep temporary names apart, and O_EXCL
  // refuses a name that is already taken.
  static std::atomic<unsigned> serial{0};
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                                "." + std::to_string(serial++) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(temp.string(), errno);
  int err = 0;
  // Copies the old permission bits; a new file gets 0666 as the umask allows.
  if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  for (size_t done = 0; !err && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried, and a write of zero bytes counts as EIO, which ends the
    // loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  // close runs in every case, and its error counts only when no earlier error was recorded.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and the target is left as it was.
  if (err) {
    ::unlink(temp.c_str());
    return fail(target.string(), err);
  }
  // The new name itself reaches the device with its folder.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced does not fail the call, because the rename has
  // already happened.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace kest

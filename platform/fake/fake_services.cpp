/*
 * Implements the test fakes: drives collected through Add, user folders under one root with a
 * prefix-checked list of unwritable folders, an instance lock kept in a table that several fakes
 * can share, a registry held in maps, and message boxes answered from a queue. MakeFakeHost starts
 * from a headless host built without the real machine services. It creates each fake, keeps a
 * typed raw pointer to it, then moves ownership into the host, so every pointer stays valid for as
 * long as the host lives.
 */
#include "platform/fake/fake_services.h"

namespace kest {

// An empty fsType becomes "iso9660" for a CD-ROM and "ext4" for any other kind; the device is
// always "fake". Returning *this lets calls chain.
TFakeDrives& TFakeDrives::Add(std::string root, TDriveKind kind, std::string label, std::string fsType) {
  TDrive d;
  d.root = std::move(root);
  d.kind = kind;
  d.label = std::move(label);
  d.fsType = fsType.empty() ? (kind == TDriveKind::CdRom ? "iso9660" : "ext4") : std::move(fsType);
  d.device = "fake";
  drives_.push_back(std::move(d));
  return *this;
}

TFakeUserFolders::TFakeUserFolders(const std::string& root)
    : home(root + "/home"),
      config(root + "/home/.config"),
      data(root + "/home/.local/share"),
      cache(root + "/home/.cache"),
      temp(root + "/tmp"),
      runtime(root + "/run") {}

// A folder is unwritable when it equals an entry or lies beneath one. The '/' check keeps entry
// "/fake/home" from matching "/fake/home2" while still matching "/fake/home/x".
bool TFakeUserFolders::IsWritable(const std::string& folder) {
  for (const std::string& n : notWritable)
    if (folder == n || (folder.size() > n.size() && folder.compare(0, n.size(), n) == 0 && folder[n.size()] == '/'))
      return false;
  return true;
}

// Releasing first means a fake holds at most one name, and a failed attempt also drops the name it
// held. Held means another fake sharing the table has that name.
TLockResult TFakeInstanceLock::TryAcquire(std::string_view name) {
  Release();
  if (failToCreate) return TLockResult::Unavailable;
  if (table_->count(std::string(name))) return TLockResult::Held;
  held_ = std::string(name);
  table_->insert(held_);
  holding_ = true;
  return TLockResult::Acquired;
}

// Erases only while holding, so a fake that never acquired cannot remove another fake's entry from
// the shared table.
void TFakeInstanceLock::Release() {
  if (holding_) table_->erase(held_);
  holding_ = false;
  held_.clear();
}

// A missing key and a missing value name both give nothing.
std::optional<std::string> TFakeRegistryStore::ReadString(std::string_view key, std::string_view name) {
  const auto k = keys.find(key);
  if (k == keys.end()) return std::nullopt;
  const auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

// Indexing creates the key when it is absent. Erasing before assigning replaces the stored key
// with this spelling wherever the map's ordering treats the two names as equal.
bool TFakeRegistryStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  if (readOnly || name.empty()) return false;
  TRegistryValues& values = keys[std::string(key)];
  values.erase(std::string(name));
  values[std::string(name)] = std::string(value);
  return true;
}

// True only when the key exists and the named value was actually removed.
bool TFakeRegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  if (readOnly) return false;
  const auto k = keys.find(key);
  return k != keys.end() && k->second.erase(std::string(name)) > 0;
}

// A queued answer is used as given, without checking it against the buttons; otherwise the default
// answer is used. Each call is recorded along with the answer it returned.
int TFakeMessageBoxes::Show(std::string_view caption, std::string_view text, TMsgButtons buttons, TMsgIcon icon,
                            int defaultButton) {
  int answer = MsgDefaultAnswer(buttons, defaultButton);
  if (!answers.empty()) {
    answer = answers.front();
    answers.erase(answers.begin());
  }
  shown.push_back({std::string(caption), std::string(text), buttons, icon, answer});
  return answer;
}

// With no machine services, no real drives or lock are touched, and a null log silences the
// headless boxes. The cast holds because MakeHeadlessHost installs a TVirtualClock. The headless
// message boxes and choosers are replaced below, so script answer and file lines have no effect
// here.
TFakeHost MakeFakeHost(TInputScript script) {
  THeadlessOptions o;
  o.script = std::move(script);
  o.machineServices = false;
  o.log = nullptr;
  TFakeHost f;
  f.host = MakeHeadlessHost(std::move(o));
  f.clock = static_cast<TVirtualClock*>(f.host->clock.get());
  auto drives = std::make_unique<TFakeDrives>();
  auto folders = std::make_unique<TFakeUserFolders>();
  auto lock = std::make_unique<TFakeInstanceLock>();
  auto registry = std::make_unique<TFakeRegistryStore>();
  auto shell = std::make_unique<TFakeShellOpen>();
  auto boxes = std::make_unique<TFakeMessageBoxes>();
  f.drives = drives.get();
  f.folders = folders.get();
  f.instanceLock = lock.get();
  f.registry = registry.get();
  f.shellOpen = shell.get();
  f.messageBoxes = boxes.get();
  f.host->drives = std::move(drives);
  f.host->folders = std::move(folders);
  f.host->instanceLock = std::move(lock);
  f.host->registry = std::move(registry);
  f.host->shellOpen = std::move(shell);
  f.host->messageBoxes = std::move(boxes);
  auto dialogs = std::make_unique<TFakeFileDialogs>();
  auto wallpaper = std::make_unique<TFakeWallpaper>();
  f.fileDialogs = dialogs.get();
  f.wallpaper = wallpaper.get();
  f.host->fileDialogs = std::move(dialogs);
  f.host->wallpaper = std::move(wallpaper);
  return f;
}

}  // namespace kest

// The desktop portal (org.freedesktop.portal.Desktop on the session bus): its file chooser
// and its wallpaper. A portal call returns a request object at once; the answer comes as
// that object's Response signal, which the caller waits for (the dialogs are modal).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace kest {

struct TPortalResponse {
  uint32_t code = 2;              // 0 done, 1 cancelled by the user, 2 ended otherwise
  std::vector<std::string> uris;  // what the chooser answered
};

class TDesktopPortal {
 public:
  // The bus to reach the portal on: an address, or the session bus when empty.
  explicit TDesktopPortal(std::string busAddress = {}) : address_(std::move(busAddress)) {}

  // Nothing when there is no bus, no portal, or the portal lacks the interface.
  std::optional<TPortalResponse> Choose(const TFileDialogRequest& request);
  std::optional<TPortalResponse> SetWallpaper(const std::string& nativePath);

 private:
  std::string address_;
};

}  // namespace kest

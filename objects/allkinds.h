// Every kind of object the player knows, registered at once: the player and the tools
// that read saved scenes use the same list, so a scene one can make the other can read.
#pragma once

namespace kest {

void RegisterEveryKind();

}  // namespace kest

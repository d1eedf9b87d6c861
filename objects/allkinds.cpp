/*
 * Registers every object kind by calling each kind group's own register function in turn, so
 * RegisterEveryKind has to run before any scene naming those kinds is read or made.
 */
#include "objects/allkinds.h"

#include "objects/litemex_button.h"
#include "objects/litemex_cinema.h"
#include "objects/litemex_edit.h"
#include "objects/litemex_effects.h"
#include "objects/litemex_http.h"
#include "objects/litemex_images.h"
#include "objects/litemex_label.h"
#include "objects/litemex_listbox.h"
#include "objects/litemex_mapimg.h"
#include "objects/litemex_media.h"
#include "objects/litemex_mes.h"
#include "objects/litemex_prevmenu.h"
#include "objects/litemex_slider.h"
#include "objects/litems_timers.h"

namespace kest {

// A new object kind reaches the player and the scene tools at once by adding its header above and
// one call to this list.
void RegisterEveryKind() {
  RegisterImageKinds();
  RegisterButtonKind();
  RegisterLabelKinds();
  RegisterMapImageKind();
  RegisterSliderKinds();
  RegisterEditKinds();
  RegisterMesKind();
  RegisterTimerKinds();
  RegisterMediaKinds();
  RegisterMenuKind();
  RegisterEffectKinds();
  RegisterCinemaKind();
  RegisterPrevMenuKind();
  RegisterHttpKind();
}

}  // namespace kest

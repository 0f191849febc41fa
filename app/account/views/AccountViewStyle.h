#pragma once
// The style rules of the account views (quick settings, memo cards, the settings sheet), over the
// kit's named colours (@kv_memo_background and so on, KitStyle.h). Installed once on the default
// screen, above the kit's own sheet. Main thread.

namespace kv::app {

void installAccountViewStyle();

} // namespace kv::app

#pragma once
// The kit's style sheet: the catalogue's named colours as @define-color entries for the current
// appearance, followed by the rules of the kit's widgets. One provider per screen at application
// priority, rebuilt when the appearance changes.

#include "app/ui/AssetCatalogue.h"

#include <string>

namespace kv::app {

class AppearanceSource;

// The whole style sheet for one appearance.
std::string kitCss(Appearance appearance);

// Installs the style sheet on the default screen and follows the appearance from then on (the
// source must outlive the program's windows). Idempotent; main thread.
void installKitStyle(AppearanceSource& appearance);

} // namespace kv::app

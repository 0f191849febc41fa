#pragma once
// A view folder's fixed style sheet, added once to the default screen above the kit's own sheet (so
// its rules may use the kit's named colours). Main thread.

namespace kv::app {

// Adds css (a string with static storage) the first time it is given; nothing without a screen or
// when the sheet does not parse (the views then draw unstyled, and a later call tries again).
void addViewStyleSheet(const char* css);

} // namespace kv::app

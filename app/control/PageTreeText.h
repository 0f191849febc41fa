#pragma once
// The page-tree writer the shell hands to every browser (BrowserEnvironment::pageTreeText): the
// element-tree text below the page root, pruned to the clip when one is given. None when nothing
// could be written (the root is gone). Blocks on accessibility reads: never on the main thread.

#include "app/browser/BrowserEnvironment.h"

namespace kv::app {

// Link addresses are written whatever `links` asks: the element-tree text has no form without
// them yet.
std::optional<std::string> writePageTreeText(const agent::UIElement& root, std::optional<platform::Rect> clip,
                                             TreeLinks links);

} // namespace kv::app

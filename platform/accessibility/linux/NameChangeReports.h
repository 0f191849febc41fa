#pragma once
// Whether an application's toolkit tells of every change of its elements' names and descriptions,
// so that the tree mirror may answer for them without reading the application's cache again.
//
// GTK 3 (through its bridge) and GTK 4 send a property change whenever a label, a button's text or
// an accessible name is set. The web engine sends none when a page rewrites an element's text (a
// button whose textContent changes keeps its old name in any mirror), so its names are read again.

#include <string_view>

namespace kv::platform {

bool toolkitReportsNameChanges(std::string_view toolkit);

} // namespace kv::platform

#pragma once
// The web views of this program that are drawn in front on the screen: in a shown window, realised,
// and not the page of a tab behind the one in front. Main thread only.

#include "platform/core/Geometry.h"

#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

std::vector<WebKitWebView*> drawnWebViews();

// The first drawn web view whose frame on the screen holds `point`; none when no page is there.
WebKitWebView* drawnWebViewAt(platform::Point point);

} // namespace kv::app

#pragma once
// Where a widget is on the X screen: its top-left corner in root-window coordinates, from its place
// in its toplevel (gtk_widget_translate_coordinates) and the toplevel's X origin. Main thread only.

#include "platform/core/Geometry.h"

#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace kv::app {

// None when the widget is not realised in a toplevel window.
std::optional<platform::Point> webViewScreenOrigin(GtkWidget* widget);
// The widget's rectangle on the X screen: its origin and allocated size.
std::optional<platform::Rect> webViewScreenFrame(GtkWidget* widget);

} // namespace kv::app

#include "app/control/perception/DrawnWebViews.h"

#include "app/control/perception/ScreenPlacement.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::app {

namespace {

// A tab behind the front one keeps its view drawn, invisibly, over the same place; the browser cuts
// such a view from its window's accessible tree, which tells it apart from the page in front.
bool shownInFront(GtkWidget* view) {
    if (!gtk_widget_is_drawable(view))
        return false;
    AtkObject* accessible = gtk_widget_get_accessible(view);
    return accessible && atk_object_get_parent(accessible);
}

void collectWebViews(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        if (shownInFront(widget))
            views.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) {
                collectWebViews(child, *static_cast<std::vector<WebKitWebView*>*>(data));
            },
            &views);
}

} // namespace

std::vector<WebKitWebView*> drawnWebViews() {
    std::vector<WebKitWebView*> views;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            collectWebViews(GTK_WIDGET(item->data), views);
    g_list_free(toplevels);
    return views;
}

WebKitWebView* drawnWebViewAt(platform::Point point) {
    for (WebKitWebView* view : drawnWebViews())
        if (auto frame = webViewScreenFrame(GTK_WIDGET(view)); frame && frame->contains(point))
            return view;
    return nullptr;
}

} // namespace kv::app

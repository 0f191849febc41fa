#include "app/browser/WebView.h"

#include "app/browser/DeferredWebView.h"
#include "app/browser/KevoltaWebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace kv::app {

namespace {

// A view added as an overlay is not announced by the overlay's accessible, which announces only what
// the container's add signal adds: it is announced here, so that assistive technology that keeps the
// window's tree (the agent's mirror of it) reads the overlay's children again and finds the new page.
void announceAddedOverlay(GtkWidget* overlay, GtkWidget* child) {
    AtkObject* parent = gtk_widget_get_accessible(overlay);
    AtkObject* added = gtk_widget_get_accessible(child);
    if (!parent || !added)
        return;
    const gint count = atk_object_get_n_accessible_children(parent);
    gint index = count - 1;
    for (gint i = 0; i < count; ++i) {
        AtkObject* at = atk_object_ref_accessible_child(parent, i);
        const bool found = at == added;
        if (at)
            g_object_unref(at);
        if (found) {
            index = i;
            break;
        }
    }
    g_signal_emit_by_name(parent, "children-changed::add", index, added);
}

} // namespace

WebView::WebView(std::shared_ptr<Browser> browser) : browser_(browser) {
    GtkWidget* overlay = gtk_overlay_new();
    g_object_ref_sink(overlay);
    overlay_ = platform::adoptGObject(overlay);
    gtk_widget_set_hexpand(overlay, TRUE);
    gtk_widget_set_vexpand(overlay, TRUE);
    gtk_widget_show(overlay);
    tabsChanged_ = browser->browserTabs.changed().connect([this](const auto&) { update(); });
    selectionChanged_ = browser->selectedBrowserTab.changed().connect([this](const auto&) { update(); });
    update();
}

WebView::~WebView() {
    tabsChanged_.disconnect();
    selectionChanged_.disconnect();
    for (auto& connection : pendingViews_)
        connection.disconnect();
    for (const auto& view : shown_)
        if (gtk_widget_get_parent(view->widget()) == overlay_.get())
            gtk_container_remove(GTK_CONTAINER(overlay_.get()), view->widget());
    gtk_widget_destroy(overlay_.get());
}

GtkWidget* WebView::widget() const {
    return overlay_.get();
}

void WebView::update() {
    auto browser = browser_.lock();
    if (!browser)
        return;
    GtkOverlay* overlay = GTK_OVERLAY(overlay_.get());
    const auto selected = browser->selectedBrowserTab.get();
    const auto selectedEngineView = selected ? engineViewOf(selected->sharedWebView()) : nullptr;
    auto* selectedView = selectedEngineView.get();

    for (auto& connection : pendingViews_)
        connection.disconnect();
    pendingViews_.clear();
    std::vector<std::shared_ptr<KevoltaWebView>> listed;
    for (const auto& tab : browser->browserTabs.get()) {
        auto view = engineViewOf(tab->sharedWebView());
        if (!view) {
            // A view made later joins the container when it is made.
            if (auto deferred = std::dynamic_pointer_cast<DeferredWebView>(tab->sharedWebView()))
                pendingViews_.push_back(deferred->made().connect([this] { update(); }));
            continue;
        }
        listed.push_back(view);
        GtkWidget* child = view->widget();
        if (GtkWidget* parent = gtk_widget_get_parent(child); parent && parent != overlay_.get())
            gtk_container_remove(GTK_CONTAINER(parent), child);
        if (!gtk_widget_get_parent(child)) {
            gtk_widget_set_halign(child, GTK_ALIGN_FILL);
            gtk_widget_set_valign(child, GTK_ALIGN_FILL);
            gtk_overlay_add_overlay(overlay, child);
            gtk_widget_show(child);
            announceAddedOverlay(overlay_.get(), child);
        }
        if (selectedView) {
            // The others stay mapped under the selected one, out of sight, input and hit tests.
            const bool isSelected = view.get() == selectedView;
            gtk_widget_set_opacity(child, isSelected ? 1.0 : 0.0);
            gtk_overlay_set_overlay_pass_through(overlay, child, !isSelected);
            view->setHitTests(isSelected ? KevoltaWebView::HitTests::answered
                                         : KevoltaWebView::HitTests::passedOver);
        }
    }
    for (const auto& view : shown_)
        if (std::find(listed.begin(), listed.end(), view) == listed.end() &&
            gtk_widget_get_parent(view->widget()) == overlay_.get())
            gtk_container_remove(GTK_CONTAINER(overlay_.get()), view->widget());
    // The selected view goes on top when this overlay holds it: a tab being closed can still be the
    // selected one after its view left the overlay.
    if (selectedView && gtk_widget_get_parent(selectedView->widget()) == overlay_.get())
        gtk_overlay_reorder_overlay(overlay, selectedView->widget(), -1);
    shown_ = std::move(listed);
}

WebViewWrapper::WebViewWrapper(std::string url, WebKitWebContext* context) : url_(std::move(url)) {
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_ref_sink(view);
    view_ = platform::adoptGObject(view);
    gtk_widget_show(view);
    update();
}

WebViewWrapper::~WebViewWrapper() {
    gtk_widget_destroy(view_.get());
}

GtkWidget* WebViewWrapper::widget() const {
    return view_.get();
}

void WebViewWrapper::update() {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), url_.c_str());
}

} // namespace kv::app

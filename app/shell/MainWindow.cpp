/*
 * Runs a browser window from realisation to destruction. Realising it registers the window and
 * posts one main-loop turn, which builds the content and starts following the selected tab, whose
 * title becomes the window's. Closing only hides the window, so its content and connections live
 * on until the destructor takes them down in order.
 */
#include "app/shell/MainWindow.h"

#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

std::string windowTitle(const std::string& pageTitle) {
    return pageTitle.empty() ? "Kevolta" : pageTitle + " — Kevolta";
}

} // namespace

MainWindow::MainWindow(WindowManager& registry, std::shared_ptr<WindowVariables> variables, Hooks hooks)
    : registry_(registry), variables_(std::move(variables)), hooks_(std::move(hooks)),
      platform_(std::make_shared<GtkPlatformWindow>(*this)), host_(Gtk::ORIENTATION_VERTICAL) {
    set_title("Kevolta");
    set_default_size(defaultWidth, defaultHeight);
    Gdk::Geometry geometry{};
    geometry.min_width = minimumWidth;
    geometry.min_height = minimumHeight;
    set_geometry_hints(*this, geometry, Gdk::HINT_MIN_SIZE);
    set_position(Gtk::WIN_POS_CENTER);
    // No title bar: the content reaches the window's top edge.
    set_decorated(false);
    set_show_menubar(true);
    add_events(Gdk::BUTTON_PRESS_MASK);
    add(host_);
    host_.show();
    signal_realize().connect([this] { registerWindow(); });
}

MainWindow::~MainWindow() {
    *alive_ = false;
    // The content goes while the window it lives in is whole.
    if (content_)
        host_.remove(*content_);
    content_.reset();
    platform_->detach();
    selection_.disconnect();
    title_.disconnect();
}

void MainWindow::registerWindow() {
    registry_.registerWindow(platform_, variables_);
    // The token expires with the window's members, so a turn that runs after the window is gone
    // does nothing instead of using a dangling this.
    std::weak_ptr<bool> alive = alive_;
    platform::MainActor::post([this, alive] {
        if (!alive.expired())
            showContent();
    });
}

void MainWindow::showContent() {
    // A window can be realised more than once; the content from the first time stays, and the
    // signals below are not connected twice.
    if (content_)
        return;
    content_ = hooks_.makeContent ? hooks_.makeContent(*this) : std::make_unique<Gtk::Box>();
    host_.pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
    content_->show();
    followSelectedTitle();
    selection_ = variables_->browser.get()->selectedBrowserTabUnwrapped.changed().connect(
        [this](const BrowserTabPtr&) { followSelectedTitle(); });
    signal_map().connect([this] {
        if (hooks_.contentShown)
            hooks_.contentShown();
    });
    // The window may have been mapped before the handler above was connected, and that map signal
    // will not come again, so the hook is called here for it.
    if (hooks_.contentShown && get_mapped())
        hooks_.contentShown();
}

void MainWindow::followSelectedTitle() {
    // Drops the previous tab's connection first, or a tab in the background could still change the
    // window's title. With no selected tab the last title stays.
    title_.disconnect();
    const BrowserTabPtr tab = variables_->browser.get()->selectedBrowserTabUnwrapped.get();
    if (!tab)
        return;
    set_title(windowTitle(tab->pageTitle.get() == "New tab" ? std::string() : tab->pageTitle.get()));
    title_ =
        tab->pageTitle.changed().connect([this](const std::string& title) { set_title(windowTitle(title)); });
}

bool MainWindow::on_delete_event(GdkEventAny*) {
    hide();
    if (hooks_.closed)
        hooks_.closed();
    // True stops GTK's default handling, which would destroy the window.
    return true;
}

bool MainWindow::on_button_press_event(GdkEventButton* event) {
    if (Gtk::ApplicationWindow::on_button_press_event(event))
        return true;
    // A double click also arrives as its own event type; only the plain press of the first button
    // starts a drag.
    if (!movable_ || event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return false;
    begin_move_drag(int(event->button), int(event->x_root), int(event->y_root), event->time);
    return true;
}

} // namespace kv::app

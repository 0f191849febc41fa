#pragma once
// One browser window and its host: the window is made with its own state (WindowVariables, with
// its own Browser), registers itself in the window registry once it is realised, and shows its
// content one main-loop turn after that (until then it is empty). Closing the window hides it: it
// stays registered and can be brought back. Without a title bar; the window is dragged by its
// background unless the setting "disableWindowDrag" holds.
//
// Main thread only.

#include "app/shell/GtkPlatformWindow.h"
#include "app/window/WindowManager.h"

#include <gtkmm.h>

#include <functional>
#include <memory>

namespace kv::app {

class MainWindow : public Gtk::ApplicationWindow {
public:
    static constexpr int defaultWidth = 1400;
    static constexpr int defaultHeight = 900;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 700;

    struct Hooks {
        // Each time the content is shown.
        std::function<void()> contentShown;
        // After the window was hidden by its close button.
        std::function<void()> closed;
        // The window's content, made once the window is realised (none: the window stays empty).
        std::function<std::unique_ptr<Gtk::Widget>(MainWindow&)> makeContent;
    };

    MainWindow(WindowManager& registry, std::shared_ptr<WindowVariables> variables, Hooks hooks);
    ~MainWindow() override;

    const std::shared_ptr<WindowVariables>& variables() const { return variables_; }
    const std::shared_ptr<GtkPlatformWindow>& platformWindow() const { return platform_; }
    bool windowReady() const { return content_ != nullptr; }
    // Movable by dragging its background.
    void setMovableByBackground(bool movable) { movable_ = movable; }

private:
    void registerWindow();
    void showContent();
    void followSelectedTitle();
    bool on_delete_event(GdkEventAny* event) override;
    bool on_button_press_event(GdkEventButton* event) override;

    WindowManager& registry_;
    std::shared_ptr<WindowVariables> variables_;
    Hooks hooks_;
    std::shared_ptr<GtkPlatformWindow> platform_;
    Gtk::Box host_;
    std::unique_ptr<Gtk::Widget> content_;
    bool movable_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sigc::connection selection_;
    sigc::connection title_;
};

} // namespace kv::app

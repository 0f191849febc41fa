#pragma once
// What a window shows once registered. For now the window's page area (the selected tab's page);
// the sign-in gates and the browser layout with its side area take its place later.

#include "app/browser/WebView.h"
#include "app/window/WindowVariables.h"

#include <gtkmm.h>

#include <memory>

namespace kv::app {

class MainContentView : public Gtk::Box {
public:
    explicit MainContentView(std::shared_ptr<WindowVariables> variables);

private:
    std::shared_ptr<WindowVariables> variables_;
    WebView pageArea_;
};

} // namespace kv::app

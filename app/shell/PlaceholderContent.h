#pragma once
// What a window shows until it hosts the frame's MainContentView: the window's page area (the selected tab's
// page); the sign-in gates and the browser layout with its side area take its place later.

#include "app/browser/WebView.h"
#include "app/window/WindowVariables.h"

#include <gtkmm.h>

#include <memory>

namespace kv::app {

class PlaceholderContent : public Gtk::Box {
public:
    explicit PlaceholderContent(std::shared_ptr<WindowVariables> variables);

private:
    std::shared_ptr<WindowVariables> variables_;
    WebView pageArea_;
};

} // namespace kv::app

#pragma once
// A menu action that runs a closure when chosen, so that menus built in code need no separate
// handler object. The action holds the closure for its own life and is always enabled when made.

#include <giomm.h>

#include <functional>
#include <string>

namespace kv::app {

class CallbackMenuItem {
public:
    static Glib::RefPtr<Gio::SimpleAction> create(const std::string& name, std::function<void()> callback) {
        auto action = Gio::SimpleAction::create(name);
        action->signal_activate().connect(
            [callback = std::move(callback)](const Glib::VariantBase&) { callback(); });
        return action;
    }
};

} // namespace kv::app

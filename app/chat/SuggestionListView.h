#pragma once
// A recommendation item: its introduction, then up to three suggestions as underlined, chrome-less
// buttons; choosing one hands its text, exactly as shown, to the callback. Main thread only.

#include "app/services/DebugOutputItem.h"
#include "app/ui/Appearance.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

namespace kv::app {

class SuggestionListView : public Gtk::Box {
public:
    SuggestionListView(const DebugOutputItem& item, Appearance appearance,
                       std::function<void(const std::string&)> choose);
    const std::vector<Gtk::Button*>& buttons() const { return buttons_; }

private:
    Gtk::Label intro_;
    std::vector<Gtk::Button*> buttons_;
};

} // namespace kv::app

#pragma once
// The "New Tab" row above the tab list: a plus and the words, a half-opacity fill under the pointer;
// a click opens a blank selected tab before the selected one (TabListActions.h). Main thread only.

#include "app/browser/Browser.h"

#include <gtkmm/eventbox.h>

#include <memory>

namespace kv::app {

class NewTabView : public Gtk::EventBox {
public:
    static constexpr const char* label = "New Tab";

    NewTabView(std::shared_ptr<Browser> browser, bool isHovered);
    ~NewTabView() override;

    bool isHovered() const { return isHovered_; }

private:
    void setHovered(bool hovered);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<Browser> browser_;
    bool isHovered_;
};

} // namespace kv::app

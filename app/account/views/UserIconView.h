#pragma once
// The account badge of a window's bars. Signed out: a ghost button with a question-mark person.
// Signed in: the user's picture (30 x 30, clipped to a circle; a spinner while it loads and when it
// fails), else the first character of the name as written in a grey circle, else a person button.
// A click toggles a popover, arrow at its bottom edge, holding a new QuickSettingsView made for
// that opening. Follows sign-in and sign-out. Main thread only.

#include "app/account/views/QuickSettingsServices.h"

#include <gtkmm/box.h>
#include <gtkmm/popover.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class QuickSettingsView;

// What the badge shows for a user (or for nobody).
enum class BadgeContent { signedOutButton, picture, initial, personButton };
BadgeContent badgeContent(const std::optional<KevoltaUser>& user);
// The first character of the name, unchanged (no change of letter case); empty for an empty name.
std::string badgeInitial(const std::string& name);

class UserIconView : public Gtk::Box {
public:
    static constexpr int side = 30;

    explicit UserIconView(QuickSettingsServices& services);
    ~UserIconView() override;

    bool showPopover() const { return showPopover_; }
    const Gtk::Popover& popover() const { return popover_; }
    void toggle();

private:
    void build();
    Gtk::Widget& pictureBadge(const std::string& url);
    Gtk::Widget& initialBadge(const std::string& name);
    Gtk::Widget& buttonBadge(const char* symbol);
    void open();
    void onClosed();
    void dropPanel();

    QuickSettingsServices& services_;
    Gtk::Widget* shown_ = nullptr;
    Gtk::Popover popover_;
    std::unique_ptr<QuickSettingsView> panel_;
    bool showPopover_ = false;
    std::int64_t closedAt_ = 0; // monotonic microseconds of the last closing
    sigc::connection userConnection_;
};

} // namespace kv::app

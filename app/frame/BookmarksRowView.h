#pragma once
// One saved action in the side panel's list: its title (the first 100 characters, then " ..."), its
// replay success badge once it has been replayed, the star picker of its rating, for internal users
// who asked for it the stored code behind an icon, the Replay and Retry buttons, and its age.

#include "app/agents/saved_actions/SavedActionEntry.h"
#include "app/ui/ImagePickerView.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/ScoreIndicator.h"
#include "platform/core/Clock.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

// The rating a star symbol stands for: "star.slash" -1, "star.fill" 1, anything else 0.
int ratingOfSymbol(const std::string& symbol);
// The symbol the picker starts from.
std::string symbolOfRating(int rating);
// The title as the row shows it.
std::string shownSavedActionTitle(const std::string& title);

// The code icon: hovering shows "Sys1 Code" with the stored code and, when there is one, "Sys2 Code"
// with the system-2 program.
class ReplayBookmarkCodeInfo : public Gtk::EventBox {
public:
    explicit ReplayBookmarkCodeInfo(const SavedAction& action);
    bool isHovering() const { return hovering_; }
    Gtk::Popover& popover() { return popover_; }
    // The popover's texts, in order.
    std::vector<std::string> texts() const;

private:
    void setHovering(bool hovering);

    bool hovering_ = false;
    Gtk::Image icon_;
    Gtk::Popover popover_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
};

struct BookmarksRowActions {
    std::function<void()> onReplay;
    std::function<void()> onRetry;
    // The user chose a rating: the new rating (the row shows the choice already).
    std::function<void(int rating)> onRate;
    bool showCode = false;
    const platform::Clock* clock = &platform::systemClock();
};

// A list row of its own, so that the list can take it out and put it back without GTK destroying it.
class BookmarksRowView : public Gtk::ListBoxRow {
public:
    BookmarksRowView(SavedActionRef entry, BookmarksRowActions actions);

    const SavedActionRef& entry() const { return entry_; }
    const Gtk::Label& title() const { return title_; }
    const Gtk::Label& age() const { return age_; }
    ScoreIndicator* badge() { return badge_.get(); }
    ImagePickerView& stars() { return *stars_; }
    ReplayBookmarkCodeInfo* codeInfo() { return codeInfo_.get(); }
    KevoltaButton& replayButton() { return *replay_; }
    KevoltaButton& retryButton() { return *retry_; }

private:
    SavedActionRef entry_;
    BookmarksRowActions actions_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box firstLine_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Box secondLine_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::Label age_;
    std::unique_ptr<ScoreIndicator> badge_;
    std::unique_ptr<ImagePickerView> stars_;
    std::unique_ptr<ReplayBookmarkCodeInfo> codeInfo_;
    std::unique_ptr<KevoltaButton> replay_;
    std::unique_ptr<KevoltaButton> retry_;
};

} // namespace kv::app

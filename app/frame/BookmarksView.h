#pragma once
// The side panel's list of the saved actions that match what the user is typing: one row per entry
// of the manager's matchedActions, in order, keyed by the action's id. A row is rebuilt only when
// its record changed (a rating, a replay's statistics).

#include "app/agents/saved_actions/BookmarkManager.h"
#include "app/frame/BookmarksRowView.h"

#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace kv::app {

struct BookmarksViewServices {
    // Replays the action in the window's selected tab, then shows the chat.
    std::function<void(const SavedAction&)> replay;
    // Sends the action's message as a new message of the tab, then shows the chat.
    std::function<void(const SavedAction&)> retry;
    // Posts the rating body to the back end off the main thread; failures are not reported.
    std::function<void(nlohmann::ordered_json body)> postRating;
    // Whether rows show the stored code (an internal user with "showBookmarkCode").
    std::function<bool()> showsCode;
    const platform::Clock* clock = &platform::systemClock();
};

class BookmarksView : public Gtk::ScrolledWindow {
public:
    BookmarksView(BookmarkManager& bookmarks, BookmarksViewServices services);
    ~BookmarksView() override;

    // The rows in list order.
    std::vector<BookmarksRowView*> rows() const;
    BookmarksRowView* row(const std::string& id) const;

private:
    void rebuild(const SavedActionList& matched);
    void rate(const SavedAction& action, int rating);

    BookmarkManager& bookmarks_;
    BookmarksViewServices services_;
    Gtk::ListBox list_;
    std::map<std::string, std::unique_ptr<BookmarksRowView>> rows_;
    std::vector<std::string> order_;
    sigc::connection matched_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kv::app

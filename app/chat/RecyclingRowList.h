#pragma once
// A chat row list that builds rows only for the items in view and a margin around it. The rest of
// the list is two spacers whose heights are the measured heights of rows built before (kept by
// item id) or, for rows never built, the average measured height. Rows that leave the range stay
// built for a while, by id, so that scrolling back does not build them again; the oldest go first.
// While the view is at its bottom the range is anchored to the last item, so a following chat
// builds each new row once and lets the oldest built row go. The range is chosen again once new
// rows have their heights, and never while the toolkit allocates the view. Main thread only.

#include "app/chat/ChatRowList.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::app {

struct RecyclingRowListOptions {
    int marginPixels = 600;           // built beyond each edge of the page
    int estimatedRowHeight = 80;      // until some row has been measured
    std::size_t keptOutsideRows = 48; // built rows kept outside the range, by id
};

class RecyclingRowList final : public ChatRowList {
public:
    RecyclingRowList(ChatServices& services, std::function<void(const std::string&)> recommendationCallback,
                     RecyclingRowListOptions options = {});
    ~RecyclingRowList() override;

    Gtk::Widget& widget() override { return box_; }
    void setItems(const ChatItems& items) override;
    std::size_t rowCount() const override { return order_.size(); }
    MessageView* rowFor(const std::string& id) override;
    void attach(Gtk::ScrolledWindow& scroller) override;

    // The items whose rows are in the list now: [first, last) of the shown items.
    std::pair<std::size_t, std::size_t> builtRange() const { return {first_, last_}; }
    // Rows alive now, in the list or kept outside it.
    std::size_t liveRows() const { return rows_.size(); }
    // Rows built since the list was made.
    std::size_t rowsBuilt() const { return rowsBuilt_; }
    int topSpace() const { return topSpace_; }
    int bottomSpace() const { return bottomSpace_; }

private:
    struct Measured {
        int height = 0;
        std::shared_ptr<const DebugOutputItem> item; // the item as it was measured
    };
    struct Row {
        std::unique_ptr<MessageView> view;
        std::shared_ptr<const DebugOutputItem> item;
        sigc::connection allocation;
    };
    void layout();
    void layoutWhenIdle();
    bool atBottom() const;
    bool measured(std::size_t index) const; // at its item's present version
    int heightOf(std::size_t index) const;
    Row& rowOf(const std::shared_ptr<const DebugOutputItem>& item);
    void keepOutside(const std::string& id);
    void drop(const std::string& id);

    ChatServices& services_;
    std::function<void(const std::string&)> recommendationCallback_;
    RecyclingRowListOptions options_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box topSpacer_;
    Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box bottomSpacer_;
    Glib::RefPtr<Gtk::Adjustment> adjustment_;
    sigc::connection scrolled_;
    sigc::connection resized_;
    sigc::connection pendingLayout_;
    bool anchoredToBottom_ = true; // the view was at its bottom when last scrolled

    ChatItems order_;
    std::unordered_map<std::string, Row> rows_;
    std::unordered_map<std::string, Measured> heights_;
    long long measuredTotal_ = 0;
    std::deque<std::string> outside_; // built rows out of the range, oldest first
    std::vector<std::string> inBox_;  // the ids of rowsBox_'s children, in order
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    int topSpace_ = 0;
    int bottomSpace_ = 0;
    std::size_t rowsBuilt_ = 0;
    bool laying_ = false;
};

} // namespace kv::app

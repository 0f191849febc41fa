#include "app/chat/RecyclingRowList.h"

#include <glibmm/main.h>

#include <algorithm>
#include <unordered_set>

namespace kv::app {

namespace {

constexpr int unallocatedPage = 800; // the page assumed before the window has a size

// Asks for widget and everything in it to be measured again.
void remeasureWithin(Gtk::Widget& widget) {
    widget.queue_resize();
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            remeasureWithin(*child);
}

// A changed row is measured again from its innermost widgets up to the window. The toolkit passes a
// resize up only to the first widget already waiting for one, so a streamed item's text could grow
// while the widgets above kept their old heights: the card was drawn around the old text, the new
// lines below it and under the next row until some later change.
void remeasure(Gtk::Widget& row) {
    remeasureWithin(row);
    for (Gtk::Widget* above = row.get_parent(); above; above = above->get_parent())
        above->queue_resize();
}

} // namespace

RecyclingRowList::RecyclingRowList(ChatServices& services,
                                   std::function<void(const std::string&)> recommendationCallback,
                                   RecyclingRowListOptions options)
    : services_(services), recommendationCallback_(std::move(recommendationCallback)), options_(options) {
    box_.get_style_context()->add_class("kv-chat-list");
    box_.get_accessible()->set_name("Chat");
    box_.pack_start(topSpacer_, Gtk::PACK_SHRINK);
    box_.pack_start(rowsBox_, Gtk::PACK_SHRINK);
    box_.pack_start(bottomSpacer_, Gtk::PACK_SHRINK);
    box_.show_all();
}

RecyclingRowList::~RecyclingRowList() {
    scrolled_.disconnect();
    resized_.disconnect();
    pendingLayout_.disconnect();
    for (auto& [id, row] : rows_)
        row.allocation.disconnect();
}

void RecyclingRowList::attach(Gtk::ScrolledWindow& scroller) {
    scrolled_.disconnect();
    resized_.disconnect();
    adjustment_ = scroller.get_vadjustment();
    // The adjustment changes while the toolkit allocates the view; the rows are placed after.
    scrolled_ = adjustment_->signal_value_changed().connect([this] {
        anchoredToBottom_ =
            adjustment_->get_value() + adjustment_->get_page_size() >= adjustment_->get_upper() - 2;
        layoutWhenIdle();
    });
    resized_ = adjustment_->signal_changed().connect([this] { layoutWhenIdle(); });
    layout();
}

MessageView* RecyclingRowList::rowFor(const std::string& id) {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.view.get();
}

void RecyclingRowList::setItems(const ChatItems& items) {
    ChatItems order;
    order.reserve(items.size());
    std::unordered_set<std::string> wanted;
    wanted.reserve(items.size());
    for (const auto& item : items) {
        if (!item || item->hidden || !wanted.insert(item->id).second)
            continue;
        order.push_back(item);
        const auto found = rows_.find(item->id);
        // A publication shares unchanged items: a new pointer means the item changed.
        if (found != rows_.end() && found->second.item != item) {
            found->second.item = item;
            found->second.view->update(*item);
            remeasure(*found->second.view);
        }
    }
    std::vector<std::string> gone;
    for (const auto& [id, row] : rows_)
        if (!wanted.count(id))
            gone.push_back(id);
    for (const auto& id : gone)
        drop(id);
    for (auto it = heights_.begin(); it != heights_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        measuredTotal_ -= it->second.height;
        it = heights_.erase(it);
    }
    order_ = std::move(order);
    // New items while the view shows the bottom: the newest rows are the ones in view.
    if (atBottom())
        anchoredToBottom_ = true;
    layout();
}

bool RecyclingRowList::atBottom() const {
    return !adjustment_ ||
           adjustment_->get_value() + adjustment_->get_page_size() >= adjustment_->get_upper() - 2;
}

bool RecyclingRowList::measured(std::size_t index) const {
    const auto found = heights_.find(order_[index]->id);
    return found != heights_.end() && found->second.item == order_[index];
}

int RecyclingRowList::heightOf(std::size_t index) const {
    if (measured(index))
        return heights_.at(order_[index]->id).height;
    if (heights_.empty())
        return options_.estimatedRowHeight;
    return int(measuredTotal_ / (long long)heights_.size());
}

RecyclingRowList::Row& RecyclingRowList::rowOf(const std::shared_ptr<const DebugOutputItem>& item) {
    auto found = rows_.find(item->id);
    if (found != rows_.end()) {
        const auto kept = std::find(outside_.begin(), outside_.end(), item->id);
        if (kept != outside_.end())
            outside_.erase(kept);
        return found->second;
    }
    Row row{std::make_unique<MessageView>(services_, *item, recommendationCallback_), item, {}};
    ++rowsBuilt_;
    row.allocation = row.view->signal_size_allocate().connect([this, id = item->id](Gtk::Allocation& box) {
        const auto shown = rows_.find(id);
        if (shown == rows_.end())
            return;
        auto& measured = heights_[id];
        const bool grewOrShrank = measured.height != box.get_height();
        measuredTotal_ += box.get_height() - measured.height;
        measured = {box.get_height(), shown->second.item};
        if (grewOrShrank)
            layoutWhenIdle();
    });
    row.view->show_all();
    return rows_.emplace(item->id, std::move(row)).first->second;
}

void RecyclingRowList::keepOutside(const std::string& id) {
    outside_.push_back(id);
    while (outside_.size() > options_.keptOutsideRows) {
        const std::string oldest = outside_.front();
        outside_.pop_front();
        drop(oldest);
    }
}

void RecyclingRowList::drop(const std::string& id) {
    const auto found = rows_.find(id);
    if (found == rows_.end())
        return;
    found->second.allocation.disconnect();
    if (found->second.view->get_parent())
        rowsBox_.remove(*found->second.view);
    rows_.erase(found);
    const auto kept = std::find(outside_.begin(), outside_.end(), id);
    if (kept != outside_.end())
        outside_.erase(kept);
    const auto shown = std::find(inBox_.begin(), inBox_.end(), id);
    if (shown != inBox_.end())
        inBox_.erase(shown);
}

// The range was chosen with the heights known then: guesses for rows not yet measured and for rows
// whose item changed. Once the rows are allocated it is chosen again with their real heights, after
// the toolkit's pass (rows cannot come and go in the middle of an allocation) and before its next.
void RecyclingRowList::layoutWhenIdle() {
    if (pendingLayout_.connected())
        return;
    pendingLayout_ = Glib::signal_idle().connect(
        [this] {
            layout();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void RecyclingRowList::layout() {
    if (laying_)
        return;
    laying_ = true;
    const std::size_t count = order_.size();
    const double page =
        adjustment_ && adjustment_->get_page_size() > 0 ? adjustment_->get_page_size() : unallocatedPage;
    std::size_t first = 0;
    std::size_t last = count;
    if (anchoredToBottom_ || !adjustment_) {
        // From the last item up until the page and the margin are covered.
        // A row not measured yet counts at most the first guess: the average a long answer swells
        // would make a few new rows seem to fill the page and leave the answer, still in view, out.
        double covered = 0;
        first = count;
        while (first > 0 && covered < page + options_.marginPixels) {
            --first;
            covered +=
                measured(first) ? heightOf(first) : std::min(heightOf(first), options_.estimatedRowHeight);
        }
    } else {
        const double top = adjustment_->get_value() - options_.marginPixels;
        const double bottom = adjustment_->get_value() + page + options_.marginPixels;
        double y = 0;
        first = count;
        last = count;
        for (std::size_t i = 0; i < count; ++i) {
            const double next = y + heightOf(i);
            if (first == count && next > top)
                first = i;
            if (y >= bottom) {
                last = i;
                break;
            }
            y = next;
        }
        if (first == count)
            first = last = count;
    }

    std::vector<std::string> ids;
    ids.reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
        ids.push_back(order_[i]->id);
    if (ids != inBox_) {
        const std::unordered_set<std::string> keep(ids.begin(), ids.end());
        for (const auto& id : std::vector<std::string>(inBox_))
            if (!keep.count(id)) {
                const auto found = rows_.find(id);
                if (found != rows_.end() && found->second.view->get_parent())
                    rowsBox_.remove(*found->second.view);
                keepOutside(id);
            }
        for (std::size_t i = first; i < last; ++i) {
            auto& view = *rowOf(order_[i]).view;
            if (!view.get_parent())
                rowsBox_.pack_start(view, Gtk::PACK_SHRINK);
            rowsBox_.reorder_child(view, int(i - first));
        }
        inBox_ = std::move(ids);
    }
    first_ = first;
    last_ = last;

    int above = 0;
    int below = 0;
    for (std::size_t i = 0; i < first; ++i)
        above += heightOf(i);
    for (std::size_t i = last; i < count; ++i)
        below += heightOf(i);
    if (above != topSpace_)
        topSpacer_.set_size_request(-1, above);
    if (below != bottomSpace_)
        bottomSpacer_.set_size_request(-1, below);
    topSpace_ = above;
    bottomSpace_ = below;
    laying_ = false;
}

} // namespace kv::app

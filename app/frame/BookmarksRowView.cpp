/*
 * Builds one row of the saved-action list and converts between star symbols and ratings. The
 * constructor lays the row out once from the entry's record, adding the badge and the code icon
 * only when the record or the options call for them. Star choices travel back through
 * ratingOfSymbol to onRate, and button presses go to onReplay and onRetry, with empty callbacks
 * skipped. The code icon works on its own: enter and leave events meet in setHovering, which opens
 * or closes its popover.
 */
#include "app/frame/BookmarksRowView.h"

#include "app/services/DateTexts.h"
#include "app/ui/SymbolIcons.h"
#include "platform/core/Graphemes.h"

#include <gtkmm/label.h>

namespace kv::app {

namespace {

constexpr std::size_t titleLimit = 100;
// The picker reports one of these names back, so each must be known to ratingOfSymbol and
// symbolOfRating; a name they lack would count as rating 0.
const std::vector<std::string> ratingSymbols = {"star.slash", "star", "star.fill"};

// The label is managed, so the container it is packed into destroys it; callers must pack it and
// not delete it.
Gtk::Label* managedLabel(const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_selectable(true);
    return label;
}

} // namespace

int ratingOfSymbol(const std::string& symbol) {
    if (symbol == "star.slash")
        return -1;
    if (symbol == "star.fill")
        return 1;
    return 0;
}

// Undoes ratingOfSymbol for -1, 0 and 1. Other numbers show the plain star, so a stored 5 would
// read back as 0.
std::string symbolOfRating(int rating) {
    if (rating == 1)
        return "star.fill";
    if (rating == -1)
        return "star.slash";
    return "star";
}

std::string shownSavedActionTitle(const std::string& title) {
    if (platform::graphemeCount(title) <= titleLimit)
        return title;
    // The limit counts the title alone: 101 characters become 100 plus " ...", 104 in all.
    return platform::graphemePrefix(title, titleLimit) + " ...";
}

ReplayBookmarkCodeInfo::ReplayBookmarkCodeInfo(const SavedAction& action) {
    icon_.set_from_icon_name(std::string(iconNameForSymbol("text.word.spacing").value_or("image-missing")),
                             Gtk::ICON_SIZE_MENU);
    add(icon_);
    set_tooltip_text("Stored code");
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        setHovering(true);
        return false;
    });
    signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // An inferior leave means the pointer went into a child window of the icon and is still
        // over it, so the popover stays open.
        if (event->detail != GDK_NOTIFY_INFERIOR)
            setHovering(false);
        return false;
    });
    column_.set_border_width(8);
    column_.pack_start(*managedLabel("Sys1 Code"), Gtk::PACK_SHRINK);
    column_.pack_start(*managedLabel(action.code), Gtk::PACK_SHRINK);
    if (!action.system2Code.empty()) {
        column_.pack_start(*managedLabel("Sys2 Code"), Gtk::PACK_SHRINK);
        column_.pack_start(*managedLabel(action.system2Code), Gtk::PACK_SHRINK);
    }
    column_.show_all();
    popover_.add(column_);
    popover_.set_relative_to(*this);
    // A modal popover grabs input, which would get in the way of an icon that opens and closes by
    // hovering.
    popover_.set_modal(false);
}

void ReplayBookmarkCodeInfo::setHovering(bool hovering) {
    hovering_ = hovering;
    if (hovering)
        popover_.popup();
    else
        popover_.popdown();
}

std::vector<std::string> ReplayBookmarkCodeInfo::texts() const {
    std::vector<std::string> out;
    for (const auto* child : column_.get_children())
        if (const auto* label = dynamic_cast<const Gtk::Label*>(child))
            out.push_back(label->get_text());
    return out;
}

BookmarksRowView::BookmarksRowView(SavedActionRef entry, BookmarksRowActions actions)
    : entry_(std::move(entry)), actions_(std::move(actions)) {
    // Reads through the member because the parameter has already been moved from.
    const auto& action = entry_->action;
    set_activatable(false);
    set_selectable(false);
    body_.set_margin_bottom(10);

    title_.set_text(shownSavedActionTitle(action.title));
    title_.set_xalign(0);
    title_.set_line_wrap(true);
    title_.set_lines(3);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    firstLine_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);

    // Without a replay badge_ stays null, and so does codeInfo_ below when the code is not wanted;
    // callers of badge() and codeInfo() must check.
    if (action.replayCount >= 1) {
        badge_ =
            std::make_unique<ScoreIndicator>(action.score, action.replaySuccessCount, action.replayCount);
        firstLine_.pack_start(*badge_, Gtk::PACK_SHRINK);
    }
    stars_ = std::make_unique<ImagePickerView>(
        ImagePickerView::Options{.systemImages = ratingSymbols,
                                 .selectedImage = symbolOfRating(action.rating),
                                 .onImageSelect =
                                     [this](const std::string& symbol) {
                                         if (actions_.onRate)
                                             actions_.onRate(ratingOfSymbol(symbol));
                                     },
                                 .name = "Rating"});
    firstLine_.pack_start(*stars_, Gtk::PACK_SHRINK);
    if (actions_.showCode) {
        codeInfo_ = std::make_unique<ReplayBookmarkCodeInfo>(action);
        firstLine_.pack_start(*codeInfo_, Gtk::PACK_SHRINK);
    }
    replay_ = std::make_unique<KevoltaButton>(
        KevoltaButton::Options{.systemImageName = "play", .text = "Replay", .action = [this] {
                                   if (actions_.onReplay)
                                       actions_.onReplay();
                               }});
    retry_ = std::make_unique<KevoltaButton>(
        KevoltaButton::Options{.systemImageName = "arrow.circlepath", .text = "Retry", .action = [this] {
                                   if (actions_.onRetry)
                                       actions_.onRetry();
                               }});
    firstLine_.pack_start(*replay_, Gtk::PACK_SHRINK);
    firstLine_.pack_start(*retry_, Gtk::PACK_SHRINK);

    // The age is worked out once, when the row is built, and the clock pointer is dereferenced
    // here, so it must not be null.
    age_.set_text(relativeTimeString(action.date, *actions_.clock));
    age_.set_xalign(0);
    age_.set_opacity(0.618);
    age_.get_style_context()->add_class("dim-label");
    secondLine_.pack_start(age_, Gtk::PACK_SHRINK);

    body_.pack_start(firstLine_, Gtk::PACK_SHRINK);
    body_.pack_start(secondLine_, Gtk::PACK_SHRINK);
    add(body_);
    show_all();
}

} // namespace kv::app

/*
 * Builds the whole list once in the constructor: the item's message as a label, then one button
 * for each line that recommendationLines returns. Both kinds of text pass through escaped before
 * they go into Pango markup, with colours written by hex. A changed item needs a new view, as
 * there is no update method.
 */
#include "app/chat/SuggestionListView.h"

#include "app/chat/ChatBubbleStyle.h"
#include "app/chat/RecommendationLines.h"

#include <glib.h>

namespace kv::app {

namespace {

std::string hex(const Rgba& c) {
    char text[16];
    // Adding 0.5 before the cut to int rounds to the nearest step: 0.5 gives 128.0, written as 80.
    // Channels must lie within 0 to 1 to fill exactly two digits each.
    g_snprintf(text, sizeof text, "#%02x%02x%02x", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
               int(c.blue * 255 + 0.5));
    return text;
}

std::string escaped(const std::string& text) {
    // GLib allocates the escaped copy, so it is freed with g_free once the string has taken its
    // text.
    char* markup = g_markup_escape_text(text.c_str(), gssize(text.size()));
    std::string result = markup;
    g_free(markup);
    return result;
}

} // namespace

SuggestionListView::SuggestionListView(const DebugOutputItem& item, Appearance appearance,
                                       std::function<void(const std::string&)> choose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
    get_style_context()->add_class("kv-suggestions");
    const auto text = hex(messageTextColor(item.owner, item.type.kind, appearance));
    const auto underline = suggestionUnderlineColor(appearance);
    intro_.set_markup("<span foreground=\"" + text + "\">" + escaped(item.message) + "</span>");
    intro_.set_xalign(0);
    intro_.set_line_wrap(true);
    intro_.set_visible(!item.message.empty());
    pack_start(intro_, Gtk::PACK_SHRINK);
    for (const auto& line : recommendationLines(item.type.text.value_or(""))) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_markup("<span foreground=\"" + text + "\" underline=\"single\" underline_color=\"" +
                          hex(underline) + "\">" + escaped(line) + "</span>");
        label->set_line_wrap(true);
        label->set_xalign(0);
        button->add(*label);
        button->set_relief(Gtk::RELIEF_NONE);
        button->set_halign(Gtk::ALIGN_START);
        button->get_accessible()->set_name(line);
        // Both captures are copies, because the loop's line and the constructor's arguments are
        // gone by the time of a click. The line is the unescaped text.
        button->signal_clicked().connect([choose, line] {
            if (choose)
                choose(line);
        });
        buttons_.push_back(button);
        pack_start(*button, Gtk::PACK_SHRINK);
    }
    set_margin_top(8);
    set_margin_bottom(8);
    show_all();
    // show_all has just revealed the label even for an empty message, so its visibility is set
    // again, and later show_all calls now pass it by.
    intro_.set_no_show_all(true);
    intro_.set_visible(!item.message.empty());
}

} // namespace kv::app

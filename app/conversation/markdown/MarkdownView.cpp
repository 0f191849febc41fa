/*
 * Keeps a vertical box of widgets in step with a parsed document. setText parses and, when the
 * document differs, calls rebuild, which matches the new blocks with the entries of the last round
 * and either keeps a widget or has build make a new one. entries_ holds one entry per block in
 * display order, and the colour and highlighting calls walk it. Widgets take options_ and
 * tableClass_ as they stand when built, so a later change has to reach existing widgets by such a
 * walk or by a rebuild.
 */
#include "app/conversation/markdown/MarkdownView.h"

#include "app/conversation/markdown/LinkPolicy.h"
#include "app/conversation/markdown/TableBorderStyles.h"

#include <gtkmm/eventbox.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <map>
#include <memory>
#include <utility>

namespace kv::app {

namespace {

constexpr int blockSpacing = 8;

// A level outside 1...6 is clamped before it becomes an index: 0 reads as 1, and 7 as 6.
const char* headingClass(int level) {
    static const char* names[] = {"kv-md-h1", "kv-md-h2", "kv-md-h3", "kv-md-h4", "kv-md-h5", "kv-md-h6"};
    return names[std::clamp(level, 1, 6) - 1];
}

using Key = std::pair<int, int>;

} // namespace

// True tells GTK that the link is dealt with. False would let its default handler open the URL, so
// refused links return true as well.
bool MarkdownView::activateLink(const std::string& url, const std::function<void(const std::string&)>& open) {
    if (decideLink(url) == LinkDecision::open && open)
        open(url);
    return true;
}

MarkdownView::MarkdownView(MarkdownViewOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, blockSpacing), options_(std::move(options)) {
    get_style_context()->add_class("kv-markdown");
    // Sets tableClass_ before any table is built; there are no entries to restyle yet.
    setTableBorderColor(options_.tableBorderColor);
}

void MarkdownView::setTableBorderColor(const std::string& cssColor) {
    options_.tableBorderColor = cssColor;
    auto next = TableBorderStyles::classFor(cssColor);
    if (next == tableClass_)
        return;
    for (auto& entry : entries_)
        if (entry.block.kind == MarkdownBlockKind::table) {
            // A table's widget is the event box from table(), and the grid that carries the colour
            // class is its child; the cast relies on that nesting.
            auto style = static_cast<Gtk::Bin*>(entry.widget)->get_child()->get_style_context();
            style->remove_class(tableClass_);
            style->add_class(next);
        }
    // Assigned after the loop, which still needs the old name to remove it.
    tableClass_ = std::move(next);
}

void MarkdownView::highlightCodeAgain() {
    for (auto& entry : entries_)
        if (auto* code = dynamic_cast<CodeBlockView*>(entry.widget))
            code->highlightAgain();
}

void MarkdownView::setText(std::string_view text) {
    auto next = parseMarkdown(text, {.lineBreaks = options_.lineBreaks});
    if (next == document_ && !entries_.empty())
        return;
    document_ = std::move(next);
    rebuild();
}

void MarkdownView::setHighlighting(Highlighting highlighting) {
    if (options_.highlighting == highlighting)
        return;
    options_.highlighting = highlighting;
    rebuild();
}

// Empties entries_ into a map by start position, then fills it again in document order. What is
// left in the map at the end has lost its block or was replaced by a new widget, and is destroyed.
void MarkdownView::rebuild() {
    std::map<Key, Entry> old;
    for (auto& entry : entries_)
        old.emplace(Key{entry.block.startLine, entry.block.startColumn}, std::move(entry));
    entries_.clear();

    int position = 0;
    for (const auto& block : document_.blocks) {
        // Blocks other than code record off whatever the setting is, so switching highlighting
        // makes just the code blocks differ and be rebuilt.
        const auto highlighting =
            block.kind == MarkdownBlockKind::code ? options_.highlighting : Highlighting::off;
        auto found = old.find({block.startLine, block.startColumn});
        Gtk::Widget* widget = nullptr;
        if (found != old.end() && found->second.block == block &&
            found->second.highlighting == highlighting) {
            widget = found->second.widget;
            old.erase(found);
        } else {
            widget = &build(block);
            ++blocksBuilt_;
            pack_start(*widget, Gtk::PACK_SHRINK);
        }
        // Puts this block at its index. Widgets still waiting in the map slide behind it, so the
        // order is right once they are destroyed.
        reorder_child(*widget, position++);
        entries_.push_back({block, highlighting, widget});
    }
    for (auto& [key, entry] : old)
        gtk_widget_destroy(entry.widget->gobj()); // managed: its wrapper goes with it
}

Gtk::Widget& MarkdownView::build(const MarkdownBlock& block) {
    switch (block.kind) {
    case MarkdownBlockKind::heading:
        return label(block.markup, headingClass(block.headingLevel));
    case MarkdownBlockKind::list:
        return label(block.markup, "kv-md-list");
    case MarkdownBlockKind::quote:
        return label(block.markup, "kv-md-quote");
    case MarkdownBlockKind::html:
        return label(block.markup, "kv-md-html");
    case MarkdownBlockKind::code:
        return *Gtk::make_managed<CodeBlockView>(block.language, block.code, options_.code,
                                                 options_.highlighting);
    case MarkdownBlockKind::table:
        return table(block.table);
    case MarkdownBlockKind::rule: {
        auto& rule = *Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
        rule.show();
        return rule;
    }
    case MarkdownBlockKind::paragraph:
        break;
    }
    return label(block.markup, "kv-md-paragraph");
}

Gtk::Widget& MarkdownView::label(const std::string& markup, const char* styleClass, Selection selection) {
    auto& label = *Gtk::make_managed<Gtk::Label>();
    label.set_markup(markup);
    label.set_selectable(selection == Selection::now);
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label.set_xalign(0);
    label.set_can_focus(false);
    label.get_style_context()->add_class(styleClass);
    // The false connects ahead of GTK's own handler, where the true from activateLink ends the
    // signal. openLink is captured as a copy, so the label needs no pointer to the view.
    label.signal_activate_link().connect(
        [open = options_.openLink](const Glib::ustring& url) { return activateLink(url, open); }, false);
    label.show();
    return label;
}

Gtk::Widget& MarkdownView::table(const MarkdownTable& table) {
    auto& grid = *Gtk::make_managed<Gtk::Grid>();
    grid.get_style_context()->add_class("kv-md-table");
    grid.get_style_context()->add_class(tableClass_);
    grid.set_halign(Gtk::ALIGN_START);
    std::vector<Gtk::Label*> cells;
    for (std::size_t row = 0; row < table.rows.size(); ++row)
        for (std::size_t column = 0; column < table.rows[row].size(); ++column) {
            const auto& text = table.rows[row][column];
            // label() makes a Gtk::Label and returns it as a widget, which the cast relies on. The
            // cell's markup is already escaped, so the bold tags can go round it as they are.
            auto& cell = static_cast<Gtk::Label&>(
                label(row < table.headerRows ? "<b>" + text + "</b>" : text, "kv-md-cell", Selection::later));
            auto style = cell.get_style_context();
            if (column + 1 == table.rows[row].size())
                style->add_class("kv-md-last-column");
            if (row + 1 == table.rows.size())
                style->add_class("kv-md-last-row");
            cell.set_hexpand(true);
            grid.attach(cell, static_cast<int>(column), static_cast<int>(row));
            cells.push_back(&cell);
        }
    grid.show();
    // Selectable labels are dear (each gets its own input window and gestures), and a long reply
    // has hundreds of cells: a table's cells become selectable when the pointer first comes over it.
    auto& area = *Gtk::make_managed<Gtk::EventBox>();
    area.set_visible_window(false);
    area.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::POINTER_MOTION_MASK);
    area.set_halign(Gtk::ALIGN_START);
    area.add(grid);
    // The handler disconnects itself after the first entry, but its connection exists only once
    // connect has returned. The shared pointer lets the lambda hold the connection before it is
    // filled in.
    auto enter = std::make_shared<sigc::connection>();
    auto makeSelectable = [cells, enter](GdkEventCrossing*) {
        for (auto* cell : cells)
            cell->set_selectable(true);
        enter->disconnect();
        return false;
    };
    *enter = area.signal_enter_notify_event().connect(makeSelectable);
    area.show();
    return area;
}

} // namespace kv::app

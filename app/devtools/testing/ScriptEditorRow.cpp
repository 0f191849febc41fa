/*
 * Puts a JavaScript source view into a scrolled, framed row and keeps its text equal to the
 * state's testingCode. Edits in the buffer go to the state, and changes of the state come back
 * through followState. The writing_ flag separates the two directions, and the destructor cuts
 * both connections.
 */
#include "app/devtools/testing/ScriptEditorRow.h"

#include <gtkmm/cssprovider.h>
#include <gtksourceview/gtksource.h>

namespace kv::app {

namespace {

// A source view over a buffer highlighting JavaScript.
GtkWidget* javaScriptView() {
    GtkSourceBuffer* buffer = gtk_source_buffer_new(nullptr);
    // If the "js" definition is not installed, the editor still works, only without colours.
    if (auto* language =
            gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "js"))
        gtk_source_buffer_set_language(buffer, language);
    gtk_source_buffer_set_highlight_syntax(buffer, TRUE);
    GtkWidget* view = gtk_source_view_new_with_buffer(buffer);
    // The view holds its own reference to the buffer; dropping this one lets the buffer go with
    // the view.
    g_object_unref(buffer);
    gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(view), TRUE);
    gtk_source_view_set_auto_indent(GTK_SOURCE_VIEW(view), TRUE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    return view;
}

void outlineInGray(Gtk::Frame& frame) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("frame > border { border: 1px solid gray; }");
    // Added to this frame's own style context, not to the whole screen.
    frame.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

ScriptEditorRow::ScriptEditorRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services, Gtk::ORIENTATION_VERTICAL) {
    set_halign(Gtk::ALIGN_FILL);
    set_margin_start(10);
    set_margin_end(10);
    set_margin_top(6);
    set_margin_bottom(6);
    // The wrapper takes no extra reference, and the managed view passes to the scroller once
    // added.
    editor_ = Gtk::manage(Glib::wrap(GTK_TEXT_VIEW(javaScriptView()), false));
    editor_->set_name("testingCode");
    editor_->get_accessible()->set_name("Script editor");
    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    // Short enough that the rows under it show in a side panel; it scrolls.
    scroller_.set_size_request(-1, 120);
    scroller_.add(*editor_);
    frame_.add(scroller_);
    outlineInGray(frame_);
    pack_start(frame_, Gtk::PACK_EXPAND_WIDGET);

    // Filled before the handlers are connected, so loading the stored text does not write it back.
    editor_->get_buffer()->set_text(state_.testingCode.get());
    connections_.push_back(editor_->get_buffer()->signal_changed().connect([this] {
        // Raised around the set so that a change signalled during that call makes followState
        // return instead of rewriting the buffer being edited.
        writing_ = true;
        state_.testingCode.set(editor_->get_buffer()->get_text());
        writing_ = false;
    }));
    connections_.push_back(
        state_.testingCode.changed().connect([this](const std::string& code) { followState(code); }));
}

// The handlers capture this as a plain pointer, so nothing else ends them with the row; a later
// change of the state would call into a destroyed object.
ScriptEditorRow::~ScriptEditorRow() {
    for (auto& connection : connections_)
        connection.disconnect();
}

void ScriptEditorRow::followState(const std::string& code) {
    // Equal text is skipped as well, since replacing it would disturb the cursor for nothing.
    if (writing_ || editor_->get_buffer()->get_text() == code)
        return;
    editor_->get_buffer()->set_text(code);
}

} // namespace kv::app

/*
 * Lays out the key settings and ties the entry to globals_.anthropicKey in both directions. An
 * edit is written through at once, and the key is read again whenever the view is mapped, so a
 * change made elsewhere shows up then. The loading_ flag tells the two directions apart: both end
 * in the entry's changed signal, but only an edit may be saved.
 */
#include "app/account/views/APIKeySettingsView.h"

#include "app/services/GlobalVariables.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstdio>

namespace kv::app {

// "abcdefgh" gives "Verifying API key: abcde...". A key shorter than five characters appears
// whole, and an empty one leaves just the dots.
std::string keyVerificationLine(const std::string& key) {
    // Five characters, not bytes: a cut inside a multi-byte character would print half of it.
    const Glib::ustring text(key);
    return "Verifying API key: " + text.substr(0, 5).raw() + "...";
}

APIKeySettingsView::APIKeySettingsView(GlobalVariables& globals)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), globals_(globals) {
    auto& titleRow = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto& title = *Gtk::make_managed<Gtk::Label>("Anthropic API Key");
    title.get_style_context()->add_class("kv-settings-title");
    titleRow.pack_start(title, Gtk::PACK_SHRINK);
    setAccessibleName(enabled_, "Anthropic API Key");
    titleRow.pack_end(enabled_, Gtk::PACK_SHRINK);
    pack_start(titleRow, Gtk::PACK_SHRINK);

    auto& explanation = *Gtk::make_managed<Gtk::Label>();
    explanation.set_markup(
        "You can put in <span foreground=\"#0a7aff\" underline=\"single\">your Anthropic key</span>"
        " to use Claude at cost. When enabled, this key will be used for anthropic carry-on "
        "agent.");
    explanation.set_line_wrap(true);
    explanation.set_xalign(0);
    pack_start(explanation, Gtk::PACK_SHRINK);

    auto& keyRow = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    key_.set_visibility(false);
    // Only a hint to input methods; the line above is what hides the characters.
    key_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    key_.set_placeholder_text("Enter your API key");
    key_.set_size_request(-1, 44);
    setAccessibleName(key_, "Enter your API key");
    key_.signal_changed().connect(sigc::mem_fun(*this, &APIKeySettingsView::saveAnthropicKey));
    keyRow.pack_start(key_, Gtk::PACK_EXPAND_WIDGET);

    auto& verify = *Gtk::make_managed<Gtk::Button>();
    verify.get_style_context()->add_class("kv-verify");
    auto& verifyRow = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    verifyRow.pack_start(*Gtk::make_managed<Gtk::Label>("Verify"), Gtk::PACK_SHRINK);
    auto& arrow = *Gtk::make_managed<Gtk::Image>();
    arrow.set_from_icon_name(std::string(iconNameForSymbol("arrow.right").value_or("go-next-symbolic")),
                             Gtk::ICON_SIZE_BUTTON);
    verifyRow.pack_start(arrow, Gtk::PACK_SHRINK);
    verify.add(verifyRow);
    setAccessibleName(verify, "Verify");
    verify.signal_clicked().connect(sigc::mem_fun(*this, &APIKeySettingsView::logKeyVerification));
    keyRow.pack_start(verify, Gtk::PACK_SHRINK);
    pack_start(keyRow, Gtk::PACK_SHRINK);

    // The constructor's own call below fills the entry before the first map. The changed handler
    // is connected by then, so that load needs the loading_ guard as well.
    signal_map().connect(sigc::mem_fun(*this, &APIKeySettingsView::loadAnthropicKey));
    loadAnthropicKey();
}

void APIKeySettingsView::loadAnthropicKey() {
    // Equal text is left alone, since setting it again would move the cursor for nothing.
    if (key_.get_text() == globals_.anthropicKey)
        return;
    // set_text() emits changed before it returns, so the flag has to span just that call.
    loading_ = true; // the loaded key is no edit
    key_.set_text(globals_.anthropicKey);
    loading_ = false;
}

// Runs on each change, so there is no separate save step, and clearing the entry stores an empty
// key.
void APIKeySettingsView::saveAnthropicKey() {
    if (!loading_)
        globals_.anthropicKey = key_.get_text();
}

void APIKeySettingsView::logKeyVerification() {
    std::printf("%s\n", keyVerificationLine(key_.get_text()).c_str());
    // Output to a pipe or file is buffered, and the flush makes the line appear at once.
    std::fflush(stdout);
}

} // namespace kv::app

#include "app/account/views/APIKeySettingsView.h"

#include "app/services/GlobalVariables.h"
#include "app/services/Logger.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstdio>

namespace kv::app {

std::string keyVerificationLine(const std::string& key) {
    return "Verifying API key: " + std::to_string(Glib::ustring(key).size()) + " characters";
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
    key_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    key_.set_placeholder_text("Enter your API key");
    key_.set_size_request(-1, 44);
    setAccessibleName(key_, "Enter your API key");
    key_.signal_focus_out_event().connect([this](GdkEventFocus*) {
        saveAnthropicKey();
        return false;
    });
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

    signal_map().connect(sigc::mem_fun(*this, &APIKeySettingsView::loadAnthropicKey));
    signal_unmap().connect(sigc::mem_fun(*this, &APIKeySettingsView::saveAnthropicKey));
    loadAnthropicKey();
}

std::string APIKeySettingsView::storedKey() const {
    const auto kept = globals_.modelKeyMap.find(provider);
    return kept == globals_.modelKeyMap.end() ? std::string() : kept->second;
}

void APIKeySettingsView::loadAnthropicKey() {
    if (key_.get_text() != storedKey())
        key_.set_text(storedKey());
}

void APIKeySettingsView::saveAnthropicKey() {
    const std::string typed = key_.get_text();
    if (typed == storedKey())
        return;
    if (auto kept = globals_.setModelKey(provider, typed); !kept)
        Logger::warn("The Anthropic key was not saved:", platform::toString(kept.error()));
}

void APIKeySettingsView::logKeyVerification() {
    saveAnthropicKey();
    std::printf("%s\n", keyVerificationLine(key_.get_text()).c_str());
    std::fflush(stdout);
}

} // namespace kv::app

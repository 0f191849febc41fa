#pragma once
// The key panel of the settings sheet: a switch (kept by the panel only), the explanation, and a
// masked field for the user's own Anthropic key: the "anthropic" provider key the language service
// sends, loaded each time the panel is shown and stored through the application state (the secret
// store, then memory) when the field loses the focus, the panel is hidden or "Verify" is pressed.
// "Verify" writes one diagnostic line with the key's length; the key itself never reaches any output.
// Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/switch.h>

#include <string>
#include <string_view>

namespace kv::app {

class GlobalVariables;

// The "Verify" line: "Verifying API key: <n> characters".
std::string keyVerificationLine(const std::string& key);

class APIKeySettingsView : public Gtk::Box {
public:
    explicit APIKeySettingsView(GlobalVariables& globals);

    bool apiKeyEnabled() const { return enabled_.get_active(); }

private:
    static constexpr std::string_view provider = "anthropic";

    std::string storedKey() const;
    void loadAnthropicKey();
    void saveAnthropicKey();
    void logKeyVerification();

    GlobalVariables& globals_;
    Gtk::Switch enabled_;
    Gtk::Entry key_;
};

} // namespace kv::app

#pragma once
// The key panel of the settings sheet: a switch (kept by the panel only), the explanation, and a
// masked field for the user's own Anthropic key, loaded from the application state's in-memory key
// each time the panel is shown and written back on every edit; nothing stores it, so it is empty
// after a restart. "Verify" writes one diagnostic line with the key's first five characters and
// changes nothing. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/switch.h>

#include <string>

namespace kv::app {

class GlobalVariables;

// The "Verify" line: "Verifying API key: " and the key's first five characters (all of a shorter
// key), then "...".
std::string keyVerificationLine(const std::string& key);

class APIKeySettingsView : public Gtk::Box {
public:
    explicit APIKeySettingsView(GlobalVariables& globals);

    bool apiKeyEnabled() const { return enabled_.get_active(); }

private:
    void loadAnthropicKey();
    void saveAnthropicKey();
    void logKeyVerification();

    GlobalVariables& globals_;
    Gtk::Switch enabled_;
    Gtk::Entry key_;
    bool loading_ = false;
};

} // namespace kv::app

#pragma once
// The quick-settings panel the account badge opens: who is signed in, the two agent modes, parallel
// browsing with its limit, recording, the colour theme, the back-end region with its ping, the
// settings sheet, and signing in or out. It keeps nothing of its own: every control reads and writes a shared
// service (QuickSettingsServices), and it follows their changes while open. Made anew each time the popover
// opens. Main thread only.

#include "app/account/views/AgentModeCoupling.h"
#include "app/account/views/QuickSettingsServices.h"
#include "platform/settings/Settings.h"

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::app {

class DefaultBrowserService;
class ThemeSwatch;

class QuickSettingsView : public Gtk::Box {
public:
    explicit QuickSettingsView(QuickSettingsServices& services);
    ~QuickSettingsView() override;

    // Whether this browser opens web links, as the check made when the panel opened last told it.
    bool isDefaultBrowser() const { return isDefaultBrowser_; }

private:
    void build();
    void scheduleBuild();
    void addHeader(const KevoltaUser& profile);
    void addAgentRows();
    Gtk::Box& switchRow(Gtk::Switch*& control, const std::string& label, int labelOffset);
    Gtk::Box& maxParallelismLine();
    void addThemeRow();
    void addServerRow();
    void addActionButton(const std::string& text, std::function<void()> action);

    void refreshAgentRows();
    void refreshMaxField();
    void refreshSwatches();
    void refreshServer();
    void refreshPing();
    void onFieldEdited();
    void storeMaxParallelism(std::int64_t value);
    void onServerChosen();
    void openSettings();
    void signIn();

    QuickSettingsServices& services_;
    AgentModeCoupling coupling_;
    Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};

    // Controls of the layout on screen; null where the layout has none.
    Gtk::Switch* single_ = nullptr;
    Gtk::Switch* multi_ = nullptr;
    Gtk::Switch* parallel_ = nullptr;
    Gtk::Switch* record_ = nullptr;
    Gtk::Box* parallelRow_ = nullptr;
    Gtk::Label* parallelLabel_ = nullptr;
    Gtk::Box* maxLine_ = nullptr;
    Gtk::Entry* maxField_ = nullptr;
    Gtk::ComboBoxText* server_ = nullptr;
    Gtk::Label* ping_ = nullptr;
    std::vector<ThemeSwatch*> swatches_;

    std::unique_ptr<DefaultBrowserService> defaultBrowser_;
    bool isDefaultBrowser_ = false;
    std::string selectedServer_;
    bool updating_ = false;
    bool buildPending_ = false;
    std::vector<platform::Settings::Observation> observations_;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app

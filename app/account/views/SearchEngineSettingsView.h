#pragma once
// The settings sheet's "Browsing" section: the host of the search engine that words typed in the
// address bar go to (the setting "app.search.host", SearchHost.h). The field shows the host in use,
// the default's name greyed while none is set. "Save" (or Return in the field) keeps a host and
// says where words now go; an empty field drops the setting (the environment's host or the default
// serve again); text that is no host is not kept, and the line under the field says why and what to
// type instead. Main thread only.

#include "llm/Configuration.h"
#include "platform/settings/Settings.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>

namespace kv::app {

struct SearchEngineSettingsServices {
    platform::Settings& settings;
    // What the address bar reads: the settings above, then the environment.
    llm::Configuration configuration;
};

class SearchEngineSettingsView : public Gtk::Box {
public:
    explicit SearchEngineSettingsView(SearchEngineSettingsServices services);

    Gtk::Entry& hostField() { return host_; }
    std::string status() const { return status_.get_text(); }
    // Keeps the field's host, or says why it is no host and keeps nothing.
    void save();

private:
    // Where words go now, as one sentence.
    std::string whereWordsGo() const;

    SearchEngineSettingsServices services_;
    Gtk::Entry host_;
    Gtk::Button save_{"Save"};
    Gtk::Label status_;
};

} // namespace kv::app

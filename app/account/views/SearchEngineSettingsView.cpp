/*
 * Lets the user choose the host that address bar words are searched at. The constructor fills the
 * field from the configuration, and both Return and the button lead to save(). That trims and
 * checks the text, then writes or removes the setting. The status line is made by reading the
 * configuration back, so it tells what is in effect and not merely what was typed.
 */
#include "app/account/views/SearchEngineSettingsView.h"

#include "app/account/views/SettingsSectionText.h"
#include "app/services/SearchHost.h"
#include "app/ui/AccessibleNames.h"

namespace kv::app {

namespace {

std::string inQuotes(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

} // namespace

SearchEngineSettingsView::SearchEngineSettingsView(SearchEngineSettingsServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), services_(std::move(services)) {
    set_border_width(8);
    packSectionHeading(*this, "Search engine",
                       "Words typed in the address bar are searched for at this host, as "
                       "https://host/search?q=words. Leave it empty to use " +
                           std::string(defaultSearchHost) + ".");

    auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    setAccessibleName(host_, "Search engine host");
    host_.set_placeholder_text(std::string(defaultSearchHost));
    // An unset host leaves the field empty, which lets the placeholder with the default's name
    // show.
    host_.set_text(services_.configuration.setting(searchHostKey).value_or(""));
    host_.set_hexpand(true);
    host_.signal_activate().connect([this] { save(); });
    save_.signal_clicked().connect([this] { save(); });
    row.pack_start(host_, Gtk::PACK_EXPAND_WIDGET);
    row.pack_start(save_, Gtk::PACK_SHRINK);
    pack_start(row, Gtk::PACK_SHRINK);
    pack_start(wrapped(status_), Gtk::PACK_SHRINK);
}

std::string SearchEngineSettingsView::whereWordsGo() const {
    const auto host = services_.configuration.setting(searchHostKey);
    if (!host)
        return "Words are searched for at " + std::string(defaultSearchHost) + ", the default.";
    // The configured value may not have come through save(), so it is checked here too.
    if (!isSearchHost(*host))
        return "The search engine in use, " + inQuotes(*host) +
               ", is no host either: words cannot be searched for.";
    return "Words are searched for at " + *host + ".";
}

void SearchEngineSettingsView::save() {
    std::string host = host_.get_text();
    // Blanks around a pasted host are no part of it.
    const auto first = host.find_first_not_of(" \t");
    // Two blanks before "a.example" give first 2 and last 10, so 10 + 1 - 2 = 9 characters are
    // kept. Text of blanks alone becomes empty and so drops the setting.
    host = first == std::string::npos ? std::string()
                                      : host.substr(first, host.find_last_not_of(" \t") + 1 - first);
    // A refused text stays in the field to be corrected, and the stored setting is untouched.
    if (!host.empty() && !isSearchHost(host)) {
        status_.set_text(
            inQuotes(host) +
            " is not a host name, so it was not saved: type the search engine\u2019s host alone, "
            "without https:// or a path, such as " +
            std::string(defaultSearchHost) + ". " + whereWordsGo());
        return;
    }
    host_.set_text(host);
    const bool written =
        host.empty() ? services_.settings.remove(searchHostKey) : services_.settings.set(searchHostKey, host);
    // The sentence must be made after the write above, or it would name the previous host.
    status_.set_text(
        whereWordsGo() +
        (written ? "" : " The settings file cannot be written: this lasts until the browser closes."));
}

} // namespace kv::app

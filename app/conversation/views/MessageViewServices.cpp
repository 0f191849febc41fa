/*
 * Supplies fallbacks for the optional services: without an e-mail callback nobody is internal, an
 * unset flag reads false, and text goes to the desktop's clipboard when no writer is given.
 */
#include "app/conversation/views/MessageViewServices.h"

#include "app/conversation/views/MessageRowRules.h"
#include "platform/settings/Settings.h"

#include <gtkmm/clipboard.h>

namespace kv::app {

bool MessageViewServices::isInternalUser() const {
    // The app:: is needed: the bare name would find this member, which hides the free function.
    return signedInEmail && app::isInternalUser(signedInEmail(), internalUserEmails);
}

bool MessageViewServices::flag(const char* key) const {
    return settings && settings->boolean(key).value_or(false);
}

void MessageViewServices::copyToClipboard(const std::string& text) const {
    if (writeClipboard) {
        writeClipboard(text);
        return;
    }
    auto clipboard = Gtk::Clipboard::get();
    clipboard->clear();
    clipboard->set_text(text);
}

} // namespace kv::app

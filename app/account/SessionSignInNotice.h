#pragma once
// What the places that ask for the sign-in say before the user signs in, on a desktop that runs no
// keyring: that the sign-in will be kept for this session only and what to install to keep it. The
// secret store is asked off the main thread when the notice is made; it stays hidden until the answer
// is that no keyring runs, and for good when one does or no store is given. Main thread only.

#include "platform/core/WorkQueue.h"
#include "platform/secrets/SessionSecretStore.h"

#include <gtkmm/label.h>

#include <memory>

namespace kv::app {

class SessionSignInNotice : public Gtk::Label {
public:
    static constexpr const char* text =
        "No keyring is running on this desktop, so your sign-in will be kept for this session only: Kevolta "
        "forgets it when it closes and asks again at the next start. To stay signed in, install "
        "gnome-keyring (or another Secret Service provider) and log in to the desktop again.";

    // secrets: the program's store (outlives the notice); none: the notice never shows.
    explicit SessionSignInNotice(platform::SessionSecretStore* secrets);
    ~SessionSignInNotice() override;

private:
    std::unique_ptr<platform::WorkQueue> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kv::app

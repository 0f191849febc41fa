/*
 * Builds a hidden label, asks the store on a serial worker whether a keyring runs, and goes back
 * to the main thread to show the label if none does.
 */
#include "app/account/SessionSignInNotice.h"

#include "platform/core/MainActor.h"

namespace kv::app {

SessionSignInNotice::SessionSignInNotice(platform::SessionSecretStore* secrets) : Gtk::Label(text) {
    set_line_wrap(true);
    set_max_width_chars(44);
    set_xalign(0);
    // Keeps a parent's show_all() from revealing the label before the answer is in.
    set_no_show_all(true);
    hide();
    if (!secrets)
        return;
    worker_ = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-keyring-check"});
    worker_->post([secrets, alive = alive_, this](const platform::CancellationToken& token) {
        const bool runs = secrets->keyringRuns();
        if (runs || token.isCancelled())
            return;
        // The flag is read on the main thread, where the destructor clears it, so a late answer
        // finds it false.
        platform::MainActor::post([alive, this] {
            if (*alive)
                show();
        });
    });
}

SessionSignInNotice::~SessionSignInNotice() {
    *alive_ = false;
    // The service's answer may take its time: nothing waits for it.
    if (worker_)
        worker_->abandon();
}

} // namespace kv::app

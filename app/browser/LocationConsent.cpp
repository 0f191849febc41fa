/*
 * Keeps the user's allow or deny per origin and turns many simultaneous requests into one prompt.
 * A request for a decided origin is answered inside ask(); otherwise its callback joins the
 * origin's list in open_, and the first entry triggers the prompt. The answer returns through
 * decided(), which records it and then runs the waiting callbacks in arrival order.
 */
#include "app/browser/LocationConsent.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace kv::app {

std::optional<LocationConsentAnswer> LocationConsent::known(const std::string& origin) const {
    const auto at = answers_.find(origin);
    return at == answers_.end() ? std::nullopt : std::optional(at->second);
}

void LocationConsent::ask(const std::string& origin, GtkWidget* page,
                          std::function<void(LocationConsentAnswer)> answer) {
    if (const auto answered = known(origin)) {
        answer(*answered);
        return;
    }
    auto& waiting = open_[origin];
    waiting.push_back(std::move(answer));
    // The first request for an origin makes the size 1 and prompts; a second makes it 2 and just
    // waits for decided().
    if (waiting.size() > 1)
        return;
    prompt_.ask(origin, page, [this, origin](LocationConsentAnswer answer) { decided(origin, answer); });
}

void LocationConsent::decided(const std::string& origin, LocationConsentAnswer answer) {
    // Recorded before the callbacks run, so one that asks about this origin again is answered from
    // answers_ instead of opening another prompt.
    answers_[origin] = answer;
    // The list now belongs to this function, so callbacks can call ask() and change open_ while it
    // is being walked.
    const auto waiting = open_.extract(origin);
    if (waiting.empty())
        return;
    for (auto& waiter : waiting.mapped())
        waiter(answer);
}

namespace {

// The dialog's one answer: the button pressed, or a refusal when the dialog goes unanswered (closed,
// or destroyed with its window).
struct PromptAnswer {
    std::function<void(LocationConsentAnswer)> answer;

    void give(LocationConsentAnswer given) {
        // Emptied before the call, so the deny from the destroy signal that follows a pressed
        // Allow finds nothing left to call.
        if (auto once = std::exchange(answer, nullptr))
            once(given);
    }
    static void responded(GtkDialog* dialog, int response, gpointer data) {
        static_cast<PromptAnswer*>(data)->give(response == GTK_RESPONSE_ACCEPT ? LocationConsentAnswer::allow
                                                                               : LocationConsentAnswer::deny);
        // Destroying the dialog can release the PromptAnswer, so data must not be used after this.
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
    static void destroyed(GtkWidget*, gpointer data) {
        static_cast<PromptAnswer*>(data)->give(LocationConsentAnswer::deny);
    }
    static void release(gpointer data, GClosure*) { delete static_cast<PromptAnswer*>(data); }
};

} // namespace

void DialogLocationPrompt::ask(const std::string& origin, GtkWidget* page,
                               std::function<void(LocationConsentAnswer)> answer) {
    // For a page outside a window this returns the topmost widget, not a window, hence the
    // GTK_IS_WINDOW test below.
    GtkWidget* toplevel = page ? gtk_widget_get_toplevel(page) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to use your location?", origin.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT,
                           nullptr);
    auto* pending = new PromptAnswer{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(PromptAnswer::responded), pending);
    // This connection owns pending and deletes it through release; the response connection merely
    // borrows it.
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(PromptAnswer::destroyed), pending,
                          PromptAnswer::release, GConnectFlags(0));
    gtk_widget_show(dialog);
}

} // namespace kv::app

/*
 * Turns the engine's signals for one tab's web view into the tab's events: loads, failures,
 * time-outs, dialogs, permissions, new windows and downloads. Signals reach static handlers that
 * get the coordinator as a raw pointer, so the destructor disconnects them. Work that may end
 * later, such as the time-out, the favicon script and downloads, holds a weak pointer to token_
 * and leaves the coordinator alone once that has expired. navigationEnded_ keeps a failed
 * navigation from being reported twice. A window the page opens waits in pending_ until its
 * geometry is known, then becomes a pop-up in popups_ or a tab.
 */
#include "app/browser/WebViewCoordinator.h"

#include "app/browser/Browser.h"
#include "app/browser/DownloadName.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/UrlText.h"
#include "app/services/Logger.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <set>

namespace kv::app {

using agent::OutcomeType;
using agent::OutcomeV2;

namespace {

// In bytes of JSON text, 1 << 20 being 1048576. A longer result is not parsed, and collectFavicons
// goes on as if the page had named no icon.
constexpr std::size_t faviconResultLimit = 1 << 20;

// Attributes are passed on as the page wrote them: href can be relative or, when missing, null.
// collectFavicons resolves the former and skips the latter. Links with another rel value are left
// out.
constexpr const char* faviconScript = R"((function () {
    const icons = [];
    for (const link of document.querySelectorAll("link")) {
        const rel = link.getAttribute("rel");
        if (rel === "icon" || rel === "shortcut icon")
            icons.push({ url: link.getAttribute("href"), sizes: link.getAttribute("sizes") });
    }
    return icons;
})())";

std::string timestamp() {
    GDateTime* now = g_date_time_new_now_local();
    platform::GCharPtr text(g_date_time_format(now, "%Y-%m-%d %H:%M:%S"));
    char millis[8];
    // The date format above ends at seconds, so the milliseconds are added here: 45678
    // microseconds divided by 1000 give 45, printed as ".045".
    std::snprintf(millis, sizeof millis, ".%03d", g_date_time_get_microsecond(now) / 1000);
    g_date_time_unref(now);
    return std::string(text.get()) + millis;
}

// Network is what remains once three WebKit domains are ruled out, so errors from GIO, such as a
// failed TLS handshake, count too. reportFailure requires this kind before it shows the failing
// address in the tab.
bool isNetworkError(const GError* error) {
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR &&
           error->domain != WEBKIT_DOWNLOAD_ERROR;
}

GtkWindow* toplevelOf(WebKitWebView* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a widget outside a window GTK returns the topmost ancestor or the widget itself, hence
    // the type check. Null simply makes a dialog without a parent.
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

std::optional<std::string> originOf(const std::optional<std::string>& uri) {
    if (!uri)
        return std::nullopt;
    const auto scheme = schemeOf(*uri);
    const auto host = hostOf(*uri);
    if (!scheme || !host)
        return std::nullopt;
    GUri* parsed = g_uri_parse(uri->c_str(), G_URI_FLAGS_ENCODED, nullptr);
    // GLib gives -1 for an address that names no port, and nothing is appended then; a port of
    // 8443 adds ":8443".
    const int port = parsed ? g_uri_get_port(parsed) : -1;
    if (parsed)
        g_uri_unref(parsed);
    return *scheme + "://" + *host + (port > 0 ? ":" + std::to_string(port) : "");
}

// One page dialog waiting for the person's answer; frees itself when answered.
struct DialogAnswer {
    // A reference taken by showPageDialog. It keeps the dialog open after the signal handler has
    // returned, and respond gives it back.
    WebKitScriptDialog* dialog;
    // Null unless the dialog is a prompt. The window owns the entry, so its text has to be read
    // before the window is destroyed.
    GtkWidget* entry;

    static void respond(GtkDialog* window, int response, gpointer data) {
        std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
        // The window's close button arrives as a delete-event response and so counts as a refusal.
        const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT;
        switch (webkit_script_dialog_get_dialog_type(answer->dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(answer->dialog, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A cancelled prompt is closed with no text set, which lets the page tell Cancel from
            // an empty answer.
            if (accepted)
                webkit_script_dialog_prompt_set_text(answer->dialog,
                                                     gtk_entry_get_text(GTK_ENTRY(answer->entry)));
            break;
        default:
            break;
        }
        // Closing hands the answer to the waiting page script, so the answer must be set before
        // this.
        webkit_script_dialog_close(answer->dialog);
        webkit_script_dialog_unref(answer->dialog);
        gtk_widget_destroy(GTK_WIDGET(window));
    }
};

void showPageDialog(WebKitWebView* view, WebKitScriptDialog* dialog) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* window = gtk_message_dialog_new(toplevelOf(view), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? "Alert" : "Page");
    // The page's message is an argument of "%s". Used as the format itself, a percent sign in it
    // would be read as a directive.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(window), "%s",
                                             webkit_script_dialog_get_message(dialog));
    auto* answer = new DialogAnswer{webkit_script_dialog_ref(dialog), nullptr};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        answer->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(answer->entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(window))), answer->entry);
        gtk_widget_show(answer->entry);
    }
    // The function returns without waiting in a nested main loop; respond completes the dialog
    // later and frees answer.
    g_signal_connect(window, "response", G_CALLBACK(DialogAnswer::respond), answer);
    gtk_widget_show(window);
}

} // namespace

// A view the page asked for, kept alive from the "create" signal until "ready-to-show" decides
// where it goes. requestUri is empty when the action carried no address.
struct WebViewCoordinator::Pending {
    std::shared_ptr<KevoltaWebView> view;
    std::string requestUri;
};

// popupDestroyed and popupTitleChanged receive a raw pointer to this object. popups_ holds it
// through a unique_ptr, so its address stays the same when the vector grows.
struct WebViewCoordinator::Popup {
    std::shared_ptr<KevoltaWebView> view;
    GtkWidget* window = nullptr; // destroyed by closePopup or by its close button
};

// The engine's signals, routed to the coordinator.
struct WebViewCoordinator::Callbacks {
    static WebViewCoordinator* self(gpointer data) { return static_cast<WebViewCoordinator*>(data); }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* coordinator = self(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // Cleared so that a flag left by an earlier navigation cannot swallow the finish or
            // failure of this one.
            coordinator->navigationEnded_ = false;
            Logger::debug("didStartProvisionalNavigation - Timestamp with milliseconds: ", timestamp());
            coordinator->armTimeout();
            if (coordinator->context_.events.didStart)
                coordinator->context_.events.didStart();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // The id is zeroed along with the cancel, so that armTimeout or the destructor does
            // not later cancel a timer that is already gone.
            coordinator->timers_->cancel(std::exchange(coordinator->timeout_, 0));
            // The engine finishes a failed navigation too: its end was reported with the failure.
            if (std::exchange(coordinator->navigationEnded_, false))
                return;
            coordinator->reportFinish();
        }
    }
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer data) {
        auto* coordinator = self(data);
        // The tab shows its own failure: the engine's error page would be one more navigation.
        if (coordinator->navigationEnded_)
            return TRUE; // the stop after our own time-out
        coordinator->timers_->cancel(std::exchange(coordinator->timeout_, 0));
        // Meant for the finish signal that follows a failure: loadChanged sees the flag, clears it
        // and reports nothing more.
        coordinator->navigationEnded_ = true;
        coordinator->reportFailure(event, uri ? uri : "", error);
        return TRUE;
    }
    static void uriChanged(GObject*, GParamSpec*, gpointer data) {
        auto* coordinator = self(data);
        if (coordinator->context_.events.onUrlChange)
            coordinator->context_.events.onUrlChange(coordinator->webView_->uri());
    }
    static void titleChanged(GObject*, GParamSpec*, gpointer data) {
        auto* coordinator = self(data);
        if (coordinator->context_.events.onTitleChange)
            coordinator->context_.events.onTitleChange(coordinator->webView_->title());
    }
    static void progressChanged(GObject*, GParamSpec*, gpointer data) {
        auto* coordinator = self(data);
        if (coordinator->context_.events.onProgressChange)
            coordinator->context_.events.onProgressChange(
                webkit_web_view_get_estimated_load_progress(coordinator->webView_->webView()));
    }
    // TRUE tells the engine that the decision was made here; FALSE leaves it to the engine's
    // default handling.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return self(data)->decideNavigation(decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return self(data)->decideNavigation(decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return self(data)->decideResponse(decision);
        default:
            return FALSE;
        }
    }
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        return self(data)->createRelated(action);
    }
    static void readyToShow(WebKitWebView* created, gpointer data) { self(data)->readyToShow(created); }
    static void close(WebKitWebView* view, gpointer data) { self(data)->closePopup(view); }
    // Pop-ups share this handler, so the dialog's parent is found from view, the one that sent the
    // signal, and not from webView_.
    static gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
        auto* coordinator = self(data);
        if (!coordinator->agentIsRunning()) {
            showPageDialog(view, dialog);
            return TRUE;
        }
        // During a run nobody is there to answer: accept, and say so in the conversation.
        const auto type = webkit_script_dialog_get_dialog_type(dialog);
        // The answer is given before the handler returns. No reference to the dialog is taken, so
        // the engine closes it on return and the page's script goes on.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT)
            webkit_script_dialog_prompt_set_text(dialog,
                                                 webkit_script_dialog_prompt_get_default_text(dialog));
        const char* kind = type == WEBKIT_SCRIPT_DIALOG_ALERT ? "an alert" : "a question";
        coordinator->noteInConversation(
            std::string("The page showed ") + kind +
            " during the run; it was accepted: " + webkit_script_dialog_get_message(dialog));
        return TRUE;
    }
    static gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
        auto* coordinator = self(data);
        // Requests that are not for user media are refused without asking, and during a run those
        // for user media are too. Neither refusal enters mediaAnswers_, so the person can still be
        // asked after the run.
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || coordinator->agentIsRunning()) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        const auto origin = originOf(coordinator->webView_->uri()).value_or("");
        // An origin that was answered before gets the same answer without a new dialog;
        // mediaAnswered fills this map.
        if (auto known = coordinator->mediaAnswers_.find(origin); known != coordinator->mediaAnswers_.end()) {
            known->second ? webkit_permission_request_allow(request)
                          : webkit_permission_request_deny(request);
            return TRUE;
        }
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool camera = webkit_user_media_permission_is_for_video_device(media);
        const bool microphone = webkit_user_media_permission_is_for_audio_device(media);
        const std::string what = camera && microphone ? "camera and microphone"
                                 : camera             ? "camera"
                                                      : "microphone";
        GtkWidget* window = gtk_message_dialog_new(
            toplevelOf(coordinator->webView_->webView()), GTK_DIALOG_DESTROY_WITH_PARENT,
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to use your %s?", origin.c_str(), what.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(window), "Deny", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT,
                               nullptr);
        // The extra reference lets the request be answered after this handler has returned;
        // mediaAnswered releases it. The token is held weakly because the dialog can outlive the
        // coordinator.
        auto* asked =
            new MediaQuestion{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), coordinator->token_, origin};
        g_signal_connect(window, "response", G_CALLBACK(mediaAnswered), asked);
        gtk_widget_show(window);
        return TRUE;
    }
    static gboolean fileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Open", toplevelOf(view), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
        // The chooser owns this reference, so the request lives exactly as long as the data on the
        // chooser does. fileChosen reads it from there and needs no coordinator.
        g_object_set_data_full(G_OBJECT(chooser), "request", g_object_ref(request), g_object_unref);
        g_signal_connect(chooser, "response", G_CALLBACK(fileChosen), nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return TRUE;
    }
    struct MediaQuestion {
        WebKitPermissionRequest* request;
        std::weak_ptr<WebViewCoordinator*> token;
        std::string origin;
    };
    static void mediaAnswered(GtkDialog* dialog, int response, gpointer data) {
        std::unique_ptr<MediaQuestion> asked(static_cast<MediaQuestion*>(data));
        const bool allowed = response == GTK_RESPONSE_ACCEPT;
        allowed ? webkit_permission_request_allow(asked->request)
                : webkit_permission_request_deny(asked->request);
        // The request has been answered by now in either case; remembering the answer is the one
        // step that needs the coordinator.
        if (auto token = asked->token.lock())
            (*token)->mediaAnswers_[asked->origin] = allowed;
        g_object_unref(asked->request);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
    static void fileChosen(GtkNativeDialog* dialog, int response, gpointer) {
        auto* pending = WEBKIT_FILE_CHOOSER_REQUEST(g_object_get_data(G_OBJECT(dialog), "request"));
        platform::GCharPtr file(response == GTK_RESPONSE_ACCEPT
                                    ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                    : nullptr);
        // file is null after a cancel and also when the chosen item has no local path. Both cancel
        // the request, so the page is not left waiting.
        if (file) {
            const char* files[] = {file.get(), nullptr};
            webkit_file_chooser_request_select_files(pending, files);
        } else {
            webkit_file_chooser_request_cancel(pending);
        }
        // Gives back the reference from gtk_file_chooser_native_new. The request's reference goes
        // with the chooser, so pending must not be used after this.
        g_object_unref(dialog);
    }
    // Without the null, popupTitleChanged and closePopup would go on to use a destroyed window.
    static void popupDestroyed(GtkWidget*, gpointer data) { static_cast<Popup*>(data)->window = nullptr; }
    static void popupTitleChanged(GObject* source, GParamSpec*, gpointer data) {
        auto* entry = static_cast<Popup*>(data);
        const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(source));
        if (entry->window)
            gtk_window_set_title(GTK_WINDOW(entry->window), title ? title : "");
    }
    static void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* coordinator = self(data);
        // The signal comes from the web context, which several views can share, so downloads of
        // other views are passed over here.
        if (webkit_download_get_web_view(download) == coordinator->webView_->webView())
            coordinator->startDownload(download);
    }
};

// Soft covers loads that were cancelled or ended by a policy decision, as when decideResponse
// turns a page load into a download. reportFailure reports a soft failure through didFinish but
// does not call onError.
FailureKind classifyFailure(const GError* error) {
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    const bool interrupted = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    return cancelled || interrupted ? FailureKind::soft : FailureKind::hard;
}

WebViewError webViewErrorFrom(const GError* error, std::optional<std::string> failingUri) {
    return {isNetworkError(error) ? WebViewError::Kind::urlError : WebViewError::Kind::error,
            g_quark_to_string(error->domain), error->code, error->message ? error->message : "",
            std::move(failingUri)};
}

std::vector<FaviconUrl> collectFavicons(const std::string& resultJson,
                                        const std::optional<std::string>& pageUri) {
    std::vector<FaviconUrl> icons;
    // Keeps the page's order and drops an icon equal to one already listed.
    auto insert = [&](FaviconUrl icon) {
        if (std::find(icons.begin(), icons.end(), icon) == icons.end())
            icons.push_back(std::move(icon));
    };
    // Bad text gives a discarded value and an oversized result a null one. Neither is an array, so
    // both end at the fallback below instead of throwing.
    const auto result = resultJson.size() > faviconResultLimit
                            ? nlohmann::json()
                            : nlohmann::json::parse(resultJson, nullptr, false);
    if (result.is_array())
        for (const auto& entry : result) {
            if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
                continue;
            // href may be relative to the page, so it is resolved against the page's address; an
            // entry that does not resolve is dropped without losing the others.
            const auto url = resolveUrl(pageUri.value_or(""), entry["url"].get<std::string>());
            if (!url)
                continue;
            const auto sizes = entry.contains("sizes") && entry["sizes"].is_string()
                                   ? std::optional<std::string>(entry["sizes"].get<std::string>())
                                   : std::nullopt;
            const auto size = faviconSize(sizes ? std::optional<std::string_view>(*sizes) : std::nullopt);
            insert({*url, size.width, size.height});
        }
    // The conventional place is used when the page named no usable icon. If the page's address has
    // no scheme or host, the list stays empty.
    if (icons.empty())
        if (const auto origin = originOf(pageUri))
            insert({*origin + "/favicon.ico", std::nullopt, std::nullopt});
    return icons;
}

// token_ holds a pointer to this object; callbacks that may run late keep weak copies and lock
// them before use. Members are initialised in order of declaration, so webView_ has to be declared
// before timers_, which is read from its options.
WebViewCoordinator::WebViewCoordinator(std::shared_ptr<KevoltaWebView> webView, CoordinatorContext context)
    : webView_(std::move(webView)), context_(std::move(context)), timers_(webView_->options().timers),
      token_(std::make_shared<WebViewCoordinator*>(this)) {
    WebKitWebView* view = webView_->webView();
    g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::loadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(Callbacks::loadFailed), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(Callbacks::uriChanged), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(Callbacks::titleChanged), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(Callbacks::progressChanged), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::decidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(Callbacks::create), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(Callbacks::scriptDialog), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(Callbacks::permissionRequest), this);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(Callbacks::fileChooser), this);
    // Connected to the context and not to the view, so the destructor's disconnect by view does
    // not reach it; the id is kept for that.
    downloadHandler_ = g_signal_connect(webkit_web_view_get_context(view), "download-started",
                                        G_CALLBACK(Callbacks::downloadStarted), this);
}

WebViewCoordinator::~WebViewCoordinator() {
    // Goes first: from here on the weak copies held by the timer, the favicon script, media
    // questions and downloads can no longer be locked.
    token_.reset();
    timers_->cancel(timeout_);
    g_signal_handlers_disconnect_by_data(webView_->webView(), this);
    g_signal_handler_disconnect(webkit_web_view_get_context(webView_->webView()), downloadHandler_);
    // Views still waiting for "ready-to-show" may be held elsewhere and would otherwise signal a
    // destroyed coordinator.
    for (auto& [view, pending] : pending_)
        g_signal_handlers_disconnect_by_data(view, this);
    for (auto& popup : popups_) {
        g_signal_handlers_disconnect_by_data(popup->view->webView(), this);
        // Destroying the window runs popupDestroyed, which writes to the popup, so popups_ must
        // still own it at this point.
        if (popup->window)
            gtk_widget_destroy(popup->window);
    }
}

// Null for an index past the end and also for a pop-up closed by its button, whose entry stays in
// the list. closePopup removes entries, which shifts the indexes after them.
GtkWidget* WebViewCoordinator::popupWindow(std::size_t index) const {
    return index < popups_.size() ? popups_[index]->window : nullptr;
}

// A tab that is gone counts as one without a run, so dialogs and permission requests then go to
// the person.
bool WebViewCoordinator::agentIsRunning() const {
    auto tab = context_.tab.lock();
    return tab && tab->agentIsRunning().get();
}

void WebViewCoordinator::noteInConversation(const std::string& text) {
    if (auto tab = context_.tab.lock())
        tab->actionManager().addMonologueMessage(text);
}

void WebViewCoordinator::armTimeout() {
    // One timer serves the whole navigation: a new start replaces it, and loadChanged or
    // loadFailed cancels it. It therefore limits the time to the finished load, not just to the
    // first answer.
    timers_->cancel(timeout_);
    timeout_ = timers_->start(webView_->options().loadTimeout, [weak = std::weak_ptr(token_)] {
        if (auto token = weak.lock())
            (*token)->onTimeout();
    });
}

void WebViewCoordinator::onTimeout() {
    // The timer has fired, so its id no longer names anything to cancel.
    timeout_ = 0;
    // Set before stop_loading below, because the stop makes the engine report a failure and then a
    // finish. loadFailed passes over the first, and loadChanged passes over the second and clears
    // the flag.
    navigationEnded_ = true;
    const auto error = WebViewError::timedOut(webView_->uri());
    Logger::debug("didFailProvisionalNavigation: ", error.description());
    if (context_.events.didFinish)
        context_.events.didFinish(OutcomeV2::make(OutcomeType::failure, {"Fail: " + error.description()}));
    if (context_.events.onError)
        context_.events.onError(error);
    webkit_web_view_stop_loading(webView_->webView());
}

// Called for a load that ended without a failure. The outcome names the page by its title, else by
// its address, and is a failure if the view has neither. didFinish runs before the favicon script,
// whose result arrives later.
void WebViewCoordinator::reportFinish() {
    std::shared_ptr<OutcomeV2> outcome;
    if (const auto title = webView_->title())
        outcome = OutcomeV2::make(OutcomeType::success, {"Opened " + *title});
    else if (const auto uri = webView_->uri()) {
        Logger::debug("Current URL: ", *uri);
        outcome = OutcomeV2::make(OutcomeType::success, {"Opened " + *uri});
    } else {
        Logger::debug("url error");
        outcome = OutcomeV2::make(OutcomeType::failure);
    }
    if (context_.events.didFinish)
        context_.events.didFinish(outcome);
    runFaviconScript();
}

// Reports one failed load, told apart in two ways: provisional (before the page was committed) or
// later, and soft or hard. A soft failure ends after didFinish; a hard one goes on to onError, and
// a provisional hard network failure also puts the failing address in the tab.
void WebViewCoordinator::reportFailure(int loadEvent, const std::string& failingUri, const GError* error) {
    const bool provisional = loadEvent == WEBKIT_LOAD_STARTED;
    const bool soft = classifyFailure(error) == FailureKind::soft;
    auto failure = webViewErrorFrom(error, failingUri.empty() ? std::nullopt : std::optional(failingUri));
    const std::string description = failure.description();
    const char* line = provisional
                           ? (soft ? "didFailProvisionalNavigation Soft: " : "didFailProvisionalNavigation: ")
                           : (soft ? "didFail Soft: " : "didFail: ");
    Logger::debug(line, description);
    // "Fail Soft: " is used for a soft failure after the commit; a provisional one reads "Fail: "
    // in the outcome, and the log line alone marks it as soft.
    const std::string message = (soft && !provisional ? "Fail Soft: " : "Fail: ") + description;
    agent::Value userInfo;
    // A soft failure carries a dictionary, possibly empty, with the failing address; for a hard
    // one userInfo stays a default value.
    if (soft) {
        agent::Dictionary info;
        if (!failingUri.empty())
            info.set(std::string("NSErrorFailingURLStringKey"), agent::Value(failingUri));
        userInfo = agent::Value(std::move(info));
    }
    if (context_.events.didFinish)
        context_.events.didFinish(OutcomeV2::make(OutcomeType::failure, {message}, std::move(userInfo)));
    if (soft)
        return;
    // The failed page was not committed, so the view does not report its address as the current
    // one. The events are sent from here instead, with the address standing in for the title as
    // well.
    if (provisional && failure.kind == WebViewError::Kind::urlError && !failingUri.empty()) {
        // An address without a host is passed on as none.
        if (context_.events.onUrlChange)
            context_.events.onUrlChange(absoluteUrlWithHost(failingUri) ? std::optional(failingUri)
                                                                        : std::nullopt);
        if (context_.events.onTitleChange)
            context_.events.onTitleChange(failingUri);
        runFaviconScript();
    }
    if (context_.events.onError)
        context_.events.onError(failure);
}

void WebViewCoordinator::runFaviconScript() {
    // The engine's callback takes a plain pointer, so a weak copy of the token travels on the
    // heap. The callback puts it into a unique_ptr first, which frees it on each way out.
    auto* weak = new std::weak_ptr<WebViewCoordinator*>(token_);
    webkit_web_view_evaluate_javascript(
        webView_->webView(), faviconScript, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<WebViewCoordinator*>> weak(
                static_cast<std::weak_ptr<WebViewCoordinator*>*>(data));
            platform::GErrorSlot error;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
            std::string json;
            if (value) {
                platform::GCharPtr text(jsc_value_to_json(value, 0));
                json = text ? text.get() : "";
                g_object_unref(value);
            }
            // A failed script is no reason to stop: json is then empty, and collectFavicons falls
            // back to the site's /favicon.ico.
            if (error)
                Logger::warn("Can't determine favicons: ", error.message());
            // The coordinator may have been destroyed while the script ran. Value and error are
            // released by now, so returning here leaks nothing.
            auto token = weak->lock();
            if (!token)
                return;
            auto* coordinator = *token;
            coordinator->publishFavicons(collectFavicons(json, coordinator->webView_->uri()));
        },
        weak);
}

void WebViewCoordinator::publishFavicons(const std::vector<FaviconUrl>& icons) {
    const auto page = webView_->uri();
    // The browser files icons under the page's address and is skipped when there is none; the
    // tab's own event is sent regardless.
    if (auto browser = context_.browser.lock(); browser && page)
        browser->updateFavicon(*page, icons);
    if (context_.events.updateFavicons)
        context_.events.updateFavicons(icons);
}

bool WebViewCoordinator::decideNavigation(void* decisionPointer, bool newWindow) {
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(decisionPointer);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // "mailto:someone" gives "mailto"; an address without a colon gives an empty scheme and
    // matches neither test below.
    const auto colon = uri.find(':');
    const std::string scheme = colon == std::string::npos ? "" : uri.substr(0, colon);
    // Checked before newWindow, so such a link goes to the desktop's handler even when it asks for
    // a window of its own. launchUri, when set, takes the place of that handler.
    if (scheme == "mailto" || scheme == "tel") {
        if (webView_->options().launchUri)
            webView_->options().launchUri(uri);
        else
            g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
        // Without this the view would go on and try to load the address itself.
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    if (!newWindow)
        return FALSE;
    // A link for a new window: the same tab while an agent runs there, else a new selected tab.
    if (agentIsRunning())
        webkit_web_view_load_request(webView_->webView(), request);
    else if (auto browser = context_.browser.lock())
        browser->createTab({.request = uri});
    // The link has been dealt with above; letting the engine continue would open it a second time.
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

bool WebViewCoordinator::decideResponse(void* decisionPointer) {
    auto* decision = WEBKIT_RESPONSE_POLICY_DECISION(decisionPointer);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const char* mime = webkit_uri_response_get_mime_type(response);
    const std::string host =
        hostOf(webkit_uri_response_get_uri(response) ? webkit_uri_response_get_uri(response) : "")
            .value_or("");
    bool providerDocument = false;
    // A PDF from one of the sign-in domains is downloaded even though the engine could show it.
    // Empty domains are skipped because an empty text is found in any host.
    if (mime && std::string_view(mime) == "application/pdf")
        for (const auto& domain : webView_->options().signInDomains)
            providerDocument =
                providerDocument || (!domain.empty() && host.find(domain) != std::string::npos);
    // Content the engine can show takes the default way. The rest becomes a download, which
    // reaches startDownload through the context's signal.
    if (webkit_response_policy_decision_is_mime_type_supported(decision) && !providerDocument)
        return FALSE;
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

// Answers the page's request for a new view. The engine gets the widget back and does the loading
// in it; pending_ owns the view meanwhile, under its engine pointer, so that readyToShow can find
// it.
GtkWidget* WebViewCoordinator::createRelated(void* navigationAction) {
    auto* action = static_cast<WebKitNavigationAction*>(navigationAction);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto pending = std::make_shared<Pending>();
    pending->view = KevoltaWebView::createRelated(*webView_);
    pending->requestUri =
        request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    WebKitWebView* created = pending->view->webView();
    pending_[created] = pending;
    // Pop-up window or tab is known only once the page has given the window's geometry.
    g_signal_connect(created, "ready-to-show", G_CALLBACK(Callbacks::readyToShow), this);
    return GTK_WIDGET(created);
}

void WebViewCoordinator::readyToShow(WebKitWebView* created) {
    auto found = pending_.find(created);
    if (found == pending_.end())
        return;
    // This copy keeps the view alive to the end of the function after its map entry is erased.
    // openPopup or createTab takes a share of it; otherwise it is destroyed on return.
    auto pending = found->second;
    pending_.erase(found);
    g_signal_handlers_disconnect_by_data(created, this);

    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(created), &geometry);
    // A page that asked for a width and a height gets a pop-up window; with either at zero, the
    // view becomes a tab.
    if (geometry.width > 0 && geometry.height > 0) {
        int x = geometry.x, y = geometry.y;
        // One missing coordinate is enough to centre both. A 400 by 300 window on a 1920 by 1080
        // screen goes to x = (1920 - 400) * 0.5 = 760 and y = (1080 - 300) * 0.5 = 390.
        if (x <= 0 || y <= 0) {
            GdkScreen* screen = gdk_screen_get_default();
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            const int screenWidth = screen ? gdk_screen_get_width(screen) : 0;
            const int screenHeight = screen ? gdk_screen_get_height(screen) : 0;
            G_GNUC_END_IGNORE_DEPRECATIONS
            x = static_cast<int>((screenWidth - geometry.width) * 0.5);
            y = static_cast<int>((screenHeight - geometry.height) * 0.5);
        }
        openPopup(pending->view, x, y, geometry.width, geometry.height);
        return;
    }
    // During a run the agent works in this tab, so the address is loaded here and no tab is
    // opened. Without an address nothing is loaded.
    if (agentIsRunning()) {
        if (!pending->requestUri.empty())
            webView_->loadUri(pending->requestUri);
        return; // the made view goes with `pending`
    }
    if (auto browser = context_.browser.lock())
        browser->createTab({.webView = pending->view});
}

void WebViewCoordinator::openPopup(const std::shared_ptr<KevoltaWebView>& view, int x, int y, int width,
                                   int height) {
    auto popup = std::make_unique<Popup>();
    popup->view = view;
    popup->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(popup->window);
    gtk_window_set_title(window, "Popup");
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, width, height);
    gtk_window_move(window, x, y);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    // notify::title fires on changes, so a title set before the handler is connected has to be
    // read once here.
    if (const auto title = view->title(); title && !title->empty())
        gtk_window_set_title(window, title->c_str());
    // Closed by its close button: the window goes, the entry stays (its window pointer cleared).
    g_signal_connect(popup->window, "destroy", G_CALLBACK(Callbacks::popupDestroyed), popup.get());
    // The title and destroy handlers get the popup as data, the others the coordinator.
    // Disconnecting a view completely therefore takes two calls, as in closePopup.
    g_signal_connect(view->webView(), "notify::title", G_CALLBACK(Callbacks::popupTitleChanged), popup.get());
    g_signal_connect(view->webView(), "close", G_CALLBACK(Callbacks::close), this);
    // The pop-up's own pages are answered like the tab's: dialogs, permissions, file choosers.
    g_signal_connect(view->webView(), "script-dialog", G_CALLBACK(Callbacks::scriptDialog), this);
    g_signal_connect(view->webView(), "permission-request", G_CALLBACK(Callbacks::permissionRequest), this);
    g_signal_connect(view->webView(), "run-file-chooser", G_CALLBACK(Callbacks::fileChooser), this);
    gtk_widget_show_all(popup->window);
    gtk_window_present(window);
    // Moving the unique_ptr leaves the Popup where it is, so the raw pointers given to the
    // handlers above stay valid.
    popups_.push_back(std::move(popup));
}

// Runs when a pop-up's page closes itself. A view that is not in popups_ is ignored.
void WebViewCoordinator::closePopup(WebKitWebView* view) {
    auto found = std::find_if(popups_.begin(), popups_.end(), [&](const std::unique_ptr<Popup>& popup) {
        return popup->view->webView() == view;
    });
    if (found == popups_.end())
        return;
    // Taken out of the list first, so that the popup and its view live until this function
    // returns, while the view's own "close" signal is still running.
    auto closing = std::move(*found);
    // The move left a null entry behind. It has to go before the next erase, which dereferences
    // each entry.
    std::erase_if(popups_, [](const std::unique_ptr<Popup>& popup) { return !popup; });
    std::erase_if(popups_,
                  [&](const std::unique_ptr<Popup>& popup) { return popup->view->webView() == view; });
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(view, closing.get());
    if (closing->window) {
        // Disconnected before the destroy, so popupDestroyed does not run for a window that is
        // being closed on purpose.
        g_signal_handlers_disconnect_by_data(closing->window, closing.get());
        gtk_widget_destroy(closing->window);
    }
}

namespace {

// What the coordinator keeps of one download, attached to the engine's object.
struct DownloadTracking {
    // Expires with the coordinator; a download can go on after that, and its handlers then find
    // nobody to report to.
    std::weak_ptr<WebViewCoordinator*> token;
    // Weak because the record is given a reference to the download, which owns this tracking: a
    // strong pointer here could close a circle and keep them all alive.
    std::weak_ptr<WebViewDownload> record;
    // Set by failed and read by finished, which the engine sends for a failed download as well.
    bool failed = false;
};

std::optional<std::string> requestUriOf(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
}

void updateSizes(WebKitDownload* download, WebViewDownload& record) {
    record.receivedBytes.set(webkit_download_get_received_data_length(download));
    WebKitURIResponse* response = webkit_download_get_response(download);
    // The length is 0 when there is no response yet or the server did not state it; the total then
    // keeps its earlier value.
    if (const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0; length > 0)
        record.totalBytes.set(length);
}

void downloadProgressed(GObject* source, GParamSpec*, gpointer data) {
    // Expired once nobody holds the record, or not yet set before a destination was decided; both
    // mean there is nothing to update.
    auto record = static_cast<DownloadTracking*>(data)->record.lock();
    if (!record)
        return;
    updateSizes(WEBKIT_DOWNLOAD(source), *record);
    record->progress.set(webkit_download_get_estimated_progress(WEBKIT_DOWNLOAD(source)));
}

} // namespace

struct WebViewCoordinator::DownloadEvents {
    // Picks the file and creates the download's record. FALSE, returned when the coordinator is
    // gone, leaves the choice to the engine; TRUE means it was settled here, by a destination or
    // by a cancel.
    static gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* tracking = static_cast<DownloadTracking*>(data);
        auto token = tracking->token.lock();
        if (!token)
            return FALSE;
        auto* coordinator = *token;
        auto file = reserveDownloadFile(coordinator->webView_->options().downloadsFolderOrDefault(),
                                        suggested ? suggested : "");
        if (!file) {
            Logger::warn("Download refused: ", toString(file.error()));
            webkit_download_cancel(download);
            return TRUE;
        }
        platform::GCharPtr uri(g_filename_to_uri(file->c_str(), nullptr, nullptr));
        // The empty file reserved under this name is ours to replace.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri.get());
        auto record = std::make_shared<WebViewDownload>(
            download, *file, std::shared_ptr<void>(g_object_ref(download), g_object_unref));
        // Captures the bare pointer and relies on the reference handed to the record above to keep
        // the download alive.
        record->onCancel = [download] { webkit_download_cancel(download); };
        // The tracking keeps no share in the record, so whoever receives it from onNewDownload
        // must hold it, or the updates of size and progress stop.
        tracking->record = record;
        if (coordinator->context_.events.onNewDownload)
            coordinator->context_.events.onNewDownload(record);
        return TRUE;
    }
    static void failed(WebKitDownload* download, GError* error, gpointer data) {
        auto* tracking = static_cast<DownloadTracking*>(data);
        // Set before the early return below, so that finished stays silent even when this failure
        // could not be reported.
        tracking->failed = true;
        const auto uri = requestUriOf(download);
        auto token = tracking->token.lock();
        if (!uri || !token)
            return;
        const std::string message = error->message ? error->message : "";
        Logger::debug("Download error: ", g_quark_to_string(error->domain), " ", error->code, " ", message,
                      " for ", *uri);
        if ((*token)->context_.events.onDownloadError)
            (*token)->context_.events.onDownloadError(download, message);
    }
    static void finished(WebKitDownload* download, gpointer data) {
        auto* tracking = static_cast<DownloadTracking*>(data);
        // The engine finishes a failed download too: the failure was its end.
        if (tracking->failed)
            return;
        const auto uri = requestUriOf(download);
        auto token = tracking->token.lock();
        if (!uri || !token)
            return;
        Logger::debug("Download finished: ", *uri);
        // Brings the sizes up to date a last time, before the listener is told that the download
        // is complete.
        if (auto record = tracking->record.lock())
            updateSizes(download, *record);
        if ((*token)->context_.events.onDownloadFinished)
            (*token)->context_.events.onDownloadFinished(download);
    }
};

void WebViewCoordinator::startDownload(WebKitDownload* download) {
    auto* tracking = new DownloadTracking{token_, {}, false};
    // The tracking belongs to the download object and is deleted with it, so the raw pointer
    // passed to the four handlers is valid whenever one of them runs.
    g_object_set_data_full(G_OBJECT(download), "kevolta-tracking", tracking,
                           [](gpointer data) { delete static_cast<DownloadTracking*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadEvents::decideDestination), tracking);
    g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(downloadProgressed), tracking);
    g_signal_connect(download, "failed", G_CALLBACK(DownloadEvents::failed), tracking);
    g_signal_connect(download, "finished", G_CALLBACK(DownloadEvents::finished), tracking);
}

} // namespace kv::app

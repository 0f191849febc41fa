/*
 * Hosts the web page that holds the code editor and keeps it in step with the delegate, the
 * notifications and the appearance. loadView builds the web view and its message handlers and must
 * come before viewDidLoad, which loads the page and subscribes to the notifications. When a load
 * finishes, onLoadChanged runs a creation script built from the delegate's current answers. Texts
 * and enter keys come back through the content manager, and `replacingPage_` keeps out texts from
 * a page that is being replaced.
 */
#include "app/devtools/editor/MonacoViewController.h"

#include "app/devtools/editor/MonacoNotifications.h"
#include "app/services/Logger.h"
#include "app/ui/Appearance.h"
#include "platform/core/GVariantPtr.h"

#include <webkit2/webkit2.h>

namespace kv::app {
namespace {

// Works only with the source web view and is given no controller, so it may complete after the
// controller is gone.
void logOutcome(GObject* source, GAsyncResult* result, gpointer) {
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    auto owned = platform::adoptGObject(value);
    if (error) {
        Logger::error("MonacoViewController: Javascript Error", error.message());
        return;
    }
    Logger::debug("evaluateJavascript success:",
                  owned ? platform::takeGString(jsc_value_to_string(owned.get())) : "");
}

// Twin of logOutcome: an asynchronous call must be completed by its own finish function, so the
// two kinds of script call cannot share a callback.
void logCallOutcome(GObject* source, GAsyncResult* result, gpointer) {
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    auto owned = platform::adoptGObject(value);
    if (error) {
        Logger::error("MonacoViewController: Javascript Error", error.message());
        return;
    }
    Logger::debug("evaluateJavascript success:",
                  owned ? platform::takeGString(jsc_value_to_string(owned.get())) : "");
}

// The value is borrowed from the result, so it is not adopted as in the callbacks above. Anything
// but a string gives none instead of being converted: a posted 42 does not become "42".
std::optional<std::string> messageText(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    return platform::takeGString(jsc_value_to_string(value));
}

} // namespace

MonacoViewController::MonacoViewController(EditorServices services) : services_(services) {}

// The observers, the appearance connection and the signal handlers all hold a bare `this`, and the
// web view can outlive the controller if a container still references it, so they are cut first.
// Loading is stopped last, when a resulting "load-changed" can no longer reach onLoadChanged.
MonacoViewController::~MonacoViewController() {
    observations_.clear();
    appearanceConnection_.disconnect();
    if (contentManager_)
        g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
    if (webView_) {
        g_signal_handlers_disconnect_by_data(webView_.get(), this);
        webkit_web_view_stop_loading(webView_.get());
    }
}

GtkWidget* MonacoViewController::view() const {
    return webView_ ? GTK_WIDGET(webView_.get()) : nullptr;
}

void MonacoViewController::loadView() {
    // A second call changes nothing; otherwise it would replace the view and connect the signals
    // again.
    if (webView_)
        return;
    // Holding the shared pointer as a member keeps the one context alive for as long as this
    // controller exists.
    context_ = EditorWebContext::shared();
    contentManager_ = platform::adoptGObject(webkit_user_content_manager_new());
    // The name must match the detail after "::" in the signal connected below, or the page's
    // messages never reach the callback.
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), "updateText");
    WebKitUserScript* enterKey =
        webkit_user_script_new(std::string(enterKeyScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), enterKey);
    // The content manager keeps its own reference to the script, so ours is given up here.
    webkit_user_script_unref(enterKey);
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), "enterKeyPressed");
    g_signal_connect(contentManager_.get(), "script-message-received::updateText", G_CALLBACK(&onUpdateText),
                     this);
    g_signal_connect(contentManager_.get(), "script-message-received::enterKeyPressed",
                     G_CALLBACK(&onEnterKey), this);

    auto settings = platform::adoptGObject(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // The context and the content manager can be set only at construction, so both have to be
    // ready before the view is made.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_->context(),
                                              "user-content-manager", contentManager_.get(), "settings",
                                              settings.get(), nullptr));
    // A new widget starts with a floating reference. Sinking it makes a real one for `webView_` to
    // own, so the view survives being taken out of its container.
    webView_ = platform::adoptGObject(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    // An alpha of 0 lets whatever lies behind the view show through where the page paints nothing.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webView_.get(), &clear);
    g_signal_connect(webView_.get(), "load-changed", G_CALLBACK(&onLoadChanged), this);

    appearanceConnection_ = services_.appearance.changed().connect([this] { interfaceModeChanged(); });
}

// Meant to run once: each call adds another pair of observers, so after a second one every
// notification would be handled twice.
void MonacoViewController::viewDidLoad() {
    loadEditorPage();
    observations_.push_back(services_.notifications.addObserver(
        std::string(refreshMonacoEditorNotification),
        [this](const Notification& notification) { handleNotification(notification); }));
    observations_.push_back(services_.notifications.addObserver(
        std::string(monacoShowErrorMessageNotification),
        [this](const Notification& notification) { showErrorMessage(notification); }));
}

void MonacoViewController::loadEditorPage() {
    if (!webView_)
        return;
    // Set before the load is requested, so texts the old page still sends are dropped until
    // onLoadChanged sees the new page commit.
    replacingPage_ = true;
    webkit_web_view_load_uri(webView_.get(), std::string(editorPageUrl).c_str());
}

// Asks the delegate anew on each call, so an editor made again shows the text the delegate holds
// at that moment. Without a delegate the defaults stand, apart from the theme, which follows the
// appearance.
EditorOptions MonacoViewController::currentOptions() {
    EditorOptions options;
    options.theme = appearanceTheme(services_.appearance.current());
    const auto answering = delegate;
    if (!answering)
        return options;
    options.text = answering->editorText(*this);
    options.syntax = answering->editorSyntax(*this);
    options.minimap = answering->editorMinimap(*this);
    options.verticalScrollbar = answering->editorScrollbar(*this);
    options.smoothCursor = answering->editorSmoothCursor(*this);
    options.cursorBlink = answering->editorCursorBlink(*this);
    options.fontSize = answering->editorFontSize(*this);
    // The delegate's theme wins over the appearance: with a dark appearance, an answer of light
    // gives light, and no answer leaves dark.
    if (const auto theme = answering->editorTheme(*this))
        options.theme = *theme;
    return options;
}

void MonacoViewController::createEditor() {
    evaluate(creationScript(currentOptions()));
}

void MonacoViewController::createEditorWithMarker(std::int64_t line, const std::string& message) {
    if (!webView_)
        return;
    const std::string body = markerScript(currentOptions());
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // "x" reads exactly 64 bits from the variable arguments, hence the cast to gint64. The keys
    // are the names under which the script's body sees the values.
    g_variant_dict_insert(&arguments, "line", "x", static_cast<gint64>(line));
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(
        webView_.get(), body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr, &logCallOutcome, nullptr);
}

// The reload ends in onLoadChanged, which makes the editor again, so a refresh also picks up the
// delegate's current answers.
void MonacoViewController::reloadPage() {
    if (!webView_)
        return;
    replacingPage_ = true;
    webkit_web_view_reload(webView_.get());
}

void MonacoViewController::handleNotification(const Notification&) {
    reloadPage();
}

void MonacoViewController::showErrorMessage(const Notification& notification) {
    // A notification without a valid line and message leaves the editor as it is.
    if (const auto marker = errorMarkerFrom(notification))
        createEditorWithMarker(marker->line, marker->message);
}

void MonacoViewController::interfaceModeChanged() {
    applyAppearanceTheme();
}

// Runs only the theme script, so the editor is not made again and its text need not be fetched
// from the delegate.
void MonacoViewController::applyAppearanceTheme() {
    evaluate(themeScript(appearanceTheme(services_.appearance.current())));
}

void MonacoViewController::evaluate(const std::string& script) {
    if (!webView_)
        return;
    // The first null selects the page's default script world, where the script can reach the
    // page's own `monaco` and `editor`.
    webkit_web_view_evaluate_javascript(webView_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, &logOutcome, nullptr);
}

void MonacoViewController::onUpdateText(WebKitUserContentManager*, void* result, void* self) {
    auto* controller = static_cast<MonacoViewController*>(self);
    // A page on its way out reports a text the new page is about to replace.
    if (controller->replacingPage_)
        return;
    // A message that is not a string is still passed on, as an empty optional, so the handler
    // decides what to do with it.
    controller->updateTextHandler_.receive("updateText",
                                           messageText(static_cast<WebKitJavascriptResult*>(result)));
}

// Unlike onUpdateText, this does not look at `replacingPage_`, so an enter key pressed during a
// reload is still reported.
void MonacoViewController::onEnterKey(WebKitUserContentManager*, void* result, void* self) {
    auto* controller = static_cast<MonacoViewController*>(self);
    controller->enterKeyHandler_.receive("enterKeyPressed",
                                         messageText(static_cast<WebKitJavascriptResult*>(result)));
}

void MonacoViewController::onLoadChanged(WebKitWebView*, int event, void* self) {
    auto* controller = static_cast<MonacoViewController*>(self);
    if (event == WEBKIT_LOAD_COMMITTED)
        controller->replacingPage_ = false;
    if (event == WEBKIT_LOAD_FINISHED) {
        // A load that fails before it commits also ends with this event. Clearing the flag here
        // too keeps later texts from being dropped for good.
        controller->replacingPage_ = false;
        controller->createEditor();
    }
}

} // namespace kv::app

/*
 * Wraps one WebKitGTK web view and ties it to the browser's scripts, password and location
 * bridges, context menu, focus and accessibility. A view is built by create, or by createRelated
 * for a window that shares its opener's content manager and settings; both construct first, then
 * install behaviour, then listen for bridge messages. Page messages arrive as content manager
 * signals and go as text to the adapters, while answers, fills, scrolls and agent scripts run as
 * asynchronous JavaScript whose heap-allocated context is freed by the finishing callback. WebKit
 * holds raw pointers to this object and its members as signal data, so the destructor disconnects
 * them before the widget is destroyed.
 */
#include "app/browser/KevoltaWebView.h"

#include "app/browser/AgentScriptWorld.h"
#include "app/browser/DecimalText.h"
#include "app/browser/ViewName.h"
#include "app/browser/WebViewCoordinator.h"
#include "app/services/Logger.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace kv::app {
namespace {

// The view's GObject carries a plain pointer to its wrapper under this key: the constructor sets
// it, the destructor clears it and from() reads it.
constexpr const char* ownerKey = "kevolta-web-view";

// Reads a whole script file, or gives nullopt when it cannot be opened, which makes the caller
// skip that script.
std::optional<std::string> readScript(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // g_utf8_make_valid gets an explicit length, so a zero byte inside the file counts as invalid
    // and is replaced too; the C string made from the result therefore does not end early.
    if (!in.good() && !in.eof())
        return std::nullopt;
    // Invalid sequences become replacement characters.
    platform::GCharPtr valid(g_utf8_make_valid(text.str().data(), static_cast<gssize>(text.str().size())));
    return std::string(valid.get());
}

// Builds the content manager before any view exists, because a WebKitWebView takes it at
// construction. The scripts and the handler names are registered here once; a related view reuses
// the same manager and must not register them again.
platform::GObjectPtr<WebKitUserContentManager> makeContentManager(const std::filesystem::path& folder) {
    auto manager = platform::adoptGObject(webkit_user_content_manager_new());
    for (const auto& script : KevoltaWebView::pageScripts) {
        const auto source = readScript(folder / script.file);
        // A script that cannot be read is left out, and the view is still made with the others.
        if (!source)
            continue;
        const auto frames = script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        const auto time = script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                 : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        // A script with a world runs isolated from the page's own JavaScript variables, though
        // both see the same DOM; one without a world runs among the page's own scripts.
        WebKitUserScript* userScript =
            script.world ? webkit_user_script_new_for_world(source->c_str(), frames, time, script.world,
                                                            nullptr, nullptr)
                         : webkit_user_script_new(source->c_str(), frames, time, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), userScript);
        // The manager keeps its own reference to the script, so the one made here is given back.
        webkit_user_script_unref(userScript);
    }
    // Messages to a handler nobody listens to are received and dropped.
    for (const auto& handler : KevoltaWebView::messageHandlers) {
        // A handler registered in a world can be posted to from scripts of that world, not from
        // the page's own. The name given here is also the detail of the script-message-received
        // signal used in listenToBridgeMessages.
        if (handler.world)
            webkit_user_content_manager_register_script_message_handler_in_world(manager.get(), handler.name,
                                                                                 handler.world);
        else
            webkit_user_content_manager_register_script_message_handler(manager.get(), handler.name);
    }
    return manager;
}

// Returns a new reference that the caller must release. The developer tools callback is asked
// once, when the view is made; without a callback the inspector stays off. Related views take the
// same settings object, so they follow the answer their opener got.
WebKitSettings* makeSettings(const WebViewOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The inspector only for a user who has the developer tools.
    webkit_settings_set_enable_developer_extras(settings, options.developerTools && options.developerTools());
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
    webkit_settings_set_user_agent(settings, KevoltaWebView::userAgent);
    return settings;
}

// Maps WebKit's stock actions to the identifiers that decideMenuItem understands. Video and audio
// variants share one media identifier, and actions not listed, such as separators and custom
// items, give nullopt so that the menu rewrite leaves them alone.
std::optional<MenuItemIdentifier> identifierOf(WebKitContextMenuAction action) {
    using M = MenuItemIdentifier;
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return M::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        return M::copyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        return M::copyLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        return M::copyMediaLink;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return M::downloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return M::downloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return M::downloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        return M::goBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        return M::goForward;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return M::inspectElement;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return M::openFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return M::openImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        return M::openLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return M::openLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return M::openMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return M::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return M::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        return M::showHideMediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        return M::toggleFullScreen;
    default:
        return std::nullopt;
    }
}

// The label is read through the item's GtkAction, which GTK marks as deprecated, hence the
// silenced warnings. An item without an action or label gives an empty title.
std::string itemTitle(WebKitContextMenuItem* item) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const char* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label ? label : "";
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    KevoltaWebView::rewriteContextMenu(menu);
    // FALSE lets WebKit go on and show the menu, now as rewritten; TRUE would suppress it.
    return FALSE;
}

// Return never reaches the window (its default widget) while the page has the focus.
gboolean onKeyPressAfterPage(GtkWidget*, GdkEventKey* event, gpointer) {
    // Connected after the default handler, so it runs when the page has not consumed the key.
    // Returning TRUE for the three Enter keys stops them there; other keys return FALSE and travel
    // on to the window, so its shortcuts still work.
    return event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
           event->keyval == GDK_KEY_ISO_Enter;
}

// Takes the keyboard focus on a press. The gesture is not claimed, so the same press still goes on
// to the page.
void onPressFocus(GtkGestureMultiPress* gesture, int, double, double, gpointer) {
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!gtk_widget_has_focus(widget)) {
        Logger::debug("KevoltaWebView mouseDown. Making KevoltaWebView first responder.");
        gtk_widget_grab_focus(widget);
    }
}

void onScrolled(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the string allocated in scrollBy, so it is freed on success and on failure alike.
    std::unique_ptr<std::string> numbers(static_cast<std::string*>(data));
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    // The result of the scroll script has no use, but the finish call returns a reference that
    // must be released.
    if (value)
        g_object_unref(value);
    if (error)
        Logger::debug("Error scrolling: ", error.message());
    else
        Logger::debug("Scrolled successfully ", *numbers, ".");
}

// Cairo's premultiplied native-endian ARGB into straight RGBA bytes.
platform::Image imageFromSurface(cairo_surface_t* surface) {
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // Rows may be padded, so the source is stepped by the stride, while the output is packed at
    // width * 4 bytes a row.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            // Copying into a uint32_t reads the pixel in native byte order, as Cairo defines it,
            // so the shifts below give the right channel on either endianness.
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            const uint8_t a = pixel >> 24;
            auto straight = [a](uint32_t c) {
                // Undoes the premultiplication. With the pixel 0x80402000, alpha is 128, red
                // becomes 64 * 255 / 128 = 127, green 32 * 255 / 128 = 63 and blue 0. Alpha 0 is
                // handled apart to avoid dividing by zero, and the cap at 255 covers a channel
                // larger than its alpha, which would otherwise wrap in the byte.
                return a == 0 ? uint8_t(0) : uint8_t(std::min<uint32_t>(255, c * 255 / a));
            };
            uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = straight((pixel >> 16) & 0xff);
            out[1] = straight((pixel >> 8) & 0xff);
            out[2] = straight(pixel & 0xff);
            out[3] = a;
        }
    return platform::Image::fromRgba(width, height, std::move(rgba));
}

using SnapshotDone = std::function<void(std::expected<platform::Image, std::string>)>;
using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

// Finishes snapshot(): calls the stored callback exactly once, with the image or with an error
// text, and then frees it.
void onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotDone> done(static_cast<SnapshotDone*>(data));
    platform::GErrorSlot error;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    // imageFromSurface reads pixel memory directly, which needs an image surface. Another surface
    // type is destroyed and reported as a failure, with a fixed text because WebKit set no error
    // in that case.
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        if (surface)
            cairo_surface_destroy(surface);
        (*done)(std::unexpected(error ? std::string(error.message()) : std::string("no image surface")));
        return;
    }
    auto image = imageFromSurface(surface);
    cairo_surface_destroy(surface);
    (*done)(std::move(image));
}

// Finishes evaluateJavaScript(). A script that throws or cannot run gives no value and reports the
// error's message.
void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    if (!value) {
        (*done)(std::unexpected(error ? std::string(error.message()) : std::string("no result")));
        return;
    }
    // The failure is the starting value, and a string result replaces it. A script ending in 42
    // therefore reports "not a string", while one ending in String(42) gives "42"; callers must
    // make their scripts return text.
    std::expected<std::string, std::string> text = std::unexpected(std::string("not a string"));
    if (jsc_value_is_string(value)) {
        platform::GCharPtr chars(jsc_value_to_string(value));
        text = std::string(chars.get() ? chars.get() : "");
    }
    // The value is released before the callback runs, so nothing from the engine is still held
    // while the caller's code executes.
    g_object_unref(value);
    (*done)(std::move(text));
}

// The window the window manager reports active (_NET_ACTIVE_WINDOW); 0 when it reports none.
Window activeX11Window(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    // Asks for a single 32-bit unit from offset 0, enough for one window id.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &remaining, &raw);
    // Xlib allocates the data, so it must be freed with XFree, also on the early return below.
    std::unique_ptr<unsigned char, int (*)(void*)> data(raw, XFree);
    // A missing property still returns Success, but with type None and no items, so the type,
    // format and count are checked as well as the status.
    if (status != Success || type != XA_WINDOW || format != 32 || count == 0 || !data)
        return 0;
    // Xlib delivers format 32 items as C longs, which are 8 bytes on 64-bit Linux; the data is
    // therefore read as unsigned long and not as a 32-bit integer.
    return static_cast<Window>(*reinterpret_cast<unsigned long*>(data.get()));
}

// A message body is handed on only when it is text; the value itself is never logged.
void onPasswordsMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value))
        return;
    platform::GCharPtr text(jsc_value_to_string(value));
    if (text)
        static_cast<JavaScriptPasswordsAdapter*>(data)->receive(text.get());
}

// Location requests carry no secret: their text is shown in the log by the adapter.
void onLocationMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value)
        return;
    if (!jsc_value_is_string(value)) {
        Logger::info("locationHandler: a message that is not text was ignored");
        return;
    }
    platform::GCharPtr text(jsc_value_to_string(value));
    if (text)
        static_cast<JavaScriptLocationAdapter*>(data)->receive(text.get());
}

// Runs the callback given to evaluateAnswer whether or not the script succeeded, so whoever waits
// on an answer can go on.
void onAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    // A page that failed to take its answer gets no other.
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value)
        g_object_unref(value);
    (*done)();
}

// Both a provider and a consent are needed; without either there is no location service and the
// adapter is constructed with a null pointer. The service is handed references to the objects in
// the options, which the view keeps through options_.
std::unique_ptr<LocationServicesManager> makeLocationServices(const WebViewOptions& options,
                                                              WebKitWebView* view) {
    if (!options.locationProvider || !options.locationConsent)
        return nullptr;
    return std::make_unique<LocationServicesManager>(*options.locationProvider, *options.locationConsent,
                                                     GTK_WIDGET(view));
}

void onFilled(GObject* source, GAsyncResult* result, gpointer) {
    // The outcome of a fill is not used, and its error may quote the page: neither is reported.
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value)
        g_object_unref(value);
}

// The captured attributes as one JSON text; absent ones are null.
std::string fieldArgument(const std::optional<WebPasswordsFormField>& field) {
    auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    const WebPasswordsFormField none;
    const auto& f = field ? *field : none;
    return nlohmann::json{{"value", text(f.value)},
                          {"type", text(f.type)},
                          {"name", text(f.name)},
                          {"id", text(f.id)},
                          {"autocomplete", text(f.autocomplete)}}
        .dump();
}

// Passing the current setting back changes no state; it is called for its other effect, linking
// the accessible to the new container, or unlinking it when the view has been taken out.
void onParentSet(GtkWidget*, GtkWidget*, gpointer data) {
    auto* view = static_cast<KevoltaWebView*>(data);
    view->setHitTests(view->hitTests());
}

void onShownLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    static_cast<KevoltaWebView*>(data)->shownLoadChanged(event);
}

// The identity is told of new content on commit, not when a load starts, since a load that fails
// before that leaves the old document in place.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<WebContentIdentity*>(data)->contentCommitted();
}

} // namespace

std::shared_ptr<KevoltaWebView> KevoltaWebView::create(std::shared_ptr<const WebViewOptions> options,
                                                       std::shared_ptr<WebContentIdentity> identity) {
    // g_error logs and aborts the process, so a missing context stops here.
    if (!options->webContext)
        g_error("a web view is made on the browser's web context (WebViewOptions::webContext)");
    auto manager = makeContentManager(options->scriptDirectory);
    WebKitSettings* settings = makeSettings(*options);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options->webContext,
                                              "user-content-manager", manager.get(), "settings", settings,
                                              "website-policies", policies, nullptr));
    // The view holds its own references to the settings and policies, so the local ones end here.
    g_object_unref(settings);
    g_object_unref(policies);
    // A new widget starts with a floating reference. Sinking it makes this code a real owner,
    // which adoptGObject then takes over; otherwise the first container would claim that reference
    // as its own.
    g_object_ref_sink(view);
    std::shared_ptr<KevoltaWebView> made(new KevoltaWebView(std::move(options), platform::adoptGObject(view),
                                                            std::move(manager), std::move(identity)));
    made->installBehaviour();
    made->listenToBridgeMessages();
    return made;
}

// Makes the view for a window opened by a page. WebKit ties a related view to its opener's web
// process, and the content manager and settings objects are shared, so a later change to either
// affects both views. The identity is new, since the content is different.
std::shared_ptr<KevoltaWebView> KevoltaWebView::createRelated(const KevoltaWebView& opener) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", opener.webView(), "user-content-manager",
        opener.contentManager_.get(), "settings", webkit_web_view_get_settings(opener.webView()), nullptr));
    g_object_ref_sink(view);
    std::shared_ptr<KevoltaWebView> made(new KevoltaWebView(
        opener.options_, platform::adoptGObject(view), platform::retainGObject(opener.contentManager_.get()),
        WebContentIdentity::make()));
    made->installBehaviour();
    made->listenToBridgeMessages();
    return made;
}

// passwords_ and locationAdapter_ get a reference to this view while it is still being built, and
// the signal handlers that would use them are connected only after construction, by the two create
// functions.
KevoltaWebView::KevoltaWebView(std::shared_ptr<const WebViewOptions> options,
                               platform::GObjectPtr<WebKitWebView> view,
                               platform::GObjectPtr<WebKitUserContentManager> contentManager,
                               std::shared_ptr<WebContentIdentity> identity)
    : options_(std::move(options)), view_(std::move(view)), contentManager_(std::move(contentManager)),
      identity_(std::move(identity)), passwords_(*this, options_->memos, options_->timers),
      location_(makeLocationServices(*options_, view_.get())), locationAdapter_(*this, location_.get()) {
    g_object_set_data(G_OBJECT(view_.get()), ownerKey, this);
}

// The order matters. The widget may outlive this object if someone else holds a reference, and the
// content manager may live on in an opener or a related view, so the back pointer and the handlers
// go first. Destroying the widget while they were connected could send parent-set into an object
// already being torn down.
KevoltaWebView::~KevoltaWebView() {
    g_object_set_data(G_OBJECT(view_.get()), ownerKey, nullptr);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), identity_.get());
    // Matching on this view's adapters removes its own handlers alone; other views listening on
    // the same manager keep theirs.
    g_signal_handlers_disconnect_by_data(contentManager_.get(), &passwords_);
    g_signal_handlers_disconnect_by_data(contentManager_.get(), &locationAdapter_);
    // A GTK 3 gesture belongs to its creator, not to the widget, and is dropped while the widget
    // it watches still exists.
    clickFocus_.reset();
    // Out of any container first, then the last reference goes with view_.
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

void KevoltaWebView::installBehaviour() {
    GtkWidget* widget = GTK_WIDGET(view_.get());
    gtk_widget_set_can_focus(widget, TRUE);
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible) {
        atk_object_set_name(accessible, accessibleName);
        // The identity's token is published as the accessible description, so accessibility
        // clients can read which view this is.
        atk_object_set_description(accessible, identity_->token().c_str());
    }
    // Handlers run in the order they are connected: on a commit the identity hears of the new
    // content before shownLoadChanged records the address and informs the location adapter.
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), identity_.get());
    g_signal_connect(view_.get(), "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onShownLoadChanged), this);
    // The accessible was made above, before the view had a container, and the engine links it to
    // its parent only when made: it is linked again whenever the view moves.
    g_signal_connect(view_.get(), "parent-set", G_CALLBACK(onParentSet), this);
    g_signal_connect_after(view_.get(), "key-press-event", G_CALLBACK(onKeyPressAfterPage), this);
    clickFocus_ = platform::adoptGObject(gtk_gesture_multi_press_new(widget));
    // In the capture phase the gesture sees the press before the view handles it, so the focus is
    // already moved when the page gets the click.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(clickFocus_.get()), GTK_PHASE_CAPTURE);
    // Button 0 means any button; by default the gesture would react to the primary one alone.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clickFocus_.get()), 0);
    g_signal_connect(clickFocus_.get(), "pressed", G_CALLBACK(onPressFocus), this);
    gtk_widget_show(widget);
}

void KevoltaWebView::setHitTests(HitTests hitTests) {
    hitTests_ = hitTests;
    linkAccessibleParent();
}

// Gives the view's accessible its container as parent when hit tests are answered, and no parent
// when they are not or when there is no container. Runs on each setHitTests and on each move
// between containers.
void KevoltaWebView::linkAccessibleParent() {
    GtkWidget* widget = GTK_WIDGET(view_.get());
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible)
        return;
    GtkWidget* container = gtk_widget_get_parent(widget);
    AtkObject* parent =
        container && hitTests_ == HitTests::answered ? gtk_widget_get_accessible(container) : nullptr;
    // Setting the parent notifies listeners, so it is skipped when nothing has changed.
    if (atk_object_get_parent(accessible) != parent)
        atk_object_set_parent(accessible, parent);
}

// A window a page opens shares its opener's content manager, so its messages reach the opener's
// adapters too, and the opener's reach its own. Every bridge message carries the name of the view it
// was posted in, so each view's adapters listen and take those of their own view alone. (The engine
// routes a related view's script messages through its opener's content manager even when the view is
// given a manager of its own, so a manager of its own would not separate them.)
void KevoltaWebView::listenToBridgeMessages() {
    // The adapters are members passed as raw signal data, so these connections must end before the
    // members do; the destructor sees to that.
    g_signal_connect(contentManager_.get(), "script-message-received::passwordManagement",
                     G_CALLBACK(onPasswordsMessage), &passwords_);
    g_signal_connect(contentManager_.get(), "script-message-received::locationHandler",
                     G_CALLBACK(onLocationMessage), &locationAdapter_);
}

// Runs an adapter's answer in the page's main world, which a null world name selects. The callback
// is copied to the heap because the script finishes later; onAnswered calls and frees it.
void KevoltaWebView::evaluateAnswer(const std::string& script, std::function<void()> done) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        onAnswered, new std::function<void()>(std::move(done)));
}

// Hands the field to the page script as an argument rather than pasting it into the source, so
// quotes or line breaks in a value cannot alter the code that runs.
void KevoltaWebView::fillFormField(const std::optional<WebPasswordsFormField>& field) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "field", "s", fieldArgument(field).c_str());
    // The typeof check makes the call return false where the fill function is not defined in the
    // passwords world, instead of throwing.
    static constexpr const char* body =
        "const f = JSON.parse(field);"
        "if (typeof _passwordmanagement_fillFormField !== 'function') return false;"
        "return _passwordmanagement_fillFormField(f.value, f.type, f.name, f.id, f.autocomplete);";
    // g_variant_dict_end gives a floating variant that the call takes over, so there is nothing to
    // release here.
    webkit_web_view_call_async_javascript_function(view_.get(), body, -1, g_variant_dict_end(&arguments),
                                                   passwordsWorld, nullptr, nullptr, onFilled, nullptr);
}

void KevoltaWebView::shownLoadChanged(int event) {
    // The address changes as soon as a load is asked for, before it starts; only a committed page
    // is shown. A same-document change keeps the origin, so the committed address serves.
    if (event == WEBKIT_LOAD_COMMITTED) {
        // The address is stored before the location adapter hears of the new document, so whatever
        // it asks about the shown page already refers to that one.
        shownUri_ = uri();
        locationAdapter_.documentChanged();
    }
    // The new document's bridge worlds learn which view they are in: when it is shown, and again
    // once it has loaded, in case the first word reached the document before it.
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)
        return;
    // Each world gets the name of its own adapter, since listeners on a shared content manager use
    // that name to tell their view's messages from another's.
    const std::pair<const char*, const std::string&> named[] = {{locationWorld, locationAdapter_.viewName()},
                                                                {passwordsWorld, passwords_.viewName()}};
    for (const auto& [world, name] : named)
        webkit_web_view_evaluate_javascript(view_.get(), viewNameScript(name).c_str(), -1, world, nullptr,
                                            nullptr, nullptr, nullptr);
}

GtkWidget* KevoltaWebView::widget() const {
    return GTK_WIDGET(view_.get());
}

// Gives null for a null view, for a view that was not made here and for one whose wrapper is
// already gone, so callers must check the result.
KevoltaWebView* KevoltaWebView::from(WebKitWebView* view) {
    return view ? static_cast<KevoltaWebView*>(g_object_get_data(G_OBJECT(view), ownerKey)) : nullptr;
}

// Offsets are added to the current position, in CSS pixels, positive y moving down the page. The
// script runs in the agent world, where a page that has redefined window.scrollBy does not affect
// it.
void KevoltaWebView::scrollBy(double x, double y) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "x", "d", x);
    g_variant_dict_insert(&arguments, "y", "d", y);
    // The text is made now because the log line is written when the script has finished;
    // onScrolled owns and frees it.
    auto* numbers = new std::string("(" + decimalText(x) + ", " + decimalText(y) + ")");
    webkit_web_view_call_async_javascript_function(view_.get(), "window.scrollBy(x, y);", -1,
                                                   g_variant_dict_end(&arguments), agentScriptWorld, nullptr,
                                                   nullptr, onScrolled, numbers);
}

// Applies the keep, rename or remove decision to each top-level item. Items inside submenus are
// not visited.
void KevoltaWebView::rewriteContextMenu(WebKitContextMenu* menu) {
    // The items are copied first, because the loop inserts into and removes from the list it would
    // otherwise be walking.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));
    for (WebKitContextMenuItem* item : items) {
        const auto action = webkit_context_menu_item_get_stock_action(item);
        const auto identifier = identifierOf(action);
        if (!identifier)
            continue;
        const auto decision = decideMenuItem(*identifier, itemTitle(item));
        if (decision.kind == MenuItemDecision::Kind::keep)
            continue;
        if (decision.kind == MenuItemDecision::Kind::rename) {
            // The position is looked up afresh, as earlier removals may have shifted it. With the
            // item at 2, the replacement goes in at 2 and pushes the old one to 3; removing the
            // old one then leaves the new one in its place.
            int position = g_list_index(webkit_context_menu_get_items(menu), item);
            webkit_context_menu_insert(
                menu,
                webkit_context_menu_item_new_from_stock_action_with_label(action, decision.title.c_str()),
                position);
        }
        // Reached for a rename as well as a removal: a label is changed by replacing the item with
        // a new one of the same stock action.
        webkit_context_menu_remove(menu, item);
    }
}

std::optional<std::string> KevoltaWebView::uri() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    // An empty address counts as none, unlike title(), which passes an empty title on.
    return uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
}

std::optional<std::string> KevoltaWebView::title() const {
    const char* title = webkit_web_view_get_title(view_.get());
    return title ? std::optional<std::string>(title) : std::nullopt;
}

bool KevoltaWebView::canGoBack() const {
    return webkit_web_view_can_go_back(view_.get());
}

bool KevoltaWebView::canGoForward() const {
    return webkit_web_view_can_go_forward(view_.get());
}

void KevoltaWebView::loadUri(const std::string& uri) {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void KevoltaWebView::loadHtml(const std::string& html) {
    // With a null base address the document is loaded as about:blank, so relative links in the
    // HTML have nothing to resolve against.
    webkit_web_view_load_html(view_.get(), html.c_str(), nullptr);
}

void KevoltaWebView::goBack() {
    webkit_web_view_go_back(view_.get());
}

void KevoltaWebView::goForward() {
    webkit_web_view_go_forward(view_.get());
}

void KevoltaWebView::reloadFromOrigin() {
    webkit_web_view_reload_bypass_cache(view_.get());
}

// Captures the visible part of the page, not its full length. The callback comes later, from
// onSnapshot.
void KevoltaWebView::snapshot(std::function<void(std::expected<platform::Image, std::string>)> done) {
    webkit_web_view_get_snapshot(view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, onSnapshot, new SnapshotDone(std::move(done)));
}

void KevoltaWebView::evaluateJavaScript(const std::string& script,
                                        std::function<void(std::expected<std::string, std::string>)> done) {
    // The agent world keeps the script's globals apart from the page's while it works on the same
    // DOM.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, agentScriptWorld, nullptr, nullptr,
                                        onEvaluated, new ScriptDone(std::move(done)));
}

// Asks the X server rather than GTK which window is active. On another display backend, such as
// Wayland, or before the window is realized, the answer is false.
bool KevoltaWebView::isInActiveWindow() const {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget());
    // For a widget outside any window, gtk_widget_get_toplevel returns the topmost widget it
    // finds, possibly the view itself, so the result must be checked.
    if (!toplevel || !gtk_widget_is_toplevel(toplevel))
        return false;
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return false;
    // When no window is reported active, the 0 matches no real window id and the result is false.
    return activeX11Window(GDK_WINDOW_XDISPLAY(window)) == GDK_WINDOW_XID(window);
}

std::unique_ptr<TabCoordinator> KevoltaWebView::makeCoordinator(CoordinatorContext context) {
    // shared_from_this needs the view to be owned by a shared_ptr already, which both create
    // functions ensure; it must not be called from the constructor.
    return std::make_unique<WebViewCoordinator>(shared_from_this(), std::move(context));
}

} // namespace kv::app

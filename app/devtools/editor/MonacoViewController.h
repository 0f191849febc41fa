#pragma once
// Owns the web view of one prompt-code editor. It loads the editor page from the program's resources,
// makes the editor in the page from its delegate's answers after every finished navigation, passes
// the edited text and the enter key from the page to the delegate, follows the appearance with the
// editor's theme, and answers the notifications "RefreshMonacoEditor" (load the page again) and
// "MonacoShowErrorMessage" (make the editor again with a marker). Every script's outcome is only
// logged. While a page is being replaced, the text the old page still reports is dropped, so that it
// never overwrites the text the new page is made from.
//
// Made without a web view: loadView builds it, viewDidLoad starts the page. Main thread only.

#include "app/devtools/editor/EditorScripts.h"
#include "app/devtools/editor/EditorServices.h"
#include "app/devtools/editor/EditorWebContext.h"
#include "app/devtools/editor/MonacoViewControllerDelegate.h"
#include "app/devtools/editor/UpdateTextScriptHandler.h"
#include "app/services/NotificationCenter.h"
#include "platform/core/GObjectPtr.h"

#include <sigc++/connection.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWidget GtkWidget;

namespace kv::app {

class MonacoViewController {
public:
    explicit MonacoViewController(EditorServices services);
    ~MonacoViewController();
    MonacoViewController(const MonacoViewController&) = delete;
    MonacoViewController& operator=(const MonacoViewController&) = delete;

    // Held strongly; without one every question gets the editor's default and page messages are
    // dropped.
    std::shared_ptr<MonacoViewControllerDelegate> delegate;

    // The web view once loadView has run, else null. The controller keeps a reference.
    WebKitWebView* webView() const { return webView_.get(); }
    GtkWidget* view() const;

    void loadView();
    void viewDidLoad();
    void loadEditorPage();
    // Loads the page again; the editor is made anew when that navigation finishes.
    void reloadPage();

    void createEditor();
    void createEditorWithMarker(std::int64_t line, const std::string& message);
    void handleNotification(const Notification& notification);
    void showErrorMessage(const Notification& notification);
    void interfaceModeChanged();
    void applyAppearanceTheme();

    // The delegate's answers, or the defaults where there is no delegate.
    EditorOptions currentOptions();

private:
    static void onUpdateText(WebKitUserContentManager* manager, void* result, void* self);
    static void onEnterKey(WebKitUserContentManager* manager, void* result, void* self);
    static void onLoadChanged(WebKitWebView* view, int event, void* self);
    void evaluate(const std::string& script);

    EditorServices services_;
    std::shared_ptr<EditorWebContext> context_;
    platform::GObjectPtr<WebKitUserContentManager> contentManager_;
    platform::GObjectPtr<WebKitWebView> webView_;
    UpdateTextScriptHandler updateTextHandler_{*this};
    UpdateTextScriptHandler enterKeyHandler_{*this};
    sigc::connection appearanceConnection_;
    // From a request for a page until it is committed: the old page's text reports are dropped.
    bool replacingPage_ = false;
    std::vector<NotificationCenter::Observation> observations_;
};

} // namespace kv::app

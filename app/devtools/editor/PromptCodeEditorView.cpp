#include "app/devtools/editor/PromptCodeEditorView.h"

#include "platform/core/MainActor.h"

#include <gtk/gtk.h>

namespace kv::app {
namespace {

// Answers the controller from the description as it was when the view was made.
class PromptCodeEditorDelegate final : public MonacoViewControllerDelegate {
public:
    PromptCodeEditorDelegate(PromptCodeEditor description, std::weak_ptr<MonacoViewController> controller)
        : description_(std::move(description)), controller_(std::move(controller)) {}

    std::string editorText(MonacoViewController&) override { return description_.text().get(); }
    std::optional<SyntaxHighlight> editorSyntax(MonacoViewController&) override { return description_.syntax(); }
    bool editorMinimap(MonacoViewController&) override { return description_.minimap(); }
    bool editorScrollbar(MonacoViewController&) override { return description_.scrollbar(); }
    bool editorSmoothCursor(MonacoViewController&) override { return description_.smoothCursor(); }
    CursorBlink editorCursorBlink(MonacoViewController&) override { return description_.cursorBlink(); }
    int editorFontSize(MonacoViewController&) override { return description_.fontSize(); }
    std::optional<EditorTheme> editorTheme(MonacoViewController&) override { return description_.theme(); }

    void editorTextDidChange(MonacoViewController&, const std::string& text) override {
        description_.text().set(text);
    }

    void editorEnterKeyPressed(MonacoViewController&, bool pressed) override {
        if (pressed)
            runTranslation();
    }

private:
    void runTranslation() {
        auto text = description_.text().get();
        platform::MainActor::post([hook = description_.onTextChange(), binding = &description_.text(),
                                   controller = controller_, text = std::move(text)]() mutable {
            if (!hook)
                return;
            hook(std::move(text), [binding, controller](std::optional<std::string> rewritten) {
                if (!rewritten)
                    return;
                platform::MainActor::post([binding, controller, rewritten = std::move(*rewritten)]() mutable {
                    // The owner's text is only known to live as long as the view.
                    auto open = controller.lock();
                    if (!open)
                        return;
                    binding->set(std::move(rewritten));
                    open->reloadPage();
                });
            });
        });
    }

    PromptCodeEditor description_;
    std::weak_ptr<MonacoViewController> controller_;
};

} // namespace

PromptCodeEditorView::PromptCodeEditorView(const PromptCodeEditor& description, EditorServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), controller_(std::make_shared<MonacoViewController>(services)) {
    controller_->delegate = std::make_shared<PromptCodeEditorDelegate>(description, controller_);
    controller_->loadView();
    GtkWidget* view = controller_->view();
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_pack_start(GTK_BOX(gobj()), view, TRUE, TRUE, 0);
    gtk_widget_show(view);
    controller_->viewDidLoad();
}

PromptCodeEditorView::~PromptCodeEditorView() {
    if (GtkWidget* view = controller_->view())
        gtk_container_remove(GTK_CONTAINER(gobj()), view);
}

} // namespace kv::app

/*
 * Sets up the editor's web view inside a vertical box in a fixed order: the controller gets its
 * delegate before its view is loaded, and viewDidLoad follows only when the view is packed and
 * shown.
 */
#include "app/devtools/editor/PromptCodeEditorView.h"

#include "app/devtools/editor/PromptCodeEditorDelegate.h"

#include <gtk/gtk.h>

namespace kv::app {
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
    // The view is fetched afresh, and nothing is removed when there is none.
    if (GtkWidget* view = controller_->view())
        gtk_container_remove(GTK_CONTAINER(gobj()), view);
}

} // namespace kv::app

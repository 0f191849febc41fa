#pragma once
// The widget that shows a prompt-code editor: it makes a MonacoViewController whose delegate is a copy
// of the description taken now, and fills the space its container offers with the editor's web view.
// The editor's text goes through the description's binding both ways. On the enter key the rewrite
// hook runs in a main-loop task with the text as it was; its answer replaces the bound text and the
// editor's page is loaded again so that the open editor shows it.

#include "app/devtools/editor/EditorServices.h"
#include "app/devtools/editor/MonacoViewController.h"
#include "app/devtools/editor/PromptCodeEditor.h"

#include <gtkmm/box.h>

#include <memory>

namespace kv::app {

class PromptCodeEditorView : public Gtk::Box {
public:
    PromptCodeEditorView(const PromptCodeEditor& description, EditorServices services);
    ~PromptCodeEditorView() override;

    MonacoViewController& controller() { return *controller_; }

private:
    std::shared_ptr<MonacoViewController> controller_;
};

} // namespace kv::app

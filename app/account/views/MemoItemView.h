#pragma once
// One memo card. Not editing: the text, the labelled values, the page's host (a click opens the
// page) with the memo's age, and the tools "open and fill", "edit" and "delete". Editing: a growing
// text field bound to the memo's text, the labelled values with editable fields, and "add a pair",
// "Save" and "Discard". A card whose memo is not in the list (a new memo) starts editing. Discard
// puts back the text and the list of pair objects the edit started from.
// Main thread only.

#include "app/account/views/MemoPanelModel.h"
#include "app/account/views/MemoViewServices.h"
#include "app/services/memo/Memo.h"

#include <gtkmm/box.h>

#include <functional>
#include <vector>

namespace kv::app {

struct MemoCardActions {
    std::function<void()> onEdit;
    std::function<void()> onSave;
    std::function<void()> onDiscard;
    std::function<void()> onDelete;
};

class MemoItemView : public Gtk::Box {
public:
    MemoItemView(MemoViewServices& services, MemoPtr memo, MemoCardActions actions);
    ~MemoItemView() override;

    const MemoPtr& memo() const { return memo_; }
    bool isEditing() const { return isEditing_; }

    // The card's tools, as a person would use them.
    void edit();
    void save();
    void discard();

private:
    void scheduleBuild();
    void build();
    void addText();
    void addPairs();
    void addSourceLine();
    void addTools();
    void endTextEditing();

    MemoViewServices& services_;
    MemoPtr memo_;
    MemoCardActions actions_;
    MemoEditSession session_;
    bool isEditing_ = false;
    bool buildPending_ = false;
    Gtk::Box card_{Gtk::ORIENTATION_VERTICAL, 12};
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app

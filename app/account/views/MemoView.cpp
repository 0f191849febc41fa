/*
 * Shows a notice, a slot and the list of memo cards in one scrolling column, and keeps slot and
 * list in step with the model and the memo manager. Card callbacks change the model or the list,
 * their change signals call scheduleSync(), and sync() later compares the wanted state with the
 * existing widgets. Cards are kept by memo id and reused, so a change to one memo leaves the other
 * cards alone, including one that is being edited.
 */
#include "app/account/views/MemoView.h"

#include "app/account/views/AccountViewStyle.h"
#include "app/account/views/MemoBrowsing.h"
#include "app/account/views/MemoItemView.h"
#include "app/account/views/NewMemoView.h"
#include "app/services/memo/MemoManager.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>

#include <set>

namespace kv::app {

MemoView::MemoView(MemoViewServices& services) : services_(services), model_(services.memoManager) {
    installAccountViewStyle();
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto& notice = *Gtk::make_managed<Gtk::Label>("Memos are reset upon restarting the app.");
    notice.get_style_context()->add_class("kv-memo-notice");
    notice.set_xalign(0);
    notice.set_line_wrap(true);
    notice.set_margin_bottom(15);
    column_.set_margin_start(8);
    column_.set_margin_end(8);
    column_.set_margin_top(8);
    slot_.set_margin_bottom(12);
    column_.pack_start(notice, Gtk::PACK_SHRINK);
    column_.pack_start(slot_, Gtk::PACK_SHRINK);
    column_.pack_start(list_, Gtk::PACK_SHRINK);
    add(column_);
    connections_.push_back(services_.memoManager.memos.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &MemoView::scheduleSync))));
    connections_.push_back(
        model_.editingMemo.changed().connect(sigc::hide(sigc::mem_fun(*this, &MemoView::scheduleSync))));
    // Called directly, so the view has its contents before it is first shown.
    sync();
    show_all();
}

MemoView::~MemoView() {
    for (auto& connection : connections_)
        connection.disconnect();
}

// One action can change both sources, as saving a composed memo does: it appends to the list and
// clears editingMemo. The flag turns both signals into a single sync that sees the final state.
void MemoView::scheduleSync() {
    // Changes come from the cards' own buttons: redraw once their handlers are done.
    if (syncPending_)
        return;
    syncPending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MemoView::sync));
}

void MemoView::sync() {
    syncPending_ = false;
    syncSlot();
    syncList();
}

// Names the wanted content by a key, which is the memo's id, "new" or an empty string, and
// replaces the widget when the key differs. The editing pointer is dereferenced just for
// composing, a state that slot() reports for a non-null memo.
void MemoView::syncSlot() {
    const auto slot = model_.slot();
    const auto& editing = model_.editingMemo.get();
    const std::string wanted = slot == MemoPanelModel::Slot::composing    ? editing->id()
                               : slot == MemoPanelModel::Slot::newMemoRow ? std::string("new")
                                                                          : std::string();
    // Keeps the present widget when nothing changed for it, so a list change does not rebuild a
    // card that is being composed.
    if (slotContent_ && wanted == slotMemoId_)
        return;
    delete slotContent_;
    slotContent_ = nullptr;
    slotMemoId_ = wanted;
    if (slot == MemoPanelModel::Slot::newMemoRow) {
        // The tab's address is read at the click, not when the row is made, so the memo gets the
        // page shown at that moment.
        slotContent_ =
            Gtk::make_managed<NewMemoView>([this] { model_.newMemo(services_.browsing.panelTabUrl()); });
    } else if (slot == MemoPanelModel::Slot::composing) {
        // This card starts in editing mode, so there is nothing to do on edit. The other callbacks
        // end by clearing editingMemo, and the next sync then deletes the card.
        slotContent_ = Gtk::make_managed<MemoItemView>(services_, editing,
                                                       MemoCardActions{
                                                           .onEdit = [] {},
                                                           .onSave = [this] { model_.saveComposed(); },
                                                           .onDiscard = [this] { model_.dropComposed(); },
                                                           .onDelete = [this] { model_.dropComposed(); },
                                                       });
    }
    if (slotContent_) {
        slot_.pack_start(*slotContent_, Gtk::PACK_SHRINK);
        slotContent_->show_all();
    }
    slot_.set_visible(slotContent_ != nullptr);
}

// Returns the card for a memo and creates it on first use. A new card goes to the end of the list
// box; syncList() moves it into place.
MemoItemView& MemoView::listedCard(const MemoPtr& memo) {
    if (auto found = cards_.find(memo->id()); found != cards_.end())
        return *found->second;
    // The callbacks own no memo of their own. Each locks the pointer for the length of its call,
    // so the memo stays alive while remove() takes it off the list.
    std::weak_ptr<Memo> weak = memo;
    auto* card = Gtk::make_managed<MemoItemView>(services_, memo,
                                                 MemoCardActions{
                                                     .onEdit =
                                                         [this, weak] {
                                                             if (auto m = weak.lock())
                                                                 model_.edit(m);
                                                         },
                                                     .onSave =
                                                         [this, weak] {
                                                             if (auto m = weak.lock())
                                                                 model_.finishEditing(*m);
                                                         },
                                                     .onDiscard =
                                                         [this, weak] {
                                                             if (auto m = weak.lock())
                                                                 model_.finishEditing(*m);
                                                         },
                                                     .onDelete =
                                                         [this, weak] {
                                                             if (auto m = weak.lock())
                                                                 model_.remove(*m);
                                                         },
                                                 });
    cards_[memo->id()] = card;
    list_.pack_start(*card, Gtk::PACK_SHRINK);
    card->show_all();
    return *card;
}

// Works in two passes: cards whose memo has left the list are deleted first, then the rest are put
// in list order. Positions count from 0 and match the memos because no stale card is left in
// between.
void MemoView::syncList() {
    const auto& memos = services_.memoManager.memos.get();
    std::set<std::string> listed;
    for (const auto& memo : memos)
        listed.insert(memo->id());
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        // Deleting the widget also takes it out of the list box; erase() then drops the dangling
        // pointer and gives the next entry.
        delete it->second;
        it = cards_.erase(it);
    }
    int position = 0;
    std::set<std::string> placed;
    for (const auto& memo : memos) {
        // With the memos A, B, A, the cards go to positions 0 and 1 and the last entry is skipped.
        // Otherwise A's single card would be moved again, behind B.
        if (!placed.insert(memo->id()).second)
            continue; // one card per memo, even when the list holds it twice
        list_.reorder_child(listedCard(memo), position++);
    }
}

} // namespace kv::app

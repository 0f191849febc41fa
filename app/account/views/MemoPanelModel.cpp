/*
 * Moves one memo through composing or editing by setting editingMemo, and updates the memo list to
 * match; a separate session records a memo's text and pairs so that an edit can be undone.
 */
#include "app/account/views/MemoPanelModel.h"

namespace kv::app {

// Composing is not stored but derived: the memo in editingMemo counts as new as long as the list
// does not contain it.
MemoPanelModel::Slot MemoPanelModel::slot() const {
    const auto& editing = editingMemo.get();
    if (!editing)
        return Slot::newMemoRow;
    return memos_.contains(*editing) ? Slot::none : Slot::composing;
}

void MemoPanelModel::newMemo(std::optional<std::string> url, std::chrono::system_clock::time_point now) {
    editingMemo.set(Memo::make("New memo", std::move(url), now));
}

void MemoPanelModel::saveComposed() {
    auto memo = editingMemo.get();
    if (!memo)
        return;
    memos_.append(memo);
    editingMemo.set(nullptr);
}

void MemoPanelModel::dropComposed() {
    editingMemo.set(nullptr);
}

void MemoPanelModel::edit(const MemoPtr& memo) {
    editingMemo.set(memo);
}

void MemoPanelModel::finishEditing(const Memo& memo) {
    editingMemo.set(nullptr);
    memos_.announceEdit(memo);
}

void MemoPanelModel::remove(const Memo& memo) {
    memos_.remove(memo);
}

void MemoEditSession::begin(const Memo& memo) {
    originalContent_ = memo.content.get();
    originalPairs_ = memo.keyValuePairs.get();
}

void MemoEditSession::discard(Memo& memo) const {
    memo.content.set(originalContent_);
    memo.keyValuePairs.set(originalPairs_);
}

void MemoEditSession::addPair(Memo& memo) {
    memo.appendPair(KeyValuePair::make("key", "value", KeyValuePair::Masking::plain));
}

} // namespace kv::app

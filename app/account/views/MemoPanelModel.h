#pragma once
// The memo panel's state: which memo, if any, is being composed or edited, and what the list's and
// the cards' actions do to it and to the memo list.
//
//   nothing edited ──New Memo──▶ composing (a new memo, not listed) ──Save──▶ listed, nothing edited
//                                                                   ──Discard/Delete──▶ dropped
//   nothing edited ──Edit a listed memo──▶ editing it ──Save/Discard──▶ nothing edited (list redrawn)
//   composing ──Edit a listed memo──▶ editing it (the new memo is dropped)
//
// Deleting a listed memo removes it from the list and leaves the edited memo as it is.
// Main thread only.

#include "app/services/memo/MemoManager.h"
#include "platform/core/Published.h"

#include <chrono>
#include <optional>
#include <string>

namespace kv::app {

class MemoPanelModel {
public:
    // What the panel shows above the list.
    enum class Slot { newMemoRow, composing, none };

    explicit MemoPanelModel(MemoManager& memos) : memos_(memos) {}

    platform::Published<MemoPtr> editingMemo{nullptr};

    Slot slot() const;

    // "New Memo": a memo with the text "New memo" for the page at url, made now, no pairs.
    void newMemo(std::optional<std::string> url,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // Actions of the composing card.
    void saveComposed();
    void dropComposed();

    // Actions of a listed memo's card.
    void edit(const MemoPtr& memo);
    void finishEditing(const Memo& memo); // after Save or Discard
    void remove(const Memo& memo);

private:
    MemoManager& memos_;
};

// One card's edit: what Discard goes back to. The pairs are kept as the same objects, so Discard
// drops pairs added during the edit but keeps changes made to the key, value or mask of pairs that
// were there before.
class MemoEditSession {
public:
    void begin(const Memo& memo);
    void discard(Memo& memo) const;
    // "plus.app": a plain pair "key" = "value" with no captured field.
    static void addPair(Memo& memo);

private:
    std::string originalContent_;
    KeyValuePairs originalPairs_;
};

} // namespace kv::app

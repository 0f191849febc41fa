#pragma once
// The memos of this run of the program, in the order they were added; nothing sorts, groups or
// merges them. Every change announces the whole list to its observers. Exactly one per program,
// made empty by the composition root; the memo panel and the page bridge share it.
// Memory only; main thread only.

#include "app/services/memo/Memo.h"
#include "platform/core/Published.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

using Memos = std::vector<MemoPtr>;

class MemoManager {
public:
    MemoManager() = default;
    MemoManager(const MemoManager&) = delete;
    MemoManager& operator=(const MemoManager&) = delete;

    platform::Published<Memos> memos{Memos{}, platform::Announce::always};

    void append(MemoPtr memo);
    // Whether a memo with this memo's id is in the list.
    bool contains(const Memo& memo) const;
    // Tells observers that the memo changed: the memo at its first index (by id) is taken out and
    // put back at the same index. Nothing when it is not listed.
    void announceEdit(const Memo& memo);
    // Removes every memo with this memo's id; the others keep their order.
    void remove(const Memo& memo);

    // The memo whose captured values may be filled into the page at pageUrl: the first in list order
    // whose address has the page's origin (scheme, host and port). None for a page without an
    // address or host; a memo without one never matches.
    MemoPtr memoForPage(const std::optional<std::string>& pageUrl) const;
};

} // namespace kv::app

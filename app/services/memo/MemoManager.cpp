/*
 * Keeps the shared memo list and finds the memo that belongs to a page. Changes copy the list,
 * alter the copy and set it whole, which is what reaches the observers.
 */
#include "app/services/memo/MemoManager.h"

#include "app/services/memo/PageOrigin.h"

#include <algorithm>

namespace kv::app {

void MemoManager::append(MemoPtr memo) {
    auto list = memos.get();
    list.push_back(std::move(memo));
    memos.set(std::move(list));
}

bool MemoManager::contains(const Memo& memo) const {
    const auto& list = memos.get();
    return std::any_of(list.begin(), list.end(), [&](const MemoPtr& m) { return *m == memo; });
}

void MemoManager::announceEdit(const Memo& memo) {
    auto list = memos.get();
    const auto at = std::find_if(list.begin(), list.end(), [&](const MemoPtr& m) { return *m == memo; });
    if (at == list.end())
        return;
    // Taken before the erase, which invalidates the iterator.
    const auto index = at - list.begin();
    auto same = *at;
    list.erase(at);
    list.insert(list.begin() + index, std::move(same));
    memos.set(std::move(list));
}

void MemoManager::remove(const Memo& memo) {
    auto list = memos.get();
    std::erase_if(list, [&](const MemoPtr& m) { return *m == memo; });
    memos.set(std::move(list));
}

MemoPtr MemoManager::memoForPage(const std::optional<std::string>& pageUrl) const {
    if (!pageUrl)
        return nullptr;
    const auto page = pageOrigin(*pageUrl);
    // Without this return, two absent origins would compare equal, and a memo made on about:blank
    // would match any page without a host. Past it, a memo address without an origin cannot match.
    if (!page)
        return nullptr;
    for (const auto& memo : memos.get())
        if (memo->url() && pageOrigin(*memo->url()) == page)
            return memo;
    return nullptr;
}

} // namespace kv::app

#pragma once
// A note the browser keeps for the user while the program runs: free text and an ordered list of
// labelled values, normally tied to the page it was made on. The memo list, the memo panel and the
// page bridge hold the same objects, so an edit in one place shows in all. Two memos are the same
// memo when their ids are equal. Memory only: nothing encodes, stores or logs a memo.
// Main thread only.

#include "app/services/memo/KeyValuePair.h"
#include "platform/core/Published.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

using KeyValuePairs = std::vector<KeyValuePairPtr>;

class Memo {
public:
    using Timestamp = std::chrono::system_clock::time_point;

    Memo(std::string content, std::optional<std::string> url, Timestamp timestamp, KeyValuePairs pairs = {});
    static std::shared_ptr<Memo> make(std::string content, std::optional<std::string> url,
                                      Timestamp timestamp, KeyValuePairs pairs = {});
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;

    const std::string& id() const { return id_; }
    const std::optional<std::string>& url() const { return url_; }
    Timestamp timestamp() const { return timestamp_; }

    platform::Published<std::string> content;
    platform::Published<KeyValuePairs> keyValuePairs;

    void appendPair(KeyValuePairPtr pair);

    friend bool operator==(const Memo& a, const Memo& b) { return a.id_ == b.id_; }

private:
    std::string id_;
    std::optional<std::string> url_;
    Timestamp timestamp_;
};

using MemoPtr = std::shared_ptr<Memo>;

} // namespace kv::app

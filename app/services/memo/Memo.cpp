/*
 * Builds memos under a fresh UUID and adds pairs to them; the address and timestamp are fixed at
 * construction.
 */
#include "app/services/memo/Memo.h"

namespace kv::app {

Memo::Memo(std::string content, std::optional<std::string> url, Timestamp timestamp, KeyValuePairs pairs)
    : content(std::move(content)), keyValuePairs(std::move(pairs)), id_(newUpperCaseUuid()),
      url_(std::move(url)), timestamp_(timestamp) {}

std::shared_ptr<Memo> Memo::make(std::string content, std::optional<std::string> url, Timestamp timestamp,
                                 KeyValuePairs pairs) {
    return std::make_shared<Memo>(std::move(content), std::move(url), timestamp, std::move(pairs));
}

void Memo::appendPair(KeyValuePairPtr pair) {
    // Works on a copy and hands it back through set, so observers hear of the new pair.
    auto pairs = keyValuePairs.get();
    pairs.push_back(std::move(pair));
    keyValuePairs.set(std::move(pairs));
}

} // namespace kv::app

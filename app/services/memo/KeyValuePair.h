#pragma once
// One labelled value of a memo. The label, the value and the mask follow the user's edits in the memo
// panel; the captured form field, when the pair was made from one, stays as captured: the page bridge
// fills pages from it, not from the edited value. Two pairs are the same pair when their ids are
// equal. Values are secrets: nothing here writes them to a log.
// Main thread only.

#include "app/services/memo/WebPasswordsFormField.h"
#include "platform/core/Published.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class KeyValuePair {
public:
    enum class Masking { plain, masked };

    KeyValuePair(std::string key, std::string value, Masking masking,
                 std::optional<WebPasswordsFormField> field = std::nullopt);
    static std::shared_ptr<KeyValuePair> make(std::string key, std::string value, Masking masking,
                                              std::optional<WebPasswordsFormField> field = std::nullopt);
    KeyValuePair(const KeyValuePair&) = delete;
    KeyValuePair& operator=(const KeyValuePair&) = delete;

    const std::string& id() const { return id_; }
    const std::optional<WebPasswordsFormField>& webPasswordsFormField() const { return field_; }

    platform::Published<std::string> key;
    platform::Published<std::string> value;
    platform::Published<bool> isMasked;

    friend bool operator==(const KeyValuePair& a, const KeyValuePair& b) { return a.id_ == b.id_; }

private:
    std::string id_;
    std::optional<WebPasswordsFormField> field_;
};

using KeyValuePairPtr = std::shared_ptr<KeyValuePair>;

// A new random UUID in its 36-character upper-case form.
std::string newUpperCaseUuid();

} // namespace kv::app

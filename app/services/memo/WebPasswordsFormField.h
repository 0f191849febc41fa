#pragma once
// One form field of a page as the page's password bridge captured it: its value and the attributes
// that find it again when the page is filled. Any of them may be missing on the page.

#include <optional>
#include <string>

namespace kv::app {

struct WebPasswordsFormField {
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<std::string> autocomplete;
    friend bool operator==(const WebPasswordsFormField&, const WebPasswordsFormField&) = default;
};

} // namespace kv::app

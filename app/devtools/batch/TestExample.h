#pragma once
// One stored code-generation example (a user request and the agent code expected for it), the list
// the cloud functions answer with, and the code an example puts into the panel's editor.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct testExample {
    std::string query;
    std::string code;
    friend bool operator==(const testExample&, const testExample&) = default;
};

// The example the panel holds before the user picks one.
inline testExample unselectedExample() {
    return {"nan", "nan"};
}

// The failure of a list that is JSON but not an array of objects.
inline constexpr std::string_view invalidExampleListText = "Invalid JSON format";

// The examples of a list reply, in array order. An object counts only with a string "query" and a
// string "code" (other members are ignored; others are skipped). The error is the JSON reader's
// description for a body that is not JSON, else invalidExampleListText.
std::expected<std::vector<testExample>, std::string> parseTestExamples(std::string_view body);

// The fenced code blocks of the example's code, joined by an empty line.
std::string editorCode(const testExample& example);

} // namespace kv::app

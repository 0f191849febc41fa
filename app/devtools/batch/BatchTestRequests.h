#pragma once
// What the batch-test panel asks of the back end, and what it takes from the answers: the example
// list and the update of one example through the cloud functions (in their current environment),
// and code that the single-agent planner writes for an example's query. The requests block their
// thread (never the main thread); failures are logged at error level.

#include "app/devtools/batch/TestExample.h"
#include "app/services/server/KevoltaServer.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The kind of examples the panel works on.
inline constexpr std::string_view batchTestType = "RAG_examples";

inline constexpr std::string_view exampleListPath = "codeGen_test/example_rag/";
inline constexpr std::string_view exampleUpdatePath = "codeGen_test/example_rag/update";

// The stored examples of the type; none when the request fails or the reply is no list.
std::vector<testExample> loadExamples(const KevoltaServer& server, std::string_view type);
// Stores code, in a fence of its own, as the code of the example's query.
void updateExample(const KevoltaServer& server, const testExample& example, std::string_view code,
                   std::string_view type);
// The fenced blocks of the planner's program for query, one after another on their own lines; none
// when the request fails.
std::optional<std::string> generateCode(KevoltaServer& server, const std::string& query);

// code between a fence line above and one below.
std::string fencedCode(std::string_view code);

} // namespace kv::app

#pragma once
// Which of a user's saved knowledge bears on a task: each entry scores the number of distinct words
// (letters and digits, case folded for ASCII, words of one character ignored) it shares with the
// task, its own text counting twice as much as the query and page it was saved on. Entries that share
// nothing are left out; equal scores keep the given order (newest first).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backend {

struct KnowledgeText {
    std::string knowledge;
    // The query and page title the knowledge was saved with.
    std::string context;
};

std::vector<std::string> rankKnowledge(std::string_view task, const std::vector<KnowledgeText>& entries,
                                       std::size_t limit);

} // namespace kv::backend

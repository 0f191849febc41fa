#pragma once
// The prompts the back end sends to the user's model, kept as plain text files so that they can be
// tuned without touching code: one file "<name>.txt" per route (or per kind of request a route
// serves), read again at every use.
//
// A file has a system part and a user part, each introduced by a line of its own, "[system]" and
// "[user]" (text before the first marker is a comment for whoever tunes the file). Inside them:
//   {{name}}                 the value of name
//   {{?name}}...{{/name}}    the enclosed text only when name's value is not empty (sections of
//                            other names may be inside)
// Substitution is one pass over the file's text: an inserted value is never read again, so text from
// a page or a task that happens to hold "{{...}}" stays as it is. A placeholder the caller gives no
// value for is an error, so a misspelt name fails loudly instead of sending a hole to the model.
//
// The folder: the environment variable KV_BACKEND_PROMPTS, else the source tree's backend/prompts when
// running from a build tree, else the installed share/kevolta/prompts.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kv::backend {

struct Prompt {
    std::string system;
    std::string user;
};

class PromptLibrary {
public:
    explicit PromptLibrary(std::filesystem::path folder);
    static std::filesystem::path defaultFolder();

    // The named prompt with its placeholders filled; the error names the file and what is wrong.
    std::expected<Prompt, std::string> render(std::string_view name,
                                              const std::map<std::string, std::string>& values) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// Fills the placeholders of one text (the rules above).
std::expected<std::string, std::string> fillPlaceholders(std::string_view text,
                                                         const std::map<std::string, std::string>& values);

} // namespace kv::backend

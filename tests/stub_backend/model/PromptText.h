#pragma once
// The text of a chat completion request as the stub's model reads it: every message's text (a
// message's content is a string or a list of parts, of which the text parts count), and the pieces a
// prompt labels: a one-line field ("Task: ...") and a section under a heading that runs to the next
// heading the prompts use.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kv::test::stub {

// The text with its ASCII letters in lower case.
std::string lowerCase(std::string_view text);

// The request's messages' texts, one after the other, each on lines of its own.
std::string promptText(const nlohmann::json& request);

// The rest of the first line that starts with label ("Task: "); empty when none does.
std::string fieldLine(std::string_view text, std::string_view label);

// The text after the first line that is heading ("The page's elements:"), up to the next heading of
// the prompts' own or the end; empty when the heading is missing.
std::string section(std::string_view text, std::string_view heading);

} // namespace kv::test::stub

#pragma once
// What the fuzz targets take from the repository's test files as seeds.

#include <string>
#include <vector>

namespace kv::test::fuzz {

// The reply bodies of a stub-server scenario ("json", "body", "body_base64", the joined "chunks" of
// a streamed reply), and the "data:" payloads of streamed ones; a file that is no scenario as it is.
std::vector<std::string> replyBodiesOf(const std::string& fileText);

// The programs in fenced code blocks of a text (also inside the strings of a JSON file).
std::vector<std::string> programsIn(const std::string& fileText);

} // namespace kv::test::fuzz

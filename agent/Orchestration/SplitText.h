#pragma once
// Cutting a long text into chunks of whole lines for embedding. Lengths are counted in
// user-perceived characters, and only a lone line feed splits: a carriage return with its line
// feed is one character and stays inside its line.

#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// The lines (empty ones dropped) gathered into chunks of at most chunkSize characters, a line
// longer than that being a chunk of its own (announced on standard output when it is closed), the
// line feeds not put back. chunkOverlap characters of trailing lines are carried into the next
// chunk. Always at least one chunk (an empty one for a text without lines).
std::vector<std::string> splitText(std::string_view text, int chunkSize, int chunkOverlap);

} // namespace kv::agent

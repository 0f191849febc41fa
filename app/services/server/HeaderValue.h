#pragma once
// Outside text carried in a request line or header: page addresses, titles and chat history travel in
// headers, user identifiers in paths.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::size_t maxHeaderValueBytes = 8 * 1024;

// A header value that cannot end the header or smuggle another one: CR, LF and every other control
// character are dropped, bytes outside ASCII and "%" are percent-encoded (so the value decodes back to
// the text without control characters), and the result is cut to maxHeaderValueBytes, never inside an
// escape.
std::string sanitizedHeaderValue(std::string_view text);

// The text as one path segment: everything but the unreserved characters (letters, digits, "-", ".",
// "_", "~") is percent-encoded, "/" included.
std::string percentEncodedPathSegment(std::string_view text);

} // namespace kv::app

/*
 * Rewrites standard base64 for use in URLs: the bytes fb ff give "+/8=", which becomes "-_8" here.
 */
#include "backend/auth/Base64URL.h"

#include "platform/core/Base64.h"

namespace kv::backend {

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
    std::string text = platform::base64Encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

} // namespace kv::backend

/*
 * Fills a buffer from getrandom() and returns it as base64url text.
 */
#include "backend/auth/RandomToken.h"

#include "backend/auth/Base64URL.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::backend {

std::expected<std::string, std::string> randomToken(std::size_t bytes) {
    std::vector<std::uint8_t> random(bytes);
    std::size_t filled = 0;
    while (filled < random.size()) {
        // A call may give fewer bytes than asked, or none when a signal interrupts it (EINTR);
        // either way the loop asks again for the rest.
        const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0 && errno != EINTR)
            return std::unexpected(std::string("the system's random source cannot be read: ") +
                                   std::strerror(errno));
        if (got > 0)
            filled += std::size_t(got);
    }
    return base64URLEncode(random);
}

} // namespace kv::backend

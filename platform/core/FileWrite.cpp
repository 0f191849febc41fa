/*
 * Advances by what each write call accepted until nothing is left; after a failure, part of the
 * bytes may already be written, and error is untouched on success.
 */
#include "platform/core/FileWrite.h"

#include <cerrno>
#include <unistd.h>

namespace kv::platform {

bool writeAll(int fd, std::string_view bytes, int& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace kv::platform

/*
 * Derives a stable id from an email address and signs a user's claims into a token. The two
 * functions share no state: issueUserToken copies user.id as given and does not derive it from the
 * email.
 */
#include "backend/auth/UserToken.h"

#include <openssl/evp.h>

#include <cctype>

namespace kv::backend {

std::string localUserId(std::string_view email) {
    std::string folded(email);
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (char& c : folded)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(folded.data(), folded.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id = "local-";
    // Twelve digest bytes make 24 hex digits, so the id is 30 characters with its prefix; changing
    // the count changes every user's id.
    for (unsigned int i = 0; i < 12 && i < length; ++i) {
        id.push_back(hex[digest[i] >> 4]);
        id.push_back(hex[digest[i] & 15]);
    }
    return id;
}

std::expected<std::string, std::string> issueUserToken(const SigningKey& key, const LocalUser& user,
                                                       std::chrono::system_clock::time_point now) {
    const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Whole seconds, as JWT times are: 90 days adds 7,776,000 to the issue time.
    const auto expires = issued + std::chrono::duration_cast<std::chrono::seconds>(userTokenLifetime).count();
    return key.sign({{"iss", userTokenIssuer},
                     {"sub", user.id},
                     {"user_id", user.id},
                     {"email", user.email},
                     {"name", user.name},
                     {"iat", issued},
                     {"exp", expires}});
}

} // namespace kv::backend

/*
 * Rebuilds the signed-in user from an access token. fromToken decodes and verifies the token,
 * reads its claims, posts the profile to the server and then merges the server's copy into the
 * record; a failure at any of these steps is logged and gives no user. loadStoredUser takes the
 * token from the keychain and goes the same way. Beside that stand the JSON form of the record and
 * the configured list of internal addresses.
 */
#include "app/services/auth/KevoltaUser.h"

#include "app/services/Logger.h"
#include "app/services/auth/StandardOutput.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/Configuration.h"
#include "llm/Redaction.h"

#include <ctime>

namespace kv::app {
namespace {

// Absent and wrongly typed look the same to the caller. decoded() must tell them apart and so
// checks the types itself first.
std::optional<std::string> stringClaim(const nlohmann::json& claims, const char* name) {
    const auto it = claims.find(name);
    if (it == claims.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Accepts whole numbers alone: 1700000000 gives a date, 1700000000.5 gives none.
std::optional<std::chrono::sys_seconds> integerDate(const nlohmann::json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(it->get<std::int64_t>()));
}

// Writes UTC, which is why the offset is fixed: 1700000000 becomes "2023-11-14 22:13:20 +0000", 25
// characters. gmtime_r fills a local struct, so threads do not share a result.
std::string writtenOut(std::chrono::sys_seconds date) {
    const std::time_t seconds = date.time_since_epoch().count();
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

nlohmann::json orNull(const auto& optional) {
    return optional ? nlohmann::json(*optional) : nlohmann::json(nullptr);
}

// The server's copy of the profile: "ageConfirmed" and "state" of the entry under the user's id, when
// they have the right types.
void mergeServerProfile(KevoltaUser& user, const nlohmann::json& reply) {
    // find returns end() for a reply that is no object as well, so such a reply leaves the user
    // unchanged.
    const auto entry = reply.find(user.id);
    if (entry == reply.end() || !entry->is_object())
        return;
    // Each field is judged by itself: one of the wrong type keeps the value the user already has
    // and does not stop the other from being taken over.
    if (const auto age = entry->find("ageConfirmed"); age != entry->end() && age->is_boolean())
        user.ageConfirmed = age->get<bool>();
    if (const auto state = entry->find("state"); state != entry->end() && state->is_string()) {
        Logger::debug("Userstate: " + state->get<std::string>());
        user.state = state->get<std::string>();
    }
}

} // namespace

// The ordered JSON type keeps the keys in the order they are set here, which is the order they
// have in the posted body.
nlohmann::ordered_json KevoltaUser::profileDictionary() const {
    nlohmann::ordered_json profile = nlohmann::ordered_json::object();
    profile["id"] = id;
    profile["displayName"] = orNull(name);
    profile["email"] = email;
    profile["imageURL"] = orNull(picture);
    profile["ageConfirmed"] = orNull(ageConfirmed);
    return profile;
}

// Leaves absent optionals out instead of writing null, because decoded() rejects a null "name" as
// a value of the wrong type.
nlohmann::ordered_json KevoltaUser::encoded() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    if (name)
        json["name"] = *name;
    json["email"] = email;
    if (picture)
        json["picture"] = *picture;
    if (expiryDate)
        json["expiryDate"] = expiryDate->time_since_epoch().count();
    if (ageConfirmed)
        json["ageConfirmed"] = *ageConfirmed;
    json["state"] = state;
    return json;
}

std::optional<KevoltaUser> KevoltaUser::decoded(const nlohmann::json& json) {
    if (!json.is_object())
        return std::nullopt;
    auto id = stringClaim(json, "id");
    auto email = stringClaim(json, "email");
    auto state = stringClaim(json, "state");
    if (!id || !email || !state)
        return std::nullopt;
    // stringClaim would quietly read a wrong type as absent, so it is rejected here. `contains`
    // has to come first: indexing a const JSON object with a missing key is undefined.
    for (const char* optionalString : {"name", "picture"})
        if (json.contains(optionalString) && !json[optionalString].is_string())
            return std::nullopt;
    if (json.contains("expiryDate") && !json["expiryDate"].is_number_integer())
        return std::nullopt;
    if (json.contains("ageConfirmed") && !json["ageConfirmed"].is_boolean())
        return std::nullopt;
    // `ageConfirmed` is emptied explicitly because the member's default is true; without that, a
    // record encoded with no value would come back as confirmed.
    KevoltaUser user{.id = std::move(*id),
                     .name = stringClaim(json, "name"),
                     .email = std::move(*email),
                     .picture = stringClaim(json, "picture"),
                     .expiryDate = integerDate(json, "expiryDate"),
                     .ageConfirmed = std::nullopt,
                     .state = std::move(*state)};
    if (json.contains("ageConfirmed"))
        user.ageConfirmed = json["ageConfirmed"].get<bool>();
    return user;
}

std::optional<KevoltaUser> KevoltaUser::fromToken(std::string_view token, const Sources& sources) {
    // The sign-in token, fresh from the sign-in page or read from the secret store.
    llm::registerSecretForRedaction(std::string(token));
    // The token is registered for redaction before this point, ahead of the first line logged
    // about it.
    auto decoded = decodeJWT(token);
    if (!decoded) {
        Logger::error("Failed to decode JWT: " + toString(decoded.error()));
        return std::nullopt;
    }
    // Comes before any claim is read, so nothing from an unverified token reaches the log lines or
    // the server calls below.
    if (auto verified = sources.verifier.verify(*decoded, sources.now()); !verified) {
        Logger::error("Failed to decode JWT: " + toString(verified.error()));
        return std::nullopt;
    }
    const auto& claims = decoded->claims;
    const auto id = stringClaim(claims, "user_id");
    if (id)
        Logger::debug("User ID: " + *id);
    const auto email = stringClaim(claims, "email");
    if (email)
        Logger::debug("Email: " + *email);
    const auto name = stringClaim(claims, "name");
    if (name)
        Logger::debug("Name: " + *name);
    const auto picture = stringClaim(claims, "picture");
    if (picture)
        Logger::debug("Profile Picture URL: " + *picture);
    // A missing or fractional "exp" leaves the record without an expiry date but does not prevent
    // a user.
    const auto expiry = integerDate(claims, "exp");
    if (expiry)
        Logger::debug("Token Expiry Date: " + writtenOut(*expiry));
    // `name` is required here although the record allows it to be absent; picture and expiry are
    // not.
    if (!id || !email || !name) {
        Logger::error("not every required fields found");
        return std::nullopt;
    }

    // `ageConfirmed` and `state` are not named, so they start as true and "active". The true is
    // also what gets posted, before the server's own copy is known.
    KevoltaUser user{.id = *id, .name = name, .email = *email, .picture = picture, .expiryDate = expiry};
    // Posts before fetching, so the server has heard of the user when its copy is asked for. A
    // failed post ends here and nothing is fetched.
    if (auto posted = sources.server.postUserProfile(user.profileDictionary()); !posted) {
        Logger::error("Failed to decode JWT: " + posted.error().description);
        return std::nullopt;
    }
    auto stored = sources.server.fetchUserProfile(user.id);
    if (!stored) {
        Logger::error("Failed to decode JWT: " + stored.error().description);
        return std::nullopt;
    }
    // The call can succeed and still hold no profile; the defaults set above then stay.
    if (*stored)
        mergeServerProfile(user, **stored);
    return user;
}

std::optional<KevoltaUser> KevoltaUser::loadStoredUser(const Sources& sources) {
    writeStandardOutputLine("restoring");
    auto token = sources.keychain.retrieve<std::string>(std::string(accessTokenAccount));
    if (!token) {
        writeStandardOutputLine("Error retrieving user profile data from Keychain: " +
                                describe(token.error()));
        return std::nullopt;
    }
    // The lookup worked but found no item: nobody has signed in, which is no error and prints
    // nothing more.
    if (!*token)
        return std::nullopt;
    return fromToken(**token, sources);
}

// The outcome goes to standard output only; the caller gets no result to act on.
void KevoltaUser::saveAccessToken(const std::string& token, KeychainService& keychain) {
    if (auto saved = keychain.save(token, std::string(accessTokenAccount)); saved)
        writeStandardOutputLine("User access token saved to keychain!");
    else
        writeStandardOutputLine(describe(saved.error()));
}

void KevoltaUser::deleteAccessToken(KeychainService& keychain) {
    if (auto removed = keychain.remove(std::string(accessTokenAccount)); removed)
        writeStandardOutputLine("User access token deleted from keychain!");
    else
        writeStandardOutputLine(describe(removed.error()));
}

std::vector<std::string> internalUserEmails(const llm::Configuration& configuration) {
    std::vector<std::string> emails;
    const auto setting = configuration.setting("app.auth.internalUserEmails");
    if (!setting)
        return emails;
    // A view into `setting`, which must stay alive until the loop ends; the entries are copied
    // into strings when added.
    std::string_view rest = *setting;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        // Without a comma the rest becomes empty and ends the loop. "a, b ,," gives "a", then " b
        // " trimmed to "b", then one empty entry that is dropped.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        // An empty entry in the list would make a user with an empty address count as internal in
        // isInternalEmail.
        if (!entry.empty())
            emails.emplace_back(entry);
    }
    return emails;
}

// Trims nothing and folds no case, so blanks around `email` prevent a match even though those in
// the setting were dropped.
bool isInternalEmail(std::string_view email, const std::vector<std::string>& internalEmails) {
    for (const auto& entry : internalEmails)
        if (entry == email)
            return true;
    return false;
}

} // namespace kv::app

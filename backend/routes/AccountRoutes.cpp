// Users and their profiles: the profile the application posts after sign-in, and the stored copy it
// reads back, keyed by the user's id.

#include "backend/routes/DataRouteParts.h"
#include "backend/store/Store.h"

namespace kv::backend {
namespace {

// Both branches are made JSON values so that the conditional has one type; an absent value becomes
// an explicit null and its key stays in the reply.
nlohmann::json orNull(const auto& optional) {
    return optional ? nlohmann::json(*optional) : nlohmann::json(nullptr);
}

// Only "id" is demanded. Any other field that is missing or has the wrong type counts as absent,
// so a posted "imageURL" of null is accepted.
Reply postProfile(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto id = requiredText(*body, "id");
    if (!id)
        return badRequest("the profile has no \"id\"");
    UserProfile profile;
    profile.id = std::move(*id);
    profile.displayName = stringField(*body, "displayName");
    // The reply gives the email as a plain string, so an absent one becomes "" here, while the
    // other optional fields stay absent and are read back as null.
    profile.email = stringField(*body, "email").value_or("");
    profile.imageURL = stringField(*body, "imageURL");
    profile.ageConfirmed = booleanField(*body, "ageConfirmed");
    if (!store.putUserProfile(profile))
        return storeFailed();
    return succeeded();
}

Reply getProfile(Store& store, const Request& request) {
    const std::string& id = request.pathParameters.at(0);
    // The result has two layers: the outer one is empty when the store failed (500), the inner one
    // when the user does not exist (404). Both must be checked before the double dereference.
    auto profile = store.userProfile(id);
    if (!profile)
        return storeFailed();
    if (!*profile)
        return Reply::error(404, "no such user");
    const auto& user = **profile;
    nlohmann::json entry{{"id", user.id},
                         {"displayName", orNull(user.displayName)},
                         {"email", user.email},
                         {"imageURL", orNull(user.imageURL)},
                         {"ageConfirmed", orNull(user.ageConfirmed)},
                         {"state", user.state}};
    // The one pair makes an object keyed by the id, as in {"ada": {...}}.
    return Reply::json(nlohmann::json{{user.id, std::move(entry)}});
}

} // namespace

void addAccountRoutes(RouteTable& table, const DataRoutesServices& services) {
    // The handlers capture this reference, not `services`, so the store must outlive the route
    // table.
    Store& store = services.store;
    table.add(
        "POST", "/v1/users",
        [&store](const Request& request, const platform::CancellationToken&) {
            return postProfile(store, request);
        },
        profileBodyBytes);
    table.add("GET", "/v1/user/{}", [&store](const Request& request, const platform::CancellationToken&) {
        return getProfile(store, request);
    });
}

} // namespace kv::backend

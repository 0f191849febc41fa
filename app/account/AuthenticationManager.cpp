/*
 * Carries a sign-in from the web page to a published user, and restores or clears that user.
 * Main-thread methods change the published values, while token checks and keychain work run on one
 * serial worker that posts its results back. A web sign-in passes through signInWithWeb,
 * finishSession, the worker and finishSignIn, and its callers wait in pending_ until complete
 * answers them. Posted results hold a weak reference to alive_ and are dropped once the manager is
 * gone.
 */
#include "app/account/AuthenticationManager.h"

#include "app/services/Logger.h"
#include "app/services/auth/StandardOutput.h"
#include "platform/core/MainActor.h"
#include "platform/core/PercentDecoding.h"

#include <glib.h>

namespace kv::app {
namespace {

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

} // namespace

std::string_view toString(AuthenticationManager::State state) {
    switch (state) {
    case AuthenticationManager::State::waiting:
        return "waiting";
    case AuthenticationManager::State::attemptingRestore:
        return "attemptingRestore";
    case AuthenticationManager::State::attemptingSignIn:
        return "attemptingSignIn";
    case AuthenticationManager::State::signedIn:
        return "signedIn";
    }
    return "unknown";
}

// Leaves `sessions` empty: the caller has to fill it in before constructing the manager, or
// signInWithWeb ends with invalidURL.
AuthenticationManager::Services AuthenticationManager::servicesFrom(const llm::Configuration& configuration,
                                                                    const KevoltaServer& server,
                                                                    KeychainService& keychain) {
    return Services{.server = server,
                    .keychain = keychain,
                    .verifier = TokenVerifier::fromConfiguration(configuration),
                    .internalUserEmails = internalUserEmails(configuration),
                    .signInHost = configuration.setting("app.auth.signInHost"),
                    .sessions = {}};
}

// The provider reads only the atomic flag, so asking it takes no lock.
AuthenticationManager::AuthenticationManager(Services services) : services_(std::move(services)) {
    internalProvider_ = installInternalUserProvider([this] { return internal_.load(); });
}

// Withdraws the provider before any member is destroyed, because its callback reads internal_
// through `this`.
AuthenticationManager::~AuthenticationManager() {
    internalProvider_.reset();
}

void AuthenticationManager::setPresentationAnchorProvider(PresentationAnchorProvider provider) {
    anchor_ = std::move(provider);
}

Gtk::Window* AuthenticationManager::presentationAnchor() const {
    return anchor_ ? anchor_() : nullptr;
}

bool AuthenticationManager::isInternalUser() const {
    return internal_.load();
}

std::optional<UserIdentity> AuthenticationManager::signedInIdentity() const {
    std::lock_guard lock(identityMutex_);
    return identity_;
}

KevoltaUser::Sources AuthenticationManager::sources() const {
    return {.server = services_.server,
            .verifier = services_.verifier,
            .keychain = services_.keychain,
            .now = services_.now};
}

// The one place where the user changes. The internal flag and the identity are updated before
// `user` is published, so an observer of `user` that asks for either gets the values of the new
// user.
void AuthenticationManager::setUser(std::optional<KevoltaUser> next) {
    // Tokens are trusted for internal status only when their signatures were checked.
    internal_ =
        next && services_.verifier.hasKeys() && isInternalEmail(next->email, services_.internalUserEmails);
    {
        // Held for this block only: an observer called by user.set below may call
        // signedInIdentity, which takes the same non-recursive mutex.
        std::lock_guard lock(identityMutex_);
        identity_ = next ? std::optional(UserIdentity{next->id, next->email}) : std::nullopt;
    }
    user.set(std::move(next));
}

// Loads on the worker and publishes on the main thread, with the user set before the state.
// `token` is not touched, even when a user is found.
void AuthenticationManager::restoreSession(std::function<void()> done) {
    state.set(State::attemptingRestore);
    worker_.post([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const auto&) mutable {
        auto restored = KevoltaUser::loadStoredUser(sources());
        platform::MainActor::post(
            [this, alive, done = std::move(done), restored = std::move(restored)]() mutable {
                // Checked on the main thread before any member is used, as the manager may have
                // been destroyed while this step was queued.
                if (alive.expired())
                    return;
                const bool found = restored.has_value();
                setUser(std::move(restored));
                state.set(found ? State::signedIn : State::waiting);
                if (done)
                    done();
            });
    });
}

void AuthenticationManager::signInWithWeb(SignInCompletion completion) {
    if (session_) {
        // One page at a time: the open one comes to the front and this caller hears its outcome too.
        pending_.push_back(std::move(completion));
        session_->present();
        return;
    }
    state.set(State::attemptingSignIn);
    const auto page = services_.signInHost ? signInPageURL(*services_.signInHost) : std::nullopt;
    // Past this check `page` holds an address and the factory can be called. The state has already
    // gone to attemptingSignIn, so observers see it fall back to waiting.
    if (!page || !services_.sessions) {
        state.set(State::waiting);
        const AuthError error = AuthError::ofKind(AuthError::Kind::invalidURL);
        writeStandardOutputLine("AuthError: " + error.description);
        // The caller hears of it too, to tell the user; a turn later, as with every other outcome.
        if (completion)
            platform::MainActor::post(
                [completion = std::move(completion), error] { completion(std::unexpected(error)); });
        return;
    }
    pending_.push_back(std::move(completion));
    session_ = services_.sessions(WebAuthenticationRequest{
        .pageURL = *page,
        .callbackScheme = std::string(callbackScheme),
        .anchor = [this] { return presentationAnchor(); },
        .completion =
            [this, alive = std::weak_ptr<bool>(alive_)](std::expected<std::string, AuthError> outcome) {
                // The session may be inside one of its own handlers: it is let go on the next turn.
                platform::MainActor::post([this, alive, outcome = std::move(outcome)]() mutable {
                    if (!alive.expired())
                        finishSession(std::move(outcome));
                });
            },
    });
    // Started only once session_ is set, so a signInWithWeb call made from here on finds the open
    // page instead of making a second one.
    session_->start();
}

void AuthenticationManager::complete(const SignInResult& result) {
    // Emptied before the calls: a completion may start another sign-in, which appends to pending_
    // and must neither disturb this loop nor be answered with the old result.
    auto completions = std::move(pending_);
    pending_.clear();
    for (auto& completion : completions)
        if (completion)
            completion(result);
}

void AuthenticationManager::finishSession(std::expected<std::string, AuthError> callbackURL) {
    // Let go before any completion runs, so a caller that signs in again from its completion gets
    // a new page.
    session_.reset();
    if (!callbackURL) {
        state.set(State::waiting);
        writeStandardOutputLine("Authentication error: " + callbackURL.error().description);
        complete(std::unexpected(callbackURL.error()));
        return;
    }
    auto signInToken = extractToken(*callbackURL);
    if (!signInToken) {
        state.set(State::waiting);
        complete(std::unexpected(AuthError::ofKind(AuthError::Kind::failedToExtractToken)));
        return;
    }
    worker_.post(
        [this, alive = std::weak_ptr<bool>(alive_), signInToken = std::move(*signInToken)](const auto&) {
            auto built = KevoltaUser::fromToken(signInToken, sources());
            // Saved only when the token gave a user, so a rejected token leaves the stored one in
            // place. A later signOut queues its deletion behind this save on the serial worker.
            if (built)
                KevoltaUser::saveAccessToken(signInToken, services_.keychain);
            platform::MainActor::post([this, alive, built = std::move(built), signInToken]() mutable {
                if (!alive.expired())
                    finishSignIn(std::move(built), std::move(signInToken));
            });
        });
}

// Last step of a web sign-in. On success the completions already get the new token while `user`
// and `token` still hold their earlier values.
void AuthenticationManager::finishSignIn(std::optional<KevoltaUser> builtUser, std::string signInToken) {
    if (!builtUser) {
        state.set(State::waiting);
        complete(std::unexpected(AuthError::ofKind(AuthError::Kind::failedToBuildUser)));
        return;
    }
    // Observers see signedIn first, the user and token one main-loop turn later.
    platform::MainActor::post([this, alive = std::weak_ptr<bool>(alive_), builtUser = std::move(*builtUser),
                               signInToken]() mutable {
        if (alive.expired())
            return;
        setUser(std::move(builtUser));
        token.set(std::move(signInToken));
    });
    state.set(State::signedIn);
    complete(std::move(signInToken));
}

// User and token are cleared before this returns; the stored token goes later, on the worker.
// Observers of `state` see waiting before signedOut_ is emitted.
void AuthenticationManager::signOut() {
    setUser(std::nullopt);
    token.set(std::nullopt);
    // On the worker, after any token save queued before it.
    worker_.post([this](const auto&) { KevoltaUser::deleteAccessToken(services_.keychain); });
    platform::MainActor::post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            signedOut_.emit();
    });
    state.set(State::waiting);
}

// Walks the pairs after the first '#'. For "state=1&&access_token=abc" it skips "state=1" and the
// empty pair, then returns "abc".
std::optional<std::string> AuthenticationManager::extractToken(std::string_view callbackURL) {
    const auto hash = callbackURL.find('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    std::string_view fragment = callbackURL.substr(hash + 1);
    while (!fragment.empty()) {
        const auto amp = fragment.find('&');
        const std::string_view pair = fragment.substr(0, amp);
        fragment = amp == std::string_view::npos ? std::string_view() : fragment.substr(amp + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != "access_token")
            continue;
        auto value = platform::percentDecodedLeniently(pair.substr(equals + 1));
        // An empty value ends the search; a later access_token pair is not tried.
        if (value.empty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> AuthenticationManager::signInPageURL(std::string_view host) {
    std::string base(host);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    GUri* uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    // Scheme and host are copied because the unref below may free the strings they come from.
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string name = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const bool plain = std::string_view(g_uri_get_path(uri)).empty() && !g_uri_get_query(uri) &&
                       !g_uri_get_fragment(uri) && !g_uri_get_userinfo(uri);
    g_uri_unref(uri);
    const bool secure = scheme == "https" || (scheme == "http" && isLoopbackHost(name));
    if (!secure || name.empty() || !plain)
        return std::nullopt;
    return base + std::string(signInPath);
}

} // namespace kv::app

#pragma once
// The signed-in state of the running application: restores the user at launch from the stored
// access token, signs the user in through the web sign-in page, signs out, and publishes the result
// for every view (`state`, `user`, `token`, changed on the main thread only).
//
// States: waiting (signed out, or an attempt ended without success), attemptingRestore,
// attemptingSignIn (the page is open or its token is being turned into a user), signedIn.
//   restore            -> attemptingRestore -> signedIn with `user` set | waiting with `user` none
//   signInWithWeb      -> attemptingSignIn; with the window already open it is presented instead,
//                         and the caller's completion hears that window's outcome
//     no sign-in host         -> waiting, completion not called
//     page error / closed     -> waiting, completion with the error, `user` unchanged
//     callback without token  -> waiting, completion "Failed to extract token"
//     token gives no user     -> waiting, completion "Failed to build user"
//     token gives a user      -> token stored; signedIn; completion with the token; `user` and
//                                `token` follow one main-loop turn later
//   signOut            -> `user` and `token` none, stored token deleted, waiting; then, one turn later,
//                         signal_signedOut (the shell closes every tab of every window with it)
//
// Installs the internal-user provider of the admin setting readers for as long as it lives: the
// signed-in user is internal when tokens are verified against configured keys and the e-mail is one
// of internalUserEmails exactly.
//
// Configuration entries (llm/Configuration.h; none built in):
//   setting "app.auth.signInHost"         base address of the web sign-in page; https, or http on a
//                                         loopback address (tests)
//   setting "app.auth.publicKeysFile"     the token keys (app/services/auth/TokenVerifier.h)
//   setting "app.auth.internalUserEmails" comma-separated addresses (app/services/auth/KevoltaUser.h)
//
// Nothing registers a desktop handler for the callback scheme: only the sign-in window sees it.
// No token, callback URL or fragment is written out or logged.
//
// Main thread only, except isInternalUser().

#include "app/account/AuthError.h"
#include "app/account/WebAuthenticationSession.h"
#include "app/services/auth/InternalUserProvider.h"
#include "app/services/auth/KevoltaUser.h"
#include "app/services/server/BackendContext.h"
#include "platform/core/Published.h"
#include "platform/core/WorkQueue.h"

#include <sigc++/sigc++.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class AuthenticationManager {
public:
    enum class State { waiting, attemptingRestore, attemptingSignIn, signedIn };

    static constexpr std::string_view callbackScheme = "com.kevolta.KevoltaBrowser";
    static constexpr std::string_view signInPath = "/web-sign-in?switchAccount=true";

    using SignInResult = std::expected<std::string, AuthError>;
    using SignInCompletion = std::function<void(const SignInResult& result)>;

    struct Services {
        const KevoltaServer& server;
        KeychainService& keychain;
        TokenVerifier verifier;
        std::vector<std::string> internalUserEmails;
        // Base address of the sign-in page; absent or unusable: signInWithWeb fails at once.
        std::optional<std::string> signInHost;
        // Makes the sign-in page (the shell passes WebSignInWindow::factory(<the browser's web
        // context>)); empty: signInWithWeb fails at once, as without a sign-in host.
        WebAuthenticationSessionFactory sessions;
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
    };
    // The services from the configuration entries above.
    static Services servicesFrom(const llm::Configuration& configuration, const KevoltaServer& server,
                                 KeychainService& keychain);

    explicit AuthenticationManager(Services services);
    ~AuthenticationManager();
    AuthenticationManager(const AuthenticationManager&) = delete;
    AuthenticationManager& operator=(const AuthenticationManager&) = delete;

    platform::Published<State> state{State::waiting};
    platform::Published<std::optional<KevoltaUser>> user{std::nullopt};
    // The token of the last interactive sign-in of this run; a restore leaves it alone.
    platform::Published<std::optional<std::string>> token{std::nullopt};

    // Reads the stored token off the main thread; `done` runs on the main thread after `state` and
    // `user` were set.
    void restoreSession(std::function<void()> done = {});
    void signInWithWeb(SignInCompletion completion);
    void signOut();

    // Emitted on the main thread one turn after signOut.
    sigc::signal<void()>& signal_signedOut() { return signedOut_; }

    // The shell installs the topmost-window lookup; without it the page gets a window of its own.
    void setPresentationAnchorProvider(PresentationAnchorProvider provider);
    Gtk::Window* presentationAnchor() const;

    // Whether the signed-in user is internal; safe from any thread.
    bool isInternalUser() const;
    // The signed-in user's id and e-mail, for the back-end clients' request threads; safe from any
    // thread, and changed together with `user`.
    std::optional<UserIdentity> signedInIdentity() const;
    // Whether a sign-in page is open.
    bool isSessionOpen() const { return session_ != nullptr; }

    // The "access_token" value of the callback URL's fragment: each "&"-separated pair is split at
    // its first "=", the value percent-decoded. None without a fragment or such a pair, or for an
    // empty value.
    static std::optional<std::string> extractToken(std::string_view callbackURL);
    // The page address for a host, or none when the host is no https address (http only on a loopback
    // address).
    static std::optional<std::string> signInPageURL(std::string_view host);

private:
    void finishSession(std::expected<std::string, AuthError> callbackURL);
    void finishSignIn(std::optional<KevoltaUser> builtUser, std::string signInToken);
    // Calls and forgets the completions of the sign-in that ended.
    void complete(const SignInResult& result);
    void setUser(std::optional<KevoltaUser> next);
    KevoltaUser::Sources sources() const;

    Services services_;
    PresentationAnchorProvider anchor_;
    std::unique_ptr<WebAuthenticationSession> session_;
    // Every caller of the open sign-in, in call order.
    std::vector<SignInCompletion> pending_;
    sigc::signal<void()> signedOut_;
    std::atomic<bool> internal_{false};
    mutable std::mutex identityMutex_;
    std::optional<UserIdentity> identity_;
    InternalUserProviderInstallation internalProvider_;
    // Lets results that arrive after the manager went find that out.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::WorkQueue worker_{{.kind = platform::WorkQueue::Kind::serial, .name = "kv-sign-in"}};
};

std::string_view toString(AuthenticationManager::State state);

} // namespace kv::app

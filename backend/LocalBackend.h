#pragma once
// The local back end as one object: the SQLite state under its data folder, the user's model, every
// route, and the HTTP server on loopback. The browser starts one in-process when no remote back end is
// configured; kv-backend runs one on its own.

#include "backend/core/HttpServer.h"
#include "llm/Configuration.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::backend {

// Who may open the sign-in page: only the windows of the browser that runs the back end, each with a
// one-time value it asks for (signInTicket()); or only the holders of the bearer token (kv-backend,
// whose browsers run elsewhere and send the token with the page's address, as with every request).
enum class SignInPageAccess { ticket, token };

struct LocalBackendOptions {
    // Address to listen on; "127.0.0.1" unless a user asks kv-backend for another.
    std::string address = "127.0.0.1";
    // 0: a free port chosen at start.
    uint16_t port = 0;
    // The database, the images beside it and the install's signing key live here.
    std::filesystem::path dataFolder;
    // The bearer token every request but the sign-in page must carry. Empty: a random one is made (the
    // in-process back end makes a new one each run).
    std::string token;
    // Where the user's model settings are read (ModelSettings.h).
    llm::Configuration configuration;
    SignInPageAccess signInPage = SignInPageAccess::ticket;
    // Told of every answer the back end sends (HttpServerOptions::onAnswer).
    AnswerObserver onAnswer;
};

class LocalBackend {
public:
    // Opens the state, binds the port and starts serving; the error says what failed.
    static std::expected<std::unique_ptr<LocalBackend>, std::string> start(LocalBackendOptions options);
    ~LocalBackend(); // stops serving and waits for requests in flight

    uint16_t port() const;
    // "http://ADDRESS:PORT" ("http://127.0.0.1:PORT" in the browser), without a trailing slash.
    std::string baseURL() const;
    const std::string& token() const;
    // A value that opens the sign-in page once ("/web-sign-in?ticket=VALUE"), for a window of this
    // browser; an error when the system's random source cannot be read.
    std::expected<std::string, std::string> signInTicket();
    // The install's token keys (key id -> public key PEM) in the data folder, for the browser's
    // token verifier ("app.auth.publicKeysFile").
    std::filesystem::path publicKeysFile() const;
    // What the start mended that the user should hear of (a broken file set aside), one sentence each.
    const std::vector<std::string>& notices() const;

    struct Parts;

private:
    explicit LocalBackend(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// $XDG_DATA_HOME/kevolta (or ~/.local/share/kevolta).
std::filesystem::path defaultDataFolder();

} // namespace kv::backend

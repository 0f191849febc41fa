#pragma once
// The back end the browser's clients talk to, settled once at start-up: a remote one when the user
// configured it, else the local back end started here, in-process, on a free loopback port with a
// bearer token made for this run, its state in the data folder (LocalBackendConfiguration.h).

#include "backend/LocalBackend.h"
#include "llm/Configuration.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct DefaultBackend {
    // What every client reads: the user's configuration, with the local back end's entries when one runs.
    llm::Configuration configuration;
    // The local back end; none with a remote one, or when it could not start.
    std::unique_ptr<backend::LocalBackend> local;
    // Why the local back end could not start, for the user to read.
    std::optional<std::string> problem;
};

// onAnswer: told of every answer the local back end sends, on its threads.
DefaultBackend startDefaultBackend(llm::Configuration user, const std::filesystem::path& dataFolder,
                                   backend::AnswerObserver onAnswer = {});

// The address a sign-in window of this browser opens: a page of the local back end carries a new
// one-time value that opens it (no other page can); any other page is left as it is.
std::string signInPageForWindow(std::string pageURL, backend::LocalBackend* local);

// The bearer token a sign-in window sends with its page: the configured back end's own
// ("app.server.productionToken") for a page on that back end's address (kv-backend opens its page to
// its token's holders only); none for any other page, nor with the local back end (its page opens
// with a one-time value).
std::optional<std::string> signInPageToken(std::string_view pageURL, const llm::Configuration& configuration,
                                           const backend::LocalBackend* local);

} // namespace kv::app

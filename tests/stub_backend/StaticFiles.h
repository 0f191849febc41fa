#pragma once
// Test pages served from one folder: GET <prefix>a/b.html answers with <root>/a/b.html. A path that
// climbs out of the folder ("..", percent-encoded or not, or a link leading outside) is refused.

#include "tests/stub_backend/HttpConnection.h"
#include "tests/stub_backend/Scenario.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::test::stub {

class StaticFiles {
public:
    StaticFiles(std::filesystem::path root, std::string prefix);

    bool handles(std::string_view path) const { return path.starts_with(prefix_); }
    Reply serve(const HttpRequest& request) const;

private:
    std::filesystem::path root_; // canonical
    std::string prefix_;         // starts and ends with '/'
};

std::string contentTypeFor(const std::filesystem::path& file);

} // namespace kv::test::stub

/*
 * Answers GET and HEAD requests with files from one folder. serve takes the path below the prefix,
 * has confinedRelativePath decode and split it, resolves the result on disk and compares it with
 * the root again through isInside, since a link can lead elsewhere after the text has passed.
 * Refusals and missing files come back as ordinary error replies, so the caller handles one kind
 * of result.
 */
#include "tests/stub_backend/StaticFiles.h"

#include "platform/core/PercentDecoding.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace kv::test::stub {
namespace {

// The decoded path below the prefix as a relative path, or absent when it would leave the folder.
std::optional<std::filesystem::path> confinedRelativePath(std::string_view encoded) {
    // Decoded before splitting, so "%2e%2e" and an encoded slash are judged as the characters they
    // stand for.
    const auto decoded = platform::percentDecoded(encoded);
    if (!decoded)
        return std::nullopt;
    std::filesystem::path relative;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Refused wherever it appears, even in "a/../b", which would stay inside the folder.
        if (segment == "..")
            return std::nullopt;
        // Dropping empty segments keeps the result relative: "/etc" becomes "etc". Appending an
        // absolute path to the root would replace the root.
        if (!segment.empty() && segment != ".")
            relative /= std::string(segment);
    }
    return relative;
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& root) {
    // Compares text only, so both paths must be resolved beforehand. Going by path elements tells
    // siblings apart: from /srv/www, the file /srv/www2/x is ../www2/x and is refused.
    const std::filesystem::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::string contentTypeFor(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    };
    std::string extension = file.extension().string();
    // Lowered to match the table's keys, so "A.PNG" is served as image/png.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

// canonical throws when the root does not exist, so a wrong folder fails at construction. The
// resolved root is also what serve's resolved files are compared with.
StaticFiles::StaticFiles(std::filesystem::path root, std::string prefix)
    : root_(std::filesystem::canonical(root)), prefix_(std::move(prefix)) {}

Reply StaticFiles::serve(const HttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        Reply refused = errorReply(405, "static pages answer GET and HEAD only");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    // The prefix is cut off by length without being compared, so callers must pass only paths that
    // start with it; substr throws if the path is shorter.
    const auto relative = confinedRelativePath(std::string_view(request.path).substr(prefix_.size()));
    if (!relative)
        return errorReply(403, "path leaves the static folder");
    std::error_code error;
    std::filesystem::path file = root_ / *relative;
    if (std::filesystem::is_directory(file, error))
        file /= "index.html";
    // The weak form accepts a file that does not exist, which lets a missing page reach the 404
    // below.
    file = std::filesystem::weakly_canonical(file, error); // resolves links, which may point outside
    if (error || !isInside(file, root_))
        return errorReply(403, "path leaves the static folder");
    std::ifstream in(file, std::ios::binary);
    // Opening alone is not enough of a test, because a directory can open as a stream on Linux.
    if (!std::filesystem::is_regular_file(file, error) || !in)
        return errorReply(404, "no such page: " + request.path);
    Reply reply;
    reply.headers.emplace_back("Content-Type", contentTypeFor(file));
    // Read for HEAD as well, because the reply's Content-Length is taken from the body's size.
    reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return reply;
}

} // namespace kv::test::stub

/*
 * Turns the byte stream of one socket into parsed HTTP requests and writes reply bytes back.
 * Received bytes collect in a buffer that the line reader and the exact-count reader consume from
 * the front; what a request does not use stays there for the next one, so requests on a connection
 * must be read in order. Reading a request takes the request line, the headers up to an empty
 * line, and then a chunked or counted body. Failures come back as error values rather than
 * exceptions.
 */
#include "tests/stub_backend/HttpConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace kv::test::stub {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxHeaders = 200;
constexpr std::size_t kMaxBody = 256 * 1024 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The unsigned char parameters matter: std::tolower is undefined for negative values, which a
    // plain char above 0x7F could give.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits at the first and last space, so "GET /a?b=1 HTTP/1.1" gives the method "GET", the path
// "/a" and the query "b=1". Further spaces stay in the target.
std::expected<HttpRequest, ReadError> parseRequestLine(std::string_view line) {
    const auto first = line.find(' ');
    const auto second = line.rfind(' ');
    if (first == std::string_view::npos || first == second)
        return std::unexpected(ReadError::Malformed);
    HttpRequest request;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    request.version = std::string(line.substr(second + 1));
    if (request.method.empty() || request.target.empty() || !request.version.starts_with("HTTP/1."))
        return std::unexpected(ReadError::Malformed);
    const auto question = request.target.find('?');
    // Without a '?' the position is npos, and the path is the whole target.
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
    return request;
}

} // namespace

// A missing header and one with an empty value look the same to callers.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return {};
}

// HTTP/1.0 connections close unless the client asks otherwise; later 1.x versions stay open unless
// it says "close".
bool HttpRequest::keepAlive() const {
    const std::string connection = header("Connection");
    if (version == "HTTP/1.0")
        return equalsIgnoringCase(connection, "keep-alive");
    return !equalsIgnoringCase(connection, "close");
}

HttpConnection::~HttpConnection() {
    ::close(fd_);
}

bool HttpConnection::fill() {
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, std::size_t(got));
            return true;
        }
        // A signal can interrupt the call before data arrives, which does not mean the peer has
        // gone.
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool HttpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would by default end the process. The kernel may take only part of the bytes,
        // hence the loop.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

std::expected<std::string, ReadError> HttpConnection::readLine() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
        if (buffer_.size() > kMaxLine)
            return std::unexpected(ReadError::TooLarge);
        // An empty buffer means the stream ended between lines; leftover bytes mean it broke
        // inside one.
        if (!fill())
            return std::unexpected(buffer_.empty() ? ReadError::Closed : ReadError::Malformed);
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
}

// Bytes beyond the count stay buffered, and a stream that ends early is Malformed because the
// caller was promised them.
std::expected<std::string, ReadError> HttpConnection::readExactly(std::size_t count) {
    while (buffer_.size() < count)
        if (!fill())
            return std::unexpected(ReadError::Malformed);
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return bytes;
}

std::expected<std::string, ReadError> HttpConnection::readChunkedBody() {
    std::string body;
    for (;;) {
        auto sizeLine = readLine();
        if (!sizeLine)
            return std::unexpected(ReadError::Malformed);
        std::size_t size = 0;
        // Drops any chunk extension: "1a;x=1" leaves "1a", which is 26 bytes.
        const std::string_view digits = trim(std::string_view(*sizeLine).substr(0, sizeLine->find(';')));
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::unexpected(ReadError::Malformed);
        if (body.size() + size > kMaxBody)
            return std::unexpected(ReadError::TooLarge);
        if (size == 0)
            break;
        // The two extra bytes are the line break that closes each chunk: for size 5 it reads
        // "hello\r\n" and keeps 5 bytes.
        auto data = readExactly(size + 2);
        if (!data || !data->ends_with("\r\n"))
            return std::unexpected(ReadError::Malformed);
        body.append(*data, 0, size);
    }
    // Trailers are read and dropped; left in the buffer, they would be taken for the next request.
    for (;;) { // trailers, up to the empty line
        auto trailer = readLine();
        if (!trailer)
            return std::unexpected(ReadError::Malformed);
        if (trailer->empty())
            return body;
    }
}

std::expected<HttpRequest, ReadError> HttpConnection::readRequest() {
    auto line = readLine();
    while (line && line->empty()) // tolerate stray line breaks between requests
        line = readLine();
    if (!line)
        return std::unexpected(line.error());
    auto request = parseRequestLine(*line);
    if (!request)
        return request;

    for (;;) {
        auto headerLine = readLine();
        // A close here falls inside a request already begun, so Closed becomes Malformed.
        if (!headerLine)
            return std::unexpected(headerLine.error() == ReadError::Closed ? ReadError::Malformed
                                                                           : headerLine.error());
        if (headerLine->empty())
            break;
        const auto colon = headerLine->find(':');
        if (colon == std::string::npos || colon == 0 || request->headers.size() >= kMaxHeaders)
            return std::unexpected(colon == std::string::npos ? ReadError::Malformed : ReadError::TooLarge);
        request->headers.emplace_back(headerLine->substr(0, colon),
                                      std::string(trim(std::string_view(*headerLine).substr(colon + 1))));
    }

    // Such a client may hold its body back until it sees this interim reply, so it must go out
    // before the body is read.
    if (equalsIgnoringCase(request->header("Expect"), "100-continue") &&
        !send("HTTP/1.1 100 Continue\r\n\r\n"))
        return std::unexpected(ReadError::Malformed);

    // Checked first, so a chunked request's Content-Length is ignored.
    if (equalsIgnoringCase(request->header("Transfer-Encoding"), "chunked")) {
        auto body = readChunkedBody();
        if (!body)
            return std::unexpected(body.error());
        request->body = std::move(*body);
        return request;
    }
    const std::string length = request->header("Content-Length");
    if (length.empty())
        return request;
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), size);
    // The whole value must be digits that fit: "12x", "-1" and an overflowing number are all
    // refused.
    if (error != std::errc() || end != length.data() + length.size())
        return std::unexpected(ReadError::Malformed);
    if (size > kMaxBody)
        return std::unexpected(ReadError::TooLarge);
    auto body = readExactly(size);
    if (!body)
        return std::unexpected(body.error());
    request->body = std::move(*body);
    return request;
}

} // namespace kv::test::stub

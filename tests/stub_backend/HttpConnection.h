#pragma once
// One accepted HTTP/1.1 connection: reads requests (Content-Length or chunked bodies, answering
// "Expect: 100-continue") and writes raw bytes, so that a reply can stop anywhere.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::test::stub {

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;
    std::string query; // without the '?'
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    std::string body;

    // The first header of that name (compared case-insensitively), or empty.
    std::string header(std::string_view name) const;
    bool keepAlive() const;
};

enum class ReadError {
    Closed,    // the peer closed before a new request began
    Malformed, // not HTTP, or the connection broke mid-request
    TooLarge,  // headers or body over the stub's limits
};

class HttpConnection {
public:
    explicit HttpConnection(int fd) : fd_(fd) {}
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    std::expected<HttpRequest, ReadError> readRequest();
    // False once the peer has gone.
    bool send(std::string_view bytes);
    int fd() const { return fd_; }

private:
    bool fill(); // reads more bytes into buffer_; false at end of stream or error
    std::expected<std::string, ReadError> readLine();
    std::expected<std::string, ReadError> readExactly(std::size_t count);
    std::expected<std::string, ReadError> readChunkedBody();

    int fd_;
    std::string buffer_;
};

} // namespace kv::test::stub

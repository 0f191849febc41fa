#pragma once
// What a route answers: a status, headers and either a whole body or a stream written piece by piece
// (sent chunked; the writer says when the client has gone, so the producer can stop).

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kv::backend {

class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // False once the client has gone; the producer stops then.
    virtual bool write(std::string_view piece) = 0;
};

struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
    std::string body;
    // When set, the body is produced by this function instead (sent chunked).
    std::function<void(StreamWriter&)> stream;

    static Reply json(const nlohmann::json& value, int status = 200);
    // {"error": message}: the error body every client reads.
    static Reply error(int status, std::string_view message);
    static Reply text(std::string body, std::string contentType = "text/plain; charset=utf-8",
                      int status = 200);
    static Reply html(std::string body, int status = 200);
    static Reply eventStream(std::function<void(StreamWriter&)> producer);
};

} // namespace kv::backend

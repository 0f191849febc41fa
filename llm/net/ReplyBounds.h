#pragma once
// How far one request may go: an overall deadline, the least speed a reply must keep up, and the size
// and nesting a reply may reach. Every request to a model provider or the back end carries one, so a
// server that answers forever, drips its reply or nests it without end costs a bounded time and memory.
//
// Configuration settings (each optional; the default in brackets):
//   "llm.request.deadlineSeconds"          the whole request, stream included          [600]
//   "llm.request.lowSpeedBytesPerSecond"   below this for the idle time-out, it ends   [16]
//   "llm.reply.maxBodyBytes"               a reply body, or a whole stream             [64 MiB]
//                                          (a chat reply at most maxChatReplyBytes, OpenAIClient.h)
//   "llm.reply.maxLineBytes"               one line of an event stream                 [1 MiB]
//   "llm.reply.maxDepth"                   nesting of arrays and objects in a reply    [512]

#include <chrono>
#include <cstddef>

namespace kv::llm {
class Configuration;
}

namespace kv::llm::net {

struct ReplyBounds {
    std::chrono::milliseconds deadline{std::chrono::minutes(10)};
    long lowSpeedBytesPerSecond = 16;
    std::size_t maxBodyBytes = std::size_t(64) * 1024 * 1024;
    std::size_t maxLineBytes = std::size_t(1) * 1024 * 1024;
    std::size_t maxDepth = 512;
};

// The defaults, with every setting present in configuration applied (an unreadable one is ignored).
ReplyBounds replyBounds(const Configuration& configuration);

} // namespace kv::llm::net

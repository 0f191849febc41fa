#pragma once
// Stub replies that a careless client cannot survive, for the tables that try every client against
// them: a body nested far deeper than any parser should build, one that never ends, one that drips a
// few bytes a second, an event-stream line without end, and UTF-8 that breaks inside a character at a
// chunk boundary. Also the helpers those tables need: a call run with a hang guard, and the growth of
// the process's peak resident memory across a call.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kv::test::hostile {

// A reply of status 200 whose body is n '[' then n ']'.
nlohmann::json deeplyNested(std::size_t depth, int status = 200);
// A chunked reply of status 200 that sends piece again and again until the client goes.
nlohmann::json endless(const std::string& piece, int status = 200);
// A chunked reply that sends head, then two bytes every delayMs until the client goes.
nlohmann::json dripping(const std::string& head, int delayMs = 400);
// A chunked reply of bytes, cut into two chunks at offset cut (bytes may be any bytes).
nlohmann::json splitAt(const std::string& bytes, std::size_t cut,
                       nlohmann::json headers = nlohmann::json::object());

// Runs call on a worker and waits at most limit for it (a hang guard with a generous limit, not a
// measurement). False when it did not return in time; the worker is then still joined before return.
bool finishesWithin(std::chrono::seconds limit, const std::function<void()>& call);

// The peak resident memory gained while call runs, in bytes (the peak is reset first where the kernel
// allows it, so earlier work does not hide the growth).
std::size_t peakMemoryGrowth(const std::function<void()>& call);

} // namespace kv::test::hostile

/*
 * Converts received requests to JSON entries and keeps them in memory and, if asked, in a JSON
 * Lines file. requestToJson makes sure that an entry can be printed, which record relies on when
 * it dumps one to the file. One mutex guards both the list and the file, so their order agrees,
 * and all returns a copy that later requests do not change.
 */
#include "tests/stub_backend/RequestLog.h"

#include "platform/core/Base64.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kv::test::stub {
namespace {

bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

} // namespace

nlohmann::json requestToJson(const HttpRequest& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        std::string key = name;
        std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
        // Names differing only in case meet here: "X-A: 1" and then "x-a: 2" give "x-a": "1, 2".
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + value;
        else
            headers[key] = value;
    }
    nlohmann::json entry = {
        {"method", request.method}, {"path", request.path}, {"query", request.query}, {"headers", headers}};
    if (isUtf8(request.body)) {
        entry["body"] = request.body;
        // The false turns exceptions off, so a body that is not JSON comes back as a discarded
        // value.
        nlohmann::json parsed = nlohmann::json::parse(request.body, nullptr, false);
        if (!request.body.empty() && !parsed.is_discarded())
            entry["json"] = std::move(parsed);
    } else {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.body.data());
        entry["body_base64"] = platform::base64Encode(std::span(bytes, request.body.size()));
    }
    // A path or header that is not UTF-8 would make the whole log unprintable: mark the bad bytes instead.
    try {
        (void)entry.dump();
    } catch (const nlohmann::json::type_error&) {
        entry = nlohmann::json::parse(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return entry;
}

RequestLog::RequestLog(const std::optional<std::filesystem::path>& jsonlFile) {
    if (!jsonlFile)
        return;
    file_.emplace(*jsonlFile, std::ios::app);
    if (!*file_)
        throw std::runtime_error("cannot open " + jsonlFile->string());
}

void RequestLog::record(const HttpRequest& request) {
    // Converted before locking, so a large body does not hold up other threads.
    nlohmann::json entry = requestToJson(request);
    std::lock_guard lock(mutex_);
    if (file_)
        *file_ << entry.dump() << '\n' << std::flush;
    // Moved from last, since the file line above still needs the entry.
    entries_.push_back(std::move(entry));
}

nlohmann::json RequestLog::all() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    // A fresh array rather than null, so all() keeps returning an array.
    entries_ = nlohmann::json::array();
}

} // namespace kv::test::stub

/*
 * Sends a tab's status reports and completions through postReply. A report passes the status
 * filter before its image is encoded; a completion goes out without a filter. The route sits
 * behind a mutex because the command channel may change its destination while other threads
 * report.
 */
#include "app/conversation/SDKCommunicator.h"

#include "app/services/Logger.h"

#include <charconv>

namespace kv::app {

std::string secondsText(double seconds) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
    std::string text(buffer, end);
    // Whole numbers come out bare, so 3 becomes "3.0". The letters catch forms that must stay as
    // they are: "1e+30", "inf" and "nan".
    if (text.find_first_of(".eni") == std::string::npos)
        text += ".0";
    return text;
}

// The clock is kept by reference and must outlive this object.
SDKCommunicator::SDKCommunicator(std::string id, ReplyRoute route, const platform::Clock& clock)
    : id_(std::move(id)), clock_(clock), route_(std::move(route)) {}

ReplyRoute SDKCommunicator::route() const {
    // Returns a copy made under the lock, so a caller sees channel and destination from one
    // moment. A reply already posted keeps its old destination.
    std::lock_guard lock(routeMutex_);
    return route_;
}

void SDKCommunicator::setDestination(std::optional<std::string> destination) {
    std::lock_guard lock(routeMutex_);
    route_.destination = std::move(destination);
}

void SDKCommunicator::reportStatus(std::string_view status, const std::optional<platform::Image>& image,
                                   nlohmann::ordered_json info) {
    nlohmann::ordered_json userInfo = {
        {"timestamp", replyTimestamp(clock_)},
        {"info", info.is_object() ? std::move(info) : nlohmann::ordered_json::object()}};
    Logger::debug("status: " + std::string(status));
    std::string name = std::string(bundleIdentifier) + ".tab_request." + id_;
    // These two need the recording switch; "message" passes regardless of it.
    if (status == "transition" || status == "metric") {
        if (!recordingTrajectory()) {
            Logger::warn("recordingTraj is false");
            return;
        }
        userInfo[std::string(status)] = true;
    } else if (status == "message") {
        Logger::debug("sending message");
    } else {
        Logger::warn("unknown status: " + std::string(status));
        return;
    }
    // Logged before the image is added, which keeps its base-64 text out of the log. The replace
    // handler matters because dump would otherwise throw on invalid UTF-8.
    Logger::debug("userinfo: " +
                  userInfo.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (image)
        if (auto png = replyImage(*image))
            userInfo["image"] = std::move(*png);
    Logger::debug("posting with id: " + id_ + " and notification name " + name);
    postReply(route(), std::move(name), std::move(userInfo));
}

void SDKCommunicator::sendTabCompletion(std::string requestId, const std::optional<platform::Image>& image,
                                        nlohmann::ordered_json info) {
    nlohmann::ordered_json userInfo = {
        {"request_id", requestId},
        {"timestamp", replyTimestamp(clock_)},
        {"info", info.is_object() ? std::move(info) : nlohmann::ordered_json::object()}};
    if (image)
        if (auto png = replyImage(*image))
            userInfo["image"] = std::move(*png);
    Logger::debug("posting completion " + requestId + " for tab " + id_);
    postReply(route(), std::string(bundleIdentifier) + ".tab_completion." + id_, std::move(userInfo));
}

void SDKCommunicator::reportTotalTime() {
    if (startingTime) {
        const double seconds = clock_.secondsSince(*startingTime);
        Logger::debug("total time = " + secondsText(seconds));
        // The info must be an object, as reportStatus swaps anything else for an empty one. For
        // 12.5 seconds it holds "total time:12.5".
        reportStatus("metric", std::nullopt, {{"response", "total time:" + secondsText(seconds)}});
    }
    // Cleared even when the metric was dropped because recording is off, so a second call reports
    // nothing until a new start is set.
    startingTime.reset();
}

} // namespace kv::app

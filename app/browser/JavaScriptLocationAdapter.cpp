/*
 * Carries geolocation requests from a page to the location manager and returns the answers as
 * scripts run in the page. A message is matched to this view, parsed and dispatched by command;
 * positions are asked for only after the permission check has passed. Callbacks may come late, so
 * each holds an Asker, which yields the adapter only while it lives and still shows the document
 * that asked. Answers pass through one queue and run one after another.
 */
#include "app/browser/JavaScriptLocationAdapter.h"

#include "app/browser/DecimalText.h"
#include "app/browser/ViewName.h"
#include "app/services/Logger.h"
#include "app/services/memo/PageOrigin.h"

namespace kv::app {

// Builds a call with the id first and then seven numbers in the order listed, which the page
// function has to share. Id 1 and latitude 48.8584 begin the arguments as "(1.0,48.8584,".
std::string locationAnswerScript(std::string_view function, double id, const platform::Location& location) {
    std::string script = "navigator.geolocation." + std::string(function) + "(" + decimalText(id);
    for (double value :
         {location.latitude, location.longitude, location.altitude, location.horizontalAccuracy,
          location.verticalAccuracy, location.course, location.speed})
        script += "," + decimalText(value);
    return script + ")";
}

std::string locationFailureScript(std::string_view function, double id, LocationServicesError error) {
    return "navigator.geolocation." + std::string(function) + "(" + decimalText(id) + "," +
           std::to_string(static_cast<int>(error)) + ")";
}

std::optional<std::string> locationOrigin(const std::optional<std::string>& url) {
    const auto origin = url ? pageOrigin(*url) : std::nullopt;
    if (!origin)
        return std::nullopt;
    const bool defaultPort = origin->port < 0 || (origin->scheme == "http" && origin->port == 80) ||
                             (origin->scheme == "https" && origin->port == 443);
    return origin->scheme + "://" + origin->host + (defaultPort ? "" : ":" + std::to_string(origin->port));
}

JavaScriptLocationAdapter::JavaScriptLocationAdapter(LocationPage& page, LocationServicesManager* manager)
    : page_(page), manager_(manager), viewName_(makeViewName()) {}

JavaScriptLocationAdapter::~JavaScriptLocationAdapter() = default;

void JavaScriptLocationAdapter::receive(std::string_view body) {
    // A message that does not carry this view's name is dropped before it is logged or parsed.
    const auto own = messageOfView(body, viewName_);
    if (!own)
        return;
    body = *own;
    // Requests are a few short keys; a page posting more is not shown in full.
    constexpr std::size_t shown = 256;
    Logger::info("locationHandler: ", body.substr(0, shown), body.size() > shown ? "..." : "");
    if (auto message = parseWebAPILocationMessage(body))
        handle(*message);
}

// Uses manager_ without a check, so callers test it first. The origin is read from the page at the
// time of the request.
void JavaScriptLocationAdapter::withPermission(
    std::function<void(LocationServicesManager::Permission)> then) {
    manager_->checkPermission(locationOrigin(page_.currentUrl()), std::move(then));
}

// Gives null once the adapter is gone or document_ has moved on, so callbacks must call it again
// each time they run instead of keeping the pointer.
JavaScriptLocationAdapter* JavaScriptLocationAdapter::Asker::current() const {
    auto alive = adapter.lock();
    return alive && (*alive)->document_ == document ? *alive : nullptr;
}

// Raising the number cuts off callbacks still waiting for the old document, and clearing the queue
// drops its unsent answers. answering_ is left alone: if a script is still running, its completion
// goes on with whatever the new document has queued.
void JavaScriptLocationAdapter::documentChanged() {
    ++document_;
    answers_.clear();
    if (manager_)
        manager_->stopAllLocationUpdates();
}

void JavaScriptLocationAdapter::handle(const WebAPILocationMessage& message) {
    using Command = WebAPILocationMessage::Command;
    const double id = message.id;
    const Asker asker = this->asker();
    switch (message.command) {
    case Command::getCurrentPosition:
        if (!manager_)
            return sendLastLocationFailure(LocationServicesError::unavailable, id);
        withPermission([asker, id](LocationServicesManager::Permission permission) {
            auto* self = asker.current();
            if (!self)
                return;
            if (!permission)
                return self->sendLastLocationFailure(permission.error(), id);
            // The position may arrive after another page has loaded, so the asker is checked a
            // second time inside.
            self->manager_->currentLocation([asker, id](std::optional<platform::Location> location) {
                auto* self = asker.current();
                if (!self)
                    return;
                if (!location)
                    return self->sendLastLocationFailure(LocationServicesError::unavailable, id);
                self->sendLastLocation(*location, id);
            });
        });
        return;
    case Command::watchPosition:
        if (!manager_)
            return sendWatchFailure(LocationServicesError::unavailable, id);
        withPermission(
            [asker, id, options = message.options](LocationServicesManager::Permission permission) {
                auto* self = asker.current();
                if (!self)
                    return;
                if (!permission)
                    return self->sendWatchFailure(permission.error(), id);
                // The watch is registered under the page's own id, the same key clearWatch passes
                // to stop it. Every update checks the asker again.
                self->manager_->locationUpdates(id, options, [asker, id](const platform::Location& location) {
                    if (auto* self = asker.current())
                        self->sendWatchUpdate(location, id);
                });
            });
        return;
    case Command::clearWatch:
        // Clearing needs no permission and sends the page no answer.
        if (manager_)
            manager_->stopLocationUpdates(id);
        return;
    }
}

void JavaScriptLocationAdapter::sendLastLocation(const platform::Location& location, double id) {
    send(locationAnswerScript("callbackLastLocation", id, location));
}

void JavaScriptLocationAdapter::sendLastLocationFailure(LocationServicesError error, double id) {
    send(locationFailureScript("callbackLastLocationFailed", id, error));
}

void JavaScriptLocationAdapter::sendWatchUpdate(const platform::Location& location, double id) {
    send(locationAnswerScript("callbackWatchLocationDidUpdate", id, location));
}

void JavaScriptLocationAdapter::sendWatchFailure(LocationServicesError error, double id) {
    send(locationFailureScript("callbackWatchLocationDidFailed", id, error));
}

// Starts the queue only when it is idle; otherwise the running script's completion picks this
// answer up, which keeps answers in the order they were sent.
void JavaScriptLocationAdapter::send(std::string script) {
    answers_.push_back(std::move(script));
    if (!answering_)
        sendNext();
}

void JavaScriptLocationAdapter::sendNext() {
    if (answers_.empty()) {
        answering_ = false;
        return;
    }
    // The flag is set and the script taken off the queue before the page is called, so a
    // completion that runs at once finds consistent state.
    answering_ = true;
    auto script = std::move(answers_.front());
    answers_.pop_front();
    // The completion can outlive the adapter; the weak pointer then fails to lock and nothing more
    // is sent.
    std::weak_ptr<JavaScriptLocationAdapter*> adapter = token_;
    page_.evaluateAnswer(script, [adapter] {
        if (auto alive = adapter.lock())
            (*alive)->sendNext();
    });
}

} // namespace kv::app

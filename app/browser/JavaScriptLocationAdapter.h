#pragma once
// The native side of a web view's geolocation bridge. The page's geolocation script posts each
// request as JSON text to the handler "locationHandler"; the adapter checks the page origin's
// permission, then answers through one of the script's four callbacks. Answers are evaluated one
// at a time, in order, each finished before the next starts.
//
// Every view of an opener and the windows it opened shares one message handler, so each request
// carries the name of the view it was made in, which the application hands to that view's location
// script world (ViewName.h) and no page can read: an adapter takes only requests of its own view,
// asks under that view's origin and answers into that view. A pop-up is never answered into its
// opener's page nor asked about in the opener's name.
//
// Requests, answers and watches belong to the document that asked: when a new document is shown
// (documentChanged), its watches are cleared and answers still due to the old one are dropped, so
// the next page, of whatever origin, never hears a position granted to the one before.
// Main thread only.

#include "app/browser/LocationServicesError.h"
#include "app/browser/LocationServicesManager.h"
#include "app/browser/WebAPILocationMessage.h"
#include "platform/location/Location.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// What the adapter needs of its web view.
class LocationPage {
public:
    virtual ~LocationPage() = default;
    // The address of the page shown; its origin is what the user allows or refuses.
    virtual std::optional<std::string> currentUrl() const = 0;
    // Evaluates an answer in the page's main frame; done runs when it has finished, failed or not.
    virtual void evaluateAnswer(const std::string& script, std::function<void()> done) = 0;
};

class JavaScriptLocationAdapter {
public:
    // manager may be null (a view without a location service answers "unavailable"); it outlives
    // the adapter.
    JavaScriptLocationAdapter(LocationPage& page, LocationServicesManager* manager);
    ~JavaScriptLocationAdapter();
    JavaScriptLocationAdapter(const JavaScriptLocationAdapter&) = delete;
    JavaScriptLocationAdapter& operator=(const JavaScriptLocationAdapter&) = delete;

    // A text body posted to the shared handler: "<view name> <request>". A request of another view
    // is left to that view's adapter; anything but a valid request of ours is dropped unanswered.
    void receive(std::string_view body);
    // The view's name, unguessable, fixed for the adapter's life.
    const std::string& viewName() const { return viewName_; }
    void handle(const WebAPILocationMessage& message);
    // The view shows a new document: everything of the old one ends.
    void documentChanged();

    void sendLastLocation(const platform::Location& location, double id);
    void sendLastLocationFailure(LocationServicesError error, double id);
    void sendWatchUpdate(const platform::Location& location, double id);
    void sendWatchFailure(LocationServicesError error, double id);

private:
    // Runs then with the permission of the page's current origin.
    void withPermission(std::function<void(LocationServicesManager::Permission)> then);
    void send(std::string script);
    void sendNext();
    // The adapter, while alive and still on the document that was shown as `document`.
    struct Asker {
        std::weak_ptr<JavaScriptLocationAdapter*> adapter;
        std::uint64_t document;
        JavaScriptLocationAdapter* current() const;
    };
    Asker asker() const { return {token_, document_}; }

    LocationPage& page_;
    LocationServicesManager* manager_;
    std::string viewName_;
    std::uint64_t document_ = 0;
    std::deque<std::string> answers_;
    bool answering_ = false;
    std::shared_ptr<JavaScriptLocationAdapter*> token_ = std::make_shared<JavaScriptLocationAdapter*>(this);
};

// The page call that hands a position to the geolocation script: function(id,latitude,longitude,
// altitude,horizontal accuracy,vertical accuracy,course,speed), each number in decimalText form.
std::string locationAnswerScript(std::string_view function, double id, const platform::Location& location);
// The page call that reports a failure: function(id,code).
std::string locationFailureScript(std::string_view function, double id, LocationServicesError error);

// "scheme://host", with ":port" unless the port is the scheme's default; none for an address
// without a host.
std::optional<std::string> locationOrigin(const std::optional<std::string>& url);

} // namespace kv::app

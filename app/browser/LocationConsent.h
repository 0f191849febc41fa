#pragma once
// Which page origins may learn the user's position. The user is asked once per origin and the answer
// holds for the rest of the session; while a question is open, further requests of that origin
// (from any view) wait for the same answer. Shared by every web view; main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kv::app {

enum class LocationConsentAnswer { allow, deny };

// Asks the user about one origin; answers exactly once.
class LocationPrompt {
public:
    virtual ~LocationPrompt() = default;
    // page: the view asking, for placing the question over its window; may be null.
    virtual void ask(const std::string& origin, GtkWidget* page,
                     std::function<void(LocationConsentAnswer)> answer) = 0;
};

// A dialog over the asking view's window: "Allow <origin> to use your location?", Deny or Allow.
// Closing it refuses.
class DialogLocationPrompt final : public LocationPrompt {
public:
    void ask(const std::string& origin, GtkWidget* page,
             std::function<void(LocationConsentAnswer)> answer) override;
};

class LocationConsent {
public:
    // prompt outlives the consent.
    explicit LocationConsent(LocationPrompt& prompt) : prompt_(prompt) {}

    std::optional<LocationConsentAnswer> known(const std::string& origin) const;
    // Answers at once for an origin already decided, else when the user decides.
    void ask(const std::string& origin, GtkWidget* page, std::function<void(LocationConsentAnswer)> answer);

private:
    void decided(const std::string& origin, LocationConsentAnswer answer);

    LocationPrompt& prompt_;
    std::map<std::string, LocationConsentAnswer> answers_;
    std::map<std::string, std::vector<std::function<void(LocationConsentAnswer)>>> open_;
};

} // namespace kv::app

#pragma once
// The front-application queries of grounding and the Perception object: an index from the word
// set of every element's overall description to the elements, used to tell whether a
// description names one element only, and to make a description unique by naming the nearest
// uniquely described element and the relation to it.

#include "agent/element/DesktopApplications.h"
#include "agent/element/UIElement.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

using WordSet = std::set<std::string>;
// The word set of a text: BoWPairedJaccard's tokens.
WordSet wordSet(std::string_view text);

// The element nearest to another whose overall description names it alone in a window, and where the
// other lies from it.
struct NearestAnchor {
    enum class Relation { containedIn, containing, leftOf, rightOf, above, below };
    UIElement anchor;
    std::string anchorDescription;
    Relation relation;
};
// "contained in", "closest to and on the left of", ...
std::string_view relationText(NearestAnchor::Relation relation);

class Perception {
public:
    using Index = std::vector<std::pair<WordSet, std::vector<UIElement>>>; // keys in walk order

    static Perception& shared();

    std::optional<std::string> lastURL() const;
    void setLastURL(std::optional<std::string> url);
    Index descriptionToElements() const;
    void setDescriptionToElements(Index index);

    // (unique?, text): the overall description when it is unique in the focused window, else a
    // description by the nearest uniquely described anchor.
    std::pair<bool, std::string> uniqueDescription(const UIElement& element, const RunningApplication& app);
    Index rebuildIndex(const UIElement& root);
    bool isDescriptionUnique(std::string_view text, bool verbose) const;
    std::pair<bool, std::string> describeByNearestAnchor(const UIElement& element,
                                                         const UIElement& root) const;
    std::optional<NearestAnchor> nearestAnchor(const UIElement& element, const UIElement& root) const;

private:
    // Indexes the application's focused window unless a browser still shows the address of the last
    // build; the window, absent without one.
    std::optional<UIElement> indexFocusedWindow(const UIElement& element, const RunningApplication& app);

    mutable std::mutex mutex_;
    std::optional<std::string> lastURL_;
    Index index_;
};

// The folder a file-manager window shows (its location entry, on the Linux file managers) or the
// address text of a browser; absent otherwise.
std::optional<std::string> appLocation(const AgentEnvironment& environment,
                                       const std::optional<RunningApplication>& app);
// Whether the application is one of the Linux desktops' file managers (by application id or name).
bool isFileManager(const RunningApplication& app);
std::optional<UIElement> getFocusedUIElement(const AgentEnvironment& environment);
// The front application's main window frame, else the first on-screen window it owns.
std::optional<Rect> mainWindowFrame(const AgentEnvironment& environment);
// Top left, top right, bottom right, bottom left of the main screen; empty without one.
std::vector<Point> mainScreenCorners(const AgentEnvironment& environment);

} // namespace kv::agent

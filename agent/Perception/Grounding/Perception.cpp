/*
 * Answers what the front application shows and how one of its elements can be described so that
 * the words fit it alone. The focused window is walked into an index from word sets to elements,
 * which the Perception object shares behind a mutex. A description is then looked up in that
 * index; if it is ambiguous, the nearest element with a unique description becomes an anchor, and
 * the relation to it is added to the text. The index must come from the same window before
 * uniqueness or anchors are asked for, which uniqueDescription sees to. The free functions read
 * the location, focus, window frame and screen corners afresh on each call.
 */
#include "agent/Perception/Grounding/Perception.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::agent {

namespace {

constexpr std::size_t kMaxSearch = 10000;
// Compared exactly, case included. Only for these names does indexFocusedWindow keep an index
// while the address stays the same.
const std::vector<std::string> kBrowserNames = {"Google Chrome", "Safari", "Arc"};

std::optional<UIElement> focusedWindowOf(const AgentEnvironment& environment, const RunningApplication& app) {
    auto element = Application::fromRunningApplication(environment, app);
    if (!element)
        return std::nullopt;
    return element->focusedWindow();
}

std::string joinWords(const WordSet& words) {
    std::string out = "[";
    bool first = true;
    for (const auto& w : words) {
        out += (first ? "\"" : ", \"") + w + "\"";
        first = false;
    }
    return out + "]";
}

// Breadth-first search of a window's tree (root at depth 0) for the first element the query
// accepts, examining at most 10000 elements.
std::optional<UIElement> firstMatch(const UIElement& root, const Kevolax::AXWhere& query) {
    std::optional<UIElement> found;
    forEachBreadthFirst(root,
                        [&](const UIElement& element, int depth) {
                            // A rejected element still has its children visited, whatever its
                            // depth, so the node limit alone bounds the walk.
                            if (!query.satisfy(element, depth))
                                return WalkStep::descend;
                            found = element;
                            return WalkStep::stop;
                        },
                        {.maxNodes = kMaxSearch});
    return found;
}

// A location entry's text as a folder path: a path as it stands (without a closing "/"), a file
// address as its path, another address (a network share, the trash) as it stands.
std::optional<std::string> folderOf(std::string text) {
    if (text.starts_with("file://")) {
        gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
        if (!path)
            return std::nullopt;
        // The text is copied before the release, because GLib hands over a buffer that the caller
        // must free with g_free.
        text = path;
        g_free(path);
    } else if (!text.starts_with("/") && text.find("://") == std::string::npos) {
        return std::nullopt; // a search or a name being typed
    }
    if (text.starts_with("/"))
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
    return text;
}

// The folder a file manager's window shows in its location entry: the first text field of the window
// (toolbars first, breadth first) that holds a location.
std::optional<std::string> fileManagerFolder(const UIElement& window) {
    std::optional<std::string> folder;
    forEachBreadthFirst(window,
                        [&](const UIElement& element, int depth) {
                            // Elements at depth 10 are dropped before their role is read, so a
                            // location entry is found at depths 0 to 9 only.
                            if (depth >= 10)
                                return WalkStep::skipChildren;
                            if (element.role() != "AXTextField")
                                return WalkStep::descend;
                            // The assignment inside the condition is the result: a text field
                            // whose value is no location leaves the folder absent, and the search
                            // goes on to the next field.
                            if (auto value = element.value(); value && (folder = folderOf(*value)))
                                return WalkStep::stop;
                            return WalkStep::skipChildren;
                        },
                        {.maxNodes = kMaxSearch});
    return folder;
}

// Shared edges count as enclosed, so two equal rectangles enclose each other. That makes the order
// of the two tests in nearestAnchor matter.
bool encloses(const Rect& outer, const Rect& inner) {
    return outer.minX() <= inner.minX() && inner.maxX() <= outer.maxX() && outer.minY() <= inner.minY() &&
           inner.maxY() <= outer.maxY();
}

} // namespace

bool isFileManager(const RunningApplication& app) {
    // Entries must be lower case, since the application's id and name are lower-cased before the
    // comparison. A match on either one is enough.
    static const std::vector<std::string> known = {
        "thunar", "org.xfce.thunar", "thunar file manager", "nautilus", "org.gnome.nautilus", "files", "nemo",
        "caja",   "pcmanfm",         "pcmanfm-qt"};
    auto listed = [&](const std::optional<std::string>& text) {
        return text && std::find(known.begin(), known.end(), unicodeLowercased(*text)) != known.end();
    };
    return listed(app.bundleIdentifier) || listed(app.localizedName);
}

// Order and repetition of tokens are lost, so texts with the same tokens share one index key. The
// sorted order of the set is also what std::includes needs in isDescriptionUnique.
WordSet wordSet(std::string_view text) {
    auto tokens = BoWPairedJaccard::tokenize(text);
    return WordSet(tokens.begin(), tokens.end());
}

Perception& Perception::shared() {
    // Initialisation of a local static is thread-safe, and as the object is never deleted, code
    // that runs during process exit can still use it.
    static Perception* instance = new Perception(); // lives for the whole process
    return *instance;
}

std::optional<std::string> Perception::lastURL() const {
    std::lock_guard lock(mutex_);
    return lastURL_;
}
void Perception::setLastURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    lastURL_ = std::move(url);
}
// Hands out a copy made under the lock, so a caller can go through it while another thread
// replaces the index.
Perception::Index Perception::descriptionToElements() const {
    std::lock_guard lock(mutex_);
    return index_;
}
void Perception::setDescriptionToElements(Index index) {
    std::lock_guard lock(mutex_);
    index_ = std::move(index);
}

// Makes the shared index fit the focused window and returns that window. An application outside
// the browser list gets a new index on every call, because nothing cheap tells whether its content
// changed. A browser gets one only when its address is unknown or differs from the remembered one.
// Without a focused window, both the index and the remembered address stay as they were.
std::optional<UIElement> Perception::indexFocusedWindow(const UIElement& element,
                                                        const RunningApplication& app) {
    auto window = focusedWindowOf(element.environment(), app);
    if (!window)
        return std::nullopt;
    const bool isBrowser = app.localizedName && std::find(kBrowserNames.begin(), kBrowserNames.end(),
                                                          *app.localizedName) != kBrowserNames.end();
    if (isBrowser) {
        auto location = appLocation(element.environment(), app);
        if (!location) {
            // Forgetting the address makes the next readable one count as new, so an index built
            // while it was unknown is not kept for it.
            setLastURL(std::nullopt);
            rebuildIndex(*window);
        } else if (location != lastURL()) {
            setLastURL(location);
            rebuildIndex(*window);
        }
    } else {
        // The index is about to describe another application's window. Were the browser's address
        // kept, a return to the same page would compare equal and leave this window's index in
        // use.
        setLastURL(std::nullopt);
        rebuildIndex(*window);
    }
    return window;
}

std::pair<bool, std::string> Perception::uniqueDescription(const UIElement& element,
                                                           const RunningApplication& app) {
    // Indexing has to come first, since both the uniqueness test and the anchor search below read
    // the shared index.
    auto window = indexFocusedWindow(element, app);
    if (!window)
        return {false, element.overallDescription()};
    std::string d = element.overallDescription();
    if (isDescriptionUnique(d, false))
        return {true, d};
    // The flag is still true when an anchor is found, as the combined text then singles the
    // element out; it is false, with the bare description, when there is none.
    return describeByNearestAnchor(element, *window);
}

Perception::Index Perception::rebuildIndex(const UIElement& root) {
    // Every element's description, read in one bulk read of the window instead of a call per
    // attribute; sealed at the end, so that the indexed elements read live afterwards.
    auto memo = std::make_shared<SearchMemoBackend>(root.backendPtr());
    memo->prefetch(root.node());
    // Sealing from a destructor covers every way out of the function, including an exception
    // thrown during the walk.
    struct Seal {
        std::shared_ptr<SearchMemoBackend> memo;
        ~Seal() { memo->seal(); }
    } seal{memo};
    const UIElement read(memo, root.environmentPtr(), root.node());
    Index index;
    std::map<WordSet, std::size_t> position;
    forEachBounded(read, [&](const UIElement& element, int) {
        WordSet key = wordSet(element.overallDescription());
        // The map gives each word set its slot in the vector, which keeps walk order. A new key
        // gets the slot about to be appended: descriptions "OK", "Cancel", "OK" fill slots 0 and
        // 1, and the third element joins slot 0. The map copies the key, so moving it into the
        // index afterwards is fine.
        auto [it, inserted] = position.try_emplace(key, index.size());
        if (inserted)
            index.emplace_back(std::move(key), std::vector<UIElement>{});
        index[it->second].second.push_back(element);
        if (auto frame = element.frame(); frame && frame->height() == 0)
            return WalkStep::skipChildren; // indexed, but its subtree is left out
        return WalkStep::descend;
    });
    // The shared index is replaced in one step after the walk, so other threads see the old index
    // or the new one, never a partly filled one.
    setDescriptionToElements(index);
    return index;
}

// A key matches when it holds all words of the text, not only when it equals them. The text counts
// as unique when at most one key matches and that key has a single element, so a text that matches
// nothing is also reported as unique.
bool Perception::isDescriptionUnique(std::string_view text, bool verbose) const {
    const WordSet q = wordSet(text);
    // The lock is held for the whole loop and std::mutex is not recursive, so nothing called from
    // here may use the locking accessors of the same object.
    std::lock_guard lock(mutex_);
    int matched = 0;
    for (const auto& [key, elements] : index_) {
        if (!std::includes(key.begin(), key.end(), q.begin(), q.end()))
            continue;
        if (verbose)
            llm::printLine("Query {" + std::string(text) + "} matches key: " + joinWords(key));
        // Several elements under one matching key settle the answer at once, whatever the other
        // keys hold.
        if (elements.size() > 1) {
            if (verbose) {
                std::string lines =
                    "Query {" + std::string(text) + "} matches multiple elements with descriptions:";
                for (const auto& e : elements)
                    lines += "\n" + e.overallDescription();
                lines += "\n--------------------------";
                llm::printLine(lines);
            }
            return false;
        }
        // With the keys {save} and {save, as}, the text "save" matches both and is not unique,
        // while "save as" matches only the second.
        if (++matched >= 2) {
            if (verbose)
                llm::printLine("Query {" + std::string(text) + "} matches more than one key");
            return false;
        }
    }
    return true;
}

// Searches the tree under root for the closest element, centre to centre, whose description is
// unique in the shared index, then names where the given element lies from it. Absent when the
// element has no frame or no candidate qualifies. The index should have been built from the same
// root, as uniqueness is judged by it and not by this walk.
std::optional<NearestAnchor> Perception::nearestAnchor(const UIElement& element,
                                                       const UIElement& root) const {
    auto r = element.frame();
    if (!r)
        return std::nullopt;
    std::optional<UIElement> best;
    std::optional<Rect> bestFrame;
    std::string bestDescription;
    double bestDistance = std::numeric_limits<double>::infinity();
    forEachBreadthFirst(root,
                        [&](const UIElement& n, int) {
                            // Elements that cannot serve as an anchor are passed over, but their
                            // children are still visited.
                            if (n == element || hasNoDescTitleValue(n))
                                return WalkStep::descend;
                            if (auto f = n.frame(); f && f->height() > 1) {
                                const double e = std::hypot(r->midX() - f->midX(), r->midY() - f->midY());
                                // Distance is checked before the description is built and looked
                                // up, which spares that work for elements that cannot win. On
                                // equal distance the one met first stays: centres at (100,100) and
                                // (130,140) are 50 apart, and a later element at 50 is ignored.
                                if (e >= bestDistance)
                                    return WalkStep::descend;
                                std::string description = n.overallDescription();
                                // An ambiguous element does not lower bestDistance, so a unique
                                // one further away can still be chosen.
                                if (isDescriptionUnique(description, false)) {
                                    best = n;
                                    bestFrame = f;
                                    bestDescription = std::move(description);
                                    bestDistance = e;
                                }
                            }
                            return WalkStep::descend;
                        },
                        {.maxNodes = kMaxSearch});
    if (!best || !bestFrame)
        return std::nullopt;
    const Rect& a = *bestFrame;
    using Relation = NearestAnchor::Relation;
    Relation relation;
    // Containment is tested before direction, because centres say little when one frame lies
    // inside the other. Equal frames pass the first test and give containedIn.
    if (encloses(a, *r)) {
        relation = Relation::containedIn;
    } else if (encloses(*r, a)) {
        relation = Relation::containing;
    } else {
        const double dx = std::abs(a.midX() - r->midX()), dy = std::abs(a.midY() - r->midY());
        // The larger offset between the centres picks the axis, and a tie goes to the vertical
        // one. For an element centred at (100,100) and an anchor at (130,140), dx is 30 and dy is
        // 40, so the element is above the anchor: smaller y is higher here.
        if (dx > dy)
            relation = r->midX() < a.midX() ? Relation::leftOf : Relation::rightOf;
        else
            relation = r->midY() <= a.midY() ? Relation::above : Relation::below;
    }
    return NearestAnchor{*best, std::move(bestDescription), relation};
}

std::pair<bool, std::string> Perception::describeByNearestAnchor(const UIElement& element,
                                                                 const UIElement& root) const {
    const std::string d = element.overallDescription();
    auto anchor = nearestAnchor(element, root);
    if (!anchor)
        return {false, d};
    // The result reads like: "Save" closest to and above "Cancel". Each description stands in
    // quotes, so the relation words stay apart from them.
    return {true, "\"" + d + "\" " + std::string(relationText(anchor->relation)) + " \"" +
                      anchor->anchorDescription + "\""};
}

std::string_view relationText(NearestAnchor::Relation relation) {
    using Relation = NearestAnchor::Relation;
    switch (relation) {
    case Relation::containedIn:
        return "contained in";
    case Relation::containing:
        return "containing";
    case Relation::leftOf:
        return "closest to and on the left of";
    case Relation::rightOf:
        return "closest to and on the right of";
    case Relation::above:
        return "closest to and above";
    case Relation::below:
        return "closest to and below";
    }
    // Reached only for a value outside the enumeration. With no default case in the switch,
    // compilers can warn when a new relation lacks its text.
    return "";
}

std::optional<std::string> appLocation(const AgentEnvironment& environment,
                                       const std::optional<RunningApplication>& app) {
    using Kevolax::AXWhere;
    using Kevolax::ConstraintOperator;
    if (!app)
        return std::nullopt;
    // When no focused window or no matching list is found, control falls through to the tests
    // below instead of returning here.
    if (app->bundleIdentifier == "com.apple.finder") {
        if (auto window = focusedWindowOf(environment, *app)) {
            AXWhere query(5);
            query.has(Attribute::roleDescription, ConstraintOperator::equals, "list", true);
            query.has(Attribute::description, ConstraintOperator::equals, "path", true);
            if (auto list = firstMatch(*window, query)) {
                std::vector<std::string> names;
                for (const auto& child : list->children()) {
                    auto v = child.value();
                    // One unreadable name gives up the whole path, since leaving it out would
                    // yield a path to a different folder.
                    if (!v) {
                        llm::systemLog("Found missing value in a sequence of folder names.");
                        return std::nullopt;
                    }
                    names.push_back(*v);
                }
                // The startup volume is the root of the path, so its name is dropped: "Macintosh
                // HD", "Users", "Shared" gives "/Users/Shared". With no names left the path is
                // "/".
                if (!names.empty() && names.front() == "Macintosh HD")
                    names.erase(names.begin());
                std::string path = "/";
                for (std::size_t i = 0; i < names.size(); ++i)
                    path += (i ? "/" : "") + names[i];
                return path;
            }
        }
    }
    if (isFileManager(*app)) {
        auto window = focusedWindowOf(environment, *app);
        // A file manager ends here even when no folder is found; the browser queries are not tried
        // for it.
        return window ? fileManagerFolder(*window) : std::nullopt;
    }
    const std::string name = app->localizedName.value_or("");
    // Stays empty for an application that is none of the browsers below, which then has no
    // location. Names are compared exactly.
    std::optional<AXWhere> query;
    if (name == "Google Chrome" || name == "Chromium") {
        query.emplace(10, std::nullopt, Role::textField);
        query->languageDescription(ConstraintOperator::contains, "address and search bar", true);
    } else if (name == "Safari") {
        query.emplace(10, std::nullopt, Role::textField);
        query->languageDescription(ConstraintOperator::contains, "smart search field", true);
    } else if (name == "Arc") {
        query.emplace(5, std::nullopt, Role::textField);
        query->has(Attribute::placeholderValue, ConstraintOperator::contains, "search or enter url", true);
    }
    if (!query)
        return std::nullopt;
    auto window = focusedWindowOf(environment, *app);
    if (!window)
        return std::nullopt;
    auto field = firstMatch(*window, *query);
    if (!field)
        return std::nullopt;
    // The address field's text is returned as it stands, without being parsed, so it need not be a
    // complete address.
    return field->value();
}

std::optional<UIElement> getFocusedUIElement(const AgentEnvironment& environment) {
    auto app = workspace(environment)->frontmostApplication();
    if (!app)
        return std::nullopt;
    auto element = Application::fromRunningApplication(environment, *app);
    if (!element)
        return std::nullopt;
    return element->focusedUIElement();
}

std::optional<Rect> mainWindowFrame(const AgentEnvironment& environment) {
    auto app = workspace(environment)->frontmostApplication();
    if (app) {
        if (auto element = Application::fromRunningApplication(environment, *app)) {
            // The attribute result is nested, as is the frame read below: both the outer layer and
            // the value inside it are checked before use.
            auto window = element->elementAttribute(Attribute::mainWindow);
            if (window && *window) {
                auto frame = (*window)->rectAttribute(toAX(Attribute::frame));
                if (frame && *frame)
                    return **frame;
            }
        }
    }
    // Reached when any step above fails: no front application, no accessibility element for it, no
    // main window or no frame for that window.
    auto windows = groundingDevices(environment)->onScreenWindows();
    if (!windows) {
        llm::printLine("No focused window found.");
        return std::nullopt;
    }
    const std::string owner = app ? app->localizedName.value_or("") : "";
    // Windows are taken in the order the device lists them, and one without bounds is passed over
    // in favour of a later one of the same owner.
    for (const auto& w : *windows)
        if (w.ownerName == owner && w.bounds)
            return w.bounds;
    return std::nullopt;
}

std::vector<Point> mainScreenCorners(const AgentEnvironment& environment) {
    auto screen = groundingDevices(environment)->mainScreen();
    if (!screen)
        return {};
    const Rect& f = screen->frame;
    const double x = f.minX(), y = f.minY(), w = f.width(), h = f.height();
    // The top edge is y + h, as y grows upward in this frame, unlike the element frames compared
    // in nearestAnchor. A screen at 0,0 of 1920 by 1080 gives (0,1080), (1920,1080), (1920,0),
    // (0,0).
    return {{x, y + h}, {x + w, y + h}, {x + w, y}, {x, y}};
}

} // namespace kv::agent

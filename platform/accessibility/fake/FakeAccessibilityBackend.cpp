/*
 * Serves an accessibility tree described in JSON from memory, with counters for tests.
 * FakeTreeLoader fills a new backend in two passes, nodes first and references between them
 * second, and fromJson hands the backend out only when both succeed. Reads of a node take mutex_
 * and then go through liveLocked, which counts the read and rejects unknown or dead nodes, and
 * readLocked, which picks an injected error, a stored attribute or a derived one. Methods ending
 * in Locked expect the caller to hold mutex_. Callbacks and action handlers run with it released
 * and may call back into the backend.
 */
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include "platform/accessibility/ActionNamesAttribute.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace kv::platform {

using json = nlohmann::json;

// Good for one load: the pending members collect references while loadNode walks the tree, and
// load works through them afterwards. A failed load can leave fake_ half filled, so the caller
// must drop that backend, as fromJson does.
class FakeTreeLoader {
public:
    explicit FakeTreeLoader(FakeAccessibilityBackend& fake) : fake_(fake) {}

    std::expected<void, std::string> load(const json& doc) {
        if (!doc.is_object() || !doc.contains("apps") || !doc["apps"].is_array())
            return std::unexpected("the document needs an \"apps\" list");
        for (const auto& app : doc["apps"]) {
            // value() gives null for a missing pid, and null fails the integer test just as "7" or
            // 1.5 does, so one check covers both an absent pid and one of the wrong type.
            if (!app.is_object() || !app.contains("root") || !app.value("pid", json()).is_number_integer())
                return std::unexpected("every app needs a \"pid\" and a \"root\"");
            pid_t pid = app["pid"].get<pid_t>();
            auto root = loadNode(app["root"], pid, std::nullopt);
            if (!root)
                return std::unexpected(root.error());
            fake_.appRoots_.push_back(*root);
        }
        // Node references are resolved once every node exists.
        for (auto& [id, refs] : pendingValueRefs_) {
            for (auto& [attribute, spec] : refs) {
                auto value = toValue(spec, true);
                if (!value)
                    return std::unexpected("node " + id + ", " + attribute + ": " + value.error());
                // loadNode has inserted every node that queued a reference by the time it
                // succeeds, so operator[] finds an existing node here and adds no empty one.
                fake_.nodes_[id].attributes[attribute] = *value;
            }
        }
        // Referenced children are appended after the inline ones that loadNode has already added.
        // The child's own parent stays as it was, so a node can be listed under one node and name
        // another as its parent.
        for (auto& [id, refs] : pendingChildRefs_) {
            for (auto& ref : refs) {
                if (!fake_.nodes_.count(ref))
                    return std::unexpected("node " + id + " names an unknown child " + ref);
                fake_.nodes_[id].children.push_back(ref);
            }
        }
        // An override changes only what the node gives as its parent; no children list is touched.
        // Fixtures can build inconsistent trees this way, even parent cycles.
        for (auto& [id, parent] : parentOverrides_) {
            if (!fake_.nodes_.count(parent))
                return std::unexpected("node " + id + " names an unknown parent " + parent);
            fake_.nodes_[id].parent = parent;
        }
        if (doc.contains("focused")) {
            std::string focused = doc["focused"].get<std::string>();
            if (!fake_.nodes_.count(focused))
                return std::unexpected("unknown focused node " + focused);
            fake_.focused_ = focused;
        }
        if (doc.contains("hitTest")) {
            for (const auto& entry : doc["hitTest"]) {
                const json rectSpec = entry.value("rect", json());
                auto rect = toRect(rectSpec);
                std::string id = entry.value("node", "");
                if (!rect || !fake_.nodes_.count(id))
                    return std::unexpected("a hitTest entry needs a \"rect\" and a known \"node\"");
                // Document order is kept, and elementAtPosition takes the first entry that
                // matches, so with overlapping rects the earlier entry wins.
                fake_.hitMap_.emplace_back(*rect, id);
            }
        }
        return {};
    }

private:
    // Loads a node and, depth first, its inline children, and returns its id. The pid is handed
    // down from the app, so a whole inline subtree shares it. Ids must be unique across all apps,
    // not just within one, because nodes_ is keyed by id alone.
    std::expected<std::string, std::string> loadNode(const json& j, pid_t pid,
                                                     std::optional<std::string> parent) {
        if (!j.is_object() || !j.value("id", json()).is_string())
            return std::unexpected("every node needs an \"id\"");
        std::string id = j["id"].get<std::string>();
        if (id.empty() || fake_.nodes_.count(id))
            return std::unexpected("duplicate or empty node id \"" + id + "\"");
        FakeAccessibilityBackend::Node node;
        node.id = id;
        node.pid = pid;
        node.parent = parent;
        node.dead = j.value("dead", false);
        if (j.contains("frame")) {
            auto rect = toRect(j["frame"]);
            if (!rect)
                return std::unexpected("node " + id + ": \"frame\" needs four numbers");
            node.frame = *rect;
        }
        // Each section is optional, since value() falls back to an empty one. The results are kept
        // in named variables because items() only refers to the json it is called on, which has to
        // outlive the loop.
        const json attributes = j.value("attributes", json::object());
        const json errors = j.value("errors", json::object());
        const json settable = j.value("settable", json::array());
        const json actions = j.value("actions", json::array());
        const json childRefs = j.value("childRefs", json::array());
        const json children = j.value("children", json::array());
        for (const auto& [name, spec] : attributes.items()) {
            // The node named here may come later in the document, so the raw spec is set aside
            // until load has seen every node.
            if (mentionsNodes(spec)) {
                pendingValueRefs_[id].emplace_back(name, spec);
                continue;
            }
            auto value = toValue(spec, false);
            if (!value)
                return std::unexpected("node " + id + ", " + name + ": " + value.error());
            node.attributes[name] = *value;
        }
        for (const auto& [name, code] : errors.items())
            node.errors[name] = static_cast<AxError>(code.get<int32_t>());
        for (const auto& name : settable)
            node.settable.insert(name.get<std::string>());
        for (const auto& name : actions)
            node.actions.push_back(name.get<std::string>());
        if (j.contains("parent"))
            parentOverrides_.emplace_back(id, j["parent"].get<std::string>());
        for (const auto& ref : childRefs)
            pendingChildRefs_[id].push_back(ref.get<std::string>());
        // Stored before the children are loaded, so that a descendant reusing this id is caught as
        // a duplicate. The children are then added to the stored copy, not to the local one.
        fake_.nodes_[id] = node;
        for (const auto& child : children) {
            auto childId = loadNode(child, pid, id);
            if (!childId)
                return childId;
            fake_.nodes_[id].children.push_back(*childId);
        }
        return id;
    }

    // Tells whether a spec must wait for the second pass. Lists are searched at any depth, so [1,
    // [{"node": "a"}]] counts, and the whole list is then deferred, not only the item that holds
    // the reference.
    static bool mentionsNodes(const json& spec) {
        if (spec.is_object())
            return spec.contains("node") || spec.contains("nodes");
        if (spec.is_array())
            for (const auto& item : spec)
                if (mentionsNodes(item))
                    return true;
        return false;
    }

    static std::optional<Rect> toRect(const json& j) {
        if (!j.is_array() || j.size() != 4)
            return std::nullopt;
        for (const auto& n : j)
            if (!n.is_number())
                return std::nullopt;
        return Rect(j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>());
    }

    static std::optional<std::pair<double, double>> toPair(const json& j) {
        if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number())
            return std::nullopt;
        return std::make_pair(j[0].get<double>(), j[1].get<double>());
    }

    // Turns a JSON value into an AxValue: plain JSON types map directly, and objects go to
    // toTypedValue for the kinds JSON lacks. resolveNodes is false in the first pass, when handles
    // cannot be looked up yet, and is passed down through nested lists unchanged.
    std::expected<AxValue, std::string> toValue(const json& j, bool resolveNodes) {
        switch (j.type()) {
        case json::value_t::null:
            return AxValue();
        case json::value_t::boolean:
            return AxValue(j.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return AxValue(j.get<int64_t>());
        case json::value_t::number_float:
            return AxValue(j.get<double>());
        case json::value_t::string:
            return AxValue(j.get<std::string>());
        case json::value_t::array: {
            AxValue::List list;
            for (const auto& item : j) {
                auto value = toValue(item, resolveNodes);
                // The first bad item fails the whole list, and its message goes up as it is.
                if (!value)
                    return value;
                list.push_back(*value);
            }
            return AxValue(std::move(list));
        }
        case json::value_t::object:
            return toTypedValue(j, resolveNodes);
        default:
            return std::unexpected("unsupported JSON value");
        }
    }

    // Reads an object whose key names its type. The first key that matches in this order decides,
    // and a bad payload does not try the next key: {"rect": [1, 2]} drops out of its branch to the
    // error at the end.
    std::expected<AxValue, std::string> toTypedValue(const json& j, bool resolveNodes) {
        if (j.contains("rect")) {
            if (auto r = toRect(j["rect"]))
                return AxValue(*r);
        } else if (j.contains("point")) {
            if (auto p = toPair(j["point"]))
                return AxValue(Point{p->first, p->second});
        } else if (j.contains("size")) {
            if (auto p = toPair(j["size"]))
                return AxValue(Size{p->first, p->second});
        } else if (j.contains("range")) {
            // The pair is read as doubles and cut to whole numbers toward zero, so [1.9, 4]
            // becomes the range 1, 4.
            if (auto p = toPair(j["range"]))
                return AxValue(Range{int64_t(p->first), int64_t(p->second)});
        } else if (j.contains("error")) {
            return AxValue(static_cast<AxError>(j["error"].get<int32_t>()));
        } else if (resolveNodes && j.contains("node")) {
            return nodeValue(j["node"]);
        } else if (resolveNodes && j.contains("nodes")) {
            AxValue::List list;
            for (const auto& id : j["nodes"]) {
                auto value = nodeValue(id);
                if (!value)
                    return value;
                list.push_back(*value);
            }
            return AxValue(std::move(list));
        }
        return std::unexpected("malformed typed value " + j.dump());
    }

    // Must run after every node is stored, since an id that is not in nodes_ is an error here
    // rather than a reference to fill in later.
    std::expected<AxValue, std::string> nodeValue(const json& id) {
        if (!id.is_string())
            return std::unexpected("a node reference must be an id");
        auto it = fake_.nodes_.find(id.get<std::string>());
        if (it == fake_.nodes_.end())
            return std::unexpected("unknown node " + id.get<std::string>());
        return AxValue(fake_.handleOf(it->second));
    }

    FakeAccessibilityBackend& fake_;
    // Keyed by the id of the node that holds the attribute; each entry is an attribute name with
    // its unconverted spec.
    std::map<std::string, std::vector<std::pair<std::string, json>>> pendingValueRefs_;
    std::map<std::string, std::vector<std::string>> pendingChildRefs_;
    std::vector<std::pair<std::string, std::string>> parentOverrides_;
};

std::expected<std::unique_ptr<FakeAccessibilityBackend>, std::string>
FakeAccessibilityBackend::fromJson(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing, so
    // bad syntax gets its own message, apart from the structural errors caught below.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return std::unexpected("the fake tree is not valid JSON");
    auto fake = std::make_unique<FakeAccessibilityBackend>();
    // The loader checks some shapes itself and leaves others to get(), which throws when, say,
    // "focused" is a number. The catch turns that into an ordinary error, and the partly filled
    // backend is destroyed on return.
    try {
        auto loaded = FakeTreeLoader(*fake).load(doc);
        if (!loaded)
            return std::unexpected(loaded.error());
    } catch (const json::exception& e) {
        return std::unexpected(std::string("malformed fake tree: ") + e.what());
    }
    return fake;
}

std::expected<std::unique_ptr<FakeAccessibilityBackend>, std::string>
FakeAccessibilityBackend::fromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::unexpected("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return fromJson(text.str());
}

// ---- identity ----

NodeHandle FakeAccessibilityBackend::handleOf(const Node& node) const {
    // A handle is built from pid and id alone: node "ok" of process 42 becomes ":fake.42" with
    // path "/ok". Equal nodes therefore give equal handles on each call, and find() can reverse
    // the mapping.
    return NodeHandle(":fake." + std::to_string(node.pid), "/" + node.id);
}

// Looks up a bare id for the test controls, dead nodes included, and gives nullptr for an unknown
// one. The caller must hold mutex_.
FakeAccessibilityBackend::Node* FakeAccessibilityBackend::findId(std::string_view id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Resolves a handle by dropping the leading slash of its path and looking up the rest. A path
// shorter than two characters has no id in it. Dead nodes are still found; callers that care check
// the flag. The caller must hold mutex_.
const FakeAccessibilityBackend::Node* FakeAccessibilityBackend::find(const NodeHandle& handle) const {
    if (handle.isNull() || handle.isTextRun() || handle.path().size() < 2)
        return nullptr;
    auto it = nodes_.find(std::string_view(handle.path()).substr(1));
    // The id alone is not enough: "/ok" under another process's name would find the same node, so
    // the handle is rebuilt and compared whole.
    if (it == nodes_.end() || handleOf(it->second) != handle)
        return nullptr;
    return &it->second;
}

FakeAccessibilityBackend::Node* FakeAccessibilityBackend::find(const NodeHandle& handle) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Dropping const again is sound because this object is not const here.
    return const_cast<Node*>(std::as_const(*this).find(handle));
}

NodeHandle FakeAccessibilityBackend::node(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? NodeHandle() : handleOf(it->second);
}

std::string FakeAccessibilityBackend::idOf(const NodeHandle& handle) const {
    std::lock_guard lock(mutex_);
    const Node* n = find(handle);
    // Null, foreign and unknown handles give an empty string, which cannot be a real id because
    // the loader refuses empty ones. Dead nodes still give theirs.
    return n ? n->id : "";
}

// ---- counters and controls ----

std::size_t FakeAccessibilityBackend::liveReads(const NodeHandle& node) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(node);
    return it == reads_.end() ? 0 : it->second;
}

std::size_t FakeAccessibilityBackend::totalLiveReads() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [node, count] : reads_)
        total += count;
    return total;
}

void FakeAccessibilityBackend::resetCounters() {
    // Clears the read counts and the recorded bulk reads; the list of performed actions is kept.
    std::lock_guard lock(mutex_);
    reads_.clear();
    bulkReads_.clear();
}

// Gives an attribute a new value without sending a notification; a test that needs one calls
// post() afterwards. Unknown ids are ignored.
void FakeAccessibilityBackend::set(std::string_view id, std::string_view attribute, AxValue value) {
    std::lock_guard lock(mutex_);
    if (Node* n = findId(id)) {
        // An injected error wins over a stored value in readLocked, so it has to go or the new
        // value would stay hidden.
        n->errors.erase(std::string(attribute));
        n->attributes[std::string(attribute)] = std::move(value);
    }
}

// Makes reads of this attribute fail. A value already stored stays underneath, hidden until set()
// removes the error and replaces it.
void FakeAccessibilityBackend::fail(std::string_view id, std::string_view attribute, AxError error) {
    std::lock_guard lock(mutex_);
    if (Node* n = findId(id))
        n->errors[std::string(attribute)] = error;
}

// Marks the node dead but keeps it in nodes_, so ids in children lists, focus and hit entries
// still resolve. Its descendants are not marked and still answer reads through their own handles.
void FakeAccessibilityBackend::kill(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (Node* n = findId(id))
        n->dead = true;
}

void FakeAccessibilityBackend::onAction(std::string_view id, std::string_view action, ActionHandler handler) {
    std::lock_guard lock(mutex_);
    // One handler per node and action: a second registration replaces the first. The id is not
    // checked, so a misspelt one is simply not called.
    handlers_[{std::string(id), std::string(action)}] = std::move(handler);
}

// Moves the focus and tells the observers of the node's process. What the notification needs is
// copied out under the lock, and the inner block ends first because notifyUnlocked takes mutex_
// itself.
void FakeAccessibilityBackend::focus(std::string_view id) {
    NodeHandle source;
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        Node* n = findId(id);
        if (!n)
            return;
        focused_ = n->id;
        source = handleOf(*n);
        pid = n->pid;
    }
    notifyUnlocked(pid, source, "AXFocusedUIElementChanged");
}

void FakeAccessibilityBackend::post(std::string_view id, std::string_view notification) {
    NodeHandle source;
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        Node* n = findId(id);
        if (!n)
            return;
        source = handleOf(*n);
        pid = n->pid;
    }
    notifyUnlocked(pid, source, notification);
}

// Must be called without mutex_ held. Matching callbacks are copied under the lock and called
// after it is released, so a callback can read the tree or remove its observer without disturbing
// the loop over observers_.
void FakeAccessibilityBackend::notifyUnlocked(pid_t pid, const NodeHandle& source,
                                              std::string_view notification) {
    std::vector<NotificationCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        // Observers match by process, not by node: one registered on a button also hears about a
        // change elsewhere in the same app.
        for (const auto& [id, observer] : observers_)
            if (observer.pid == pid &&
                std::ranges::find(observer.notifications, notification) != observer.notifications.end())
                callbacks.push_back(observer.callback);
    }
    for (auto& callback : callbacks)
        callback(source, notification);
}

std::vector<PrefetchSpec> FakeAccessibilityBackend::bulkReads() const {
    std::lock_guard lock(mutex_);
    return bulkReads_;
}

std::vector<std::pair<std::string, std::string>> FakeAccessibilityBackend::performedActions() const {
    std::lock_guard lock(mutex_);
    return performed_;
}

// Gives the timeout last set for the handle's process, or 0 when none was set or the node is
// unknown. The global timeout is not used as a fallback here.
float FakeAccessibilityBackend::messagingTimeout(const NodeHandle& handle) const {
    std::lock_guard lock(mutex_);
    if (handle.isSystemWide())
        return globalTimeout_;
    const Node* n = find(handle);
    if (!n)
        return 0;
    auto it = timeouts_.find(n->pid);
    return it == timeouts_.end() ? 0 : it->second;
}

void FakeAccessibilityBackend::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

// ---- reads ----

AxResult<FakeAccessibilityBackend::Node*> FakeAccessibilityBackend::liveLocked(const NodeHandle& handle) {
    // Counted before the lookup, so reads that fail on an unknown or dead node show up in
    // liveReads too. Code that must not count as a read calls find() instead.
    ++reads_[handle];
    Node* n = find(handle);
    if (!n || n->dead)
        return std::unexpected(AxError::invalidElement);
    return n;
}

// Answers one attribute of a node already found live. The order matters: injected errors first,
// then stored attributes, then values derived from the tree, so a fixture can override even
// AXChildren or AXFrame.
AxResult<AxValue> FakeAccessibilityBackend::readLocked(Node& node, std::string_view name) {
    if (auto e = node.errors.find(name); e != node.errors.end())
        return std::unexpected(e->second);
    if (auto a = node.attributes.find(name); a != node.attributes.end()) {
        // A secure text field answers noValue even though the fixture stores a value, so its text
        // does not come out through a read.
        if (name == "AXValue") {
            auto subrole = node.attributes.find("AXSubrole");
            if (subrole != node.attributes.end() && subrole->second == AxValue("AXSecureTextField"))
                return std::unexpected(AxError::noValue);
        }
        return a->second;
    }
    if (name == "AXChildren" || name == "AXChildrenInNavigationOrder") {
        AxValue::List list;
        // The ids were checked while loading, so at() finds each one. Dead children are listed as
        // well; reading them gives invalidElement.
        for (const auto& id : node.children)
            list.push_back(handleOf(nodes_.at(id)));
        return AxValue(std::move(list));
    }
    // The same names actionNames() returns, so a bulk read that asks for this attribute agrees
    // with the separate call.
    if (name == kActionNamesAttribute)
        return actionNamesValue(node.actions);
    if (name == "AXParent") {
        if (!node.parent)
            return std::unexpected(AxError::noValue);
        return AxValue(handleOf(nodes_.at(*node.parent)));
    }
    if (node.frame) {
        if (name == "AXFrame")
            return AxValue(*node.frame);
        if (name == "AXPosition")
            return AxValue(node.frame->origin);
        if (name == "AXSize")
            return AxValue(node.frame->size);
    }
    return std::unexpected(AxError::attributeUnsupported);
}

// Returns the first root with this pid, in document order. It goes through neither liveLocked nor
// the dead flag, so no read is counted and a dead root is still handed out; reading it then fails.
AxResult<NodeHandle> FakeAccessibilityBackend::application(pid_t pid) {
    if (pid < 0)
        return std::unexpected(AxError::illegalArgument);
    std::lock_guard lock(mutex_);
    for (const auto& id : appRoots_) {
        const Node& root = nodes_.at(id);
        if (root.pid == pid)
            return handleOf(root);
    }
    return std::unexpected(AxError::invalidElement);
}

AxResult<std::vector<std::string>> FakeAccessibilityBackend::attributeNames(const NodeHandle& handle) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    // The set sorts the names and keeps one of each, so a name with both a stored value and an
    // injected error appears once.
    std::set<std::string> names;
    for (const auto& [name, value] : (*n)->attributes)
        names.insert(name);
    for (const auto& [name, error] : (*n)->errors)
        names.insert(name);
    names.insert({"AXChildren", "AXChildrenInNavigationOrder"});
    if ((*n)->parent)
        names.insert("AXParent");
    if ((*n)->frame)
        names.insert({"AXFrame", "AXPosition", "AXSize"});
    return std::vector<std::string>(names.begin(), names.end());
}

AxResult<AxValue> FakeAccessibilityBackend::attribute(const NodeHandle& handle, std::string_view name) {
    std::lock_guard lock(mutex_);
    // The system-wide handle stands for no entry in nodes_, so it is answered here before
    // liveLocked could reject it, and its read is counted by hand.
    if (handle.isSystemWide()) {
        ++reads_[handle];
        if (name == "AXRole")
            return AxValue("AXSystemWide");
        if (name == "AXFocusedUIElement" || name == "AXFocusedApplication") {
            if (!focused_)
                return std::unexpected(AxError::noValue);
            const Node& f = nodes_.at(*focused_);
            if (name == "AXFocusedUIElement")
                return AxValue(handleOf(f));
            // The focused application is the first root whose pid matches that of the focused
            // node. Parent links are not followed, as a fixture may have overridden them.
            for (const auto& id : appRoots_)
                if (nodes_.at(id).pid == f.pid)
                    return AxValue(handleOf(nodes_.at(id)));
            return std::unexpected(AxError::noValue);
        }
        return std::unexpected(AxError::attributeUnsupported);
    }
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return readLocked(**n, name);
}

std::vector<AxResult<AxValue>> FakeAccessibilityBackend::attributes(const NodeHandle& handle,
                                                                    std::span<const std::string> names) {
    std::lock_guard lock(mutex_);
    std::vector<AxResult<AxValue>> out;
    // One lookup serves the whole batch, so asking for five names counts as one read. When the
    // node is gone, the same error is repeated for each name, so that results still line up with
    // names by position.
    auto n = liveLocked(handle);
    for (const auto& name : names)
        out.push_back(n ? readLocked(**n, name) : AxResult<AxValue>(std::unexpected(n.error())));
    return out;
}

AxResult<bool> FakeAccessibilityBackend::isSettable(const NodeHandle& handle, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return (*n)->settable.count(name) > 0;
}

AxStatus FakeAccessibilityBackend::setAttribute(const NodeHandle& handle, std::string_view name,
                                                const AxValue& value) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    // Checked before the value's type: AXFocused on a node that does not list it as settable gives
    // attributeUnsupported even for a value that is not a bool.
    if (!(*n)->settable.count(name))
        return std::unexpected(AxError::attributeUnsupported);
    if (name == "AXFocused") {
        if (!value.is<bool>())
            return std::unexpected(AxError::illegalArgument);
        // Setting true moves the focus that focusedElement reports, but sends no notification,
        // unlike focus().
        if (*value.as<bool>())
            focused_ = (*n)->id;
    }
    (*n)->attributes[std::string(name)] = value;
    return {};
}

AxResult<std::vector<std::string>>
FakeAccessibilityBackend::parameterizedAttributeNames(const NodeHandle& handle) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return std::vector<std::string>{};
}

// No node here has parameterized attributes, so a live one refuses any name. The liveness check
// comes first so that a dead node gives invalidElement, as in the other reads.
AxResult<AxValue> FakeAccessibilityBackend::parameterizedAttribute(const NodeHandle& handle, std::string_view,
                                                                   const AxValue&) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return std::unexpected(AxError::parameterizedAttributeUnsupported);
}

AxResult<std::vector<std::string>> FakeAccessibilityBackend::actionNames(const NodeHandle& handle) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return (*n)->actions;
}

AxResult<std::string> FakeAccessibilityBackend::actionDescription(const NodeHandle& handle,
                                                                  std::string_view action) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    // Only actions the node lists have a description, which is the name without its leading "AX":
    // "AXPress" gives "Press".
    for (const auto& a : (*n)->actions)
        if (a == action)
            return a.substr(a.rfind("AX") == 0 ? 2 : 0);
    return std::unexpected(AxError::actionUnsupported);
}

// Records the action and then runs the handler a test may have registered. An action the node does
// not list is refused and not recorded; a listed one without a handler still succeeds.
AxStatus FakeAccessibilityBackend::performAction(const NodeHandle& handle, std::string_view action) {
    ActionHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto n = liveLocked(handle);
        if (!n)
            return std::unexpected(n.error());
        const auto& actions = (*n)->actions;
        if (std::find(actions.begin(), actions.end(), action) == actions.end())
            return std::unexpected(AxError::actionUnsupported);
        performed_.emplace_back((*n)->id, std::string(action));
        auto it = handlers_.find({(*n)->id, std::string(action)});
        // Copied so that it can run after the lock is released. The handler gets the backend and
        // typically changes it through calls that take mutex_ themselves, and it may also replace
        // its own registration.
        if (it != handlers_.end())
            handler = it->second;
    }
    if (handler)
        handler(*this);
    return {};
}

AxResult<pid_t> FakeAccessibilityBackend::pid(const NodeHandle& handle) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    return (*n)->pid;
}

// Finds the topmost node under the point within one app's tree, or nothing. The caller must hold
// mutex_.
std::optional<NodeHandle> FakeAccessibilityBackend::hitLocked(const std::string& rootId, Point p) {
    // Depth-first, later siblings first (they lie above), with a visited set: a parent cycle in the
    // fixture must not hang the hit test. Nodes without a frame are looked through.
    std::unordered_set<std::string> visited;
    // A std::function rather than auto, because the lambda has to name itself in order to recurse.
    std::function<std::optional<NodeHandle>(const std::string&, int)> hit =
        [&](const std::string& id, int depth) -> std::optional<NodeHandle> {
        if (depth > 256 || !visited.insert(id).second)
            return std::nullopt;
        const Node& n = nodes_.at(id);
        // Failing here skips the whole subtree, so a child that sticks out beyond its parent's
        // frame is not hit there, and nothing below a dead node is found.
        if (n.dead || (n.frame && !n.frame->contains(p)))
            return std::nullopt;
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            if (auto found = hit(*it, depth + 1))
                return found;
        // Reached when no child took the point, so the deepest match wins. A node without a frame
        // cannot be the answer itself.
        if (n.frame)
            return handleOf(n);
        return std::nullopt;
    };
    return hit(rootId, 0);
}

// Hit tests within the scope's process, or within all of them for the system-wide handle. Any node
// serves as scope, and only its pid matters: the search is not limited to the subtree below it.
AxResult<NodeHandle> FakeAccessibilityBackend::elementAtPosition(const NodeHandle& scope, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::unexpected(AxError::illegalArgument);
    std::lock_guard lock(mutex_);
    std::optional<pid_t> onlyPid;
    if (!scope.isSystemWide()) {
        auto n = liveLocked(scope);
        if (!n)
            return std::unexpected(n.error());
        onlyPid = (*n)->pid;
    } else {
        ++reads_[scope];
    }
    Point p{x, y};
    // A hit map in the fixture replaces the geometry altogether: when no entry matches, the answer
    // is noValue, and the frames are not tried.
    if (!hitMap_.empty()) {
        for (const auto& [rect, id] : hitMap_) {
            const Node& n = nodes_.at(id);
            if (rect.contains(p) && (!onlyPid || n.pid == *onlyPid))
                return handleOf(n);
        }
        return std::unexpected(AxError::noValue);
    }
    // Roots are tried in document order and the first hit wins, so an app listed earlier lies
    // above later ones.
    for (const auto& id : appRoots_) {
        if (onlyPid && nodes_.at(id).pid != *onlyPid)
            continue;
        if (auto hit = hitLocked(id, p))
            return *hit;
    }
    return std::unexpected(AxError::noValue);
}

AxResult<NodeHandle> FakeAccessibilityBackend::focusedElement(const NodeHandle& scope) {
    std::lock_guard lock(mutex_);
    std::optional<pid_t> onlyPid;
    if (!scope.isSystemWide()) {
        auto n = liveLocked(scope);
        if (!n)
            return std::unexpected(n.error());
        onlyPid = (*n)->pid;
    }
    if (!focused_)
        return std::unexpected(AxError::noValue);
    const Node& f = nodes_.at(*focused_);
    // The focus is one for the whole tree, so a scope in another process has none.
    if (onlyPid && f.pid != *onlyPid)
        return std::unexpected(AxError::noValue);
    return handleOf(f);
}

// Sets the global timeout, or that of the whole process the node belongs to. The value is only
// stored for messagingTimeout to return; no call here waits on it.
AxStatus FakeAccessibilityBackend::setMessagingTimeout(const NodeHandle& handle, float seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return std::unexpected(AxError::illegalArgument);
    std::lock_guard lock(mutex_);
    if (handle.isSystemWide()) {
        globalTimeout_ = seconds;
        return {};
    }
    // find() rather than liveLocked, so that setting a timeout does not count as a read.
    Node* n = find(handle);
    if (!n || n->dead)
        return std::unexpected(AxError::invalidElement);
    timeouts_[n->pid] = seconds;
    return {};
}

bool FakeAccessibilityBackend::isProcessTrusted(TrustPrompt) {
    std::lock_guard lock(mutex_);
    return trusted_;
}

AxResult<uint64_t> FakeAccessibilityBackend::addNotifications(const NodeHandle& handle,
                                                              std::span<const std::string_view> notifications,
                                                              NotificationCallback callback) {
    std::lock_guard lock(mutex_);
    auto n = liveLocked(handle);
    if (!n)
        return std::unexpected(n.error());
    // The id is what removeNotification takes. It comes from a running counter, so removing an
    // observer does not free its id for the next one.
    uint64_t id = nextObserver_++;
    observers_[id] = Observer{(*n)->pid, {notifications.begin(), notifications.end()}, std::move(callback)};
    return id;
}

void FakeAccessibilityBackend::removeNotification(uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

// Returns snapshots in preorder, each with the index of its parent's snapshot, -1 for the root. A
// parent is stored before its children are visited, so parentIndex is smaller than the node's own
// index.
AxResult<std::vector<NodeSnapshot>> FakeAccessibilityBackend::prefetchSubtree(const NodeHandle& root,
                                                                              const PrefetchSpec& spec) {
    std::lock_guard lock(mutex_);
    // Recorded before the root is checked, so bulkReads() also shows requests that failed.
    bulkReads_.push_back(spec);
    auto r = liveLocked(root);
    if (!r)
        return std::unexpected(r.error());
    --reads_[root]; // counted again below, once per visited node
    std::vector<NodeSnapshot> out;
    std::unordered_set<NodeHandle, NodeHandleHash> visited;
    struct Item {
        NodeHandle node;
        int parent;
        int depth;
    };
    // An explicit stack instead of recursion. For a root with children A and B, where A holds C,
    // it yields root, A, C, B with parent indexes -1, 0, 1, 0.
    std::vector<Item> stack{{root, -1, 0}};
    while (!stack.empty() && out.size() < spec.maxNodes) {
        Item item = stack.back();
        stack.pop_back();
        // A node reached twice, through childRefs or a cycle, is kept only where it was first
        // visited. This also makes the walk end when maxNodes is large.
        if (!visited.insert(item.node).second)
            continue;
        auto n = liveLocked(item.node);
        NodeSnapshot snap;
        snap.node = item.node;
        snap.parentIndex = item.parent;
        snap.depth = item.depth;
        // A node that died gets a snapshot too, with its error under each requested name, so one
        // dead child does not fail the bulk read.
        for (const auto& name : spec.attributes)
            snap.attributes.emplace_back(name, n ? readLocked(**n, name)
                                                 : AxResult<AxValue>(std::unexpected(n.error())));
        if (n) {
            // Read as an attribute, so a stored AXChildren value or an injected error shapes the
            // walk too. On an error the list stays empty and the walk does not go below this node.
            if (auto children = readLocked(**n, "AXChildren"))
                snap.children = children->nodes();
        }
        int index = int(out.size());
        const auto role = n ? readLocked(**n, "AXRole") : AxResult<AxValue>(std::unexpected(n.error()));
        // Points into role, which therefore has to stay a named variable. A role that cannot be
        // read or is not a string leaves this null, and the node is not treated as a leaf.
        const std::string* roleName = role ? role->as<std::string>() : nullptr;
        const bool leaf = roleName && std::ranges::find(spec.leafRoles, *roleName) != spec.leafRoles.end();
        // At maxDepth or on a leaf role the snapshot still lists its children; they are just not
        // visited. Pushing them in reverse makes the first child the next one popped.
        if (item.depth < spec.maxDepth && !leaf)
            for (auto it = snap.children.rbegin(); it != snap.children.rend(); ++it)
                stack.push_back({*it, index, item.depth + 1});
        out.push_back(std::move(snap));
    }
    return out;
}

} // namespace kv::platform

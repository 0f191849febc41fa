// Focus: the element with keyboard focus, system-wide or within one application. A page in a web
// view lives in another process, which is plugged into the view's place in its application's tree:
// focus events from it name the page's element on that process's bus, and the view itself holds the
// toolkit's focus while the page's element holds the page's.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

namespace {

// Collection.GetMatches arguments: the nodes whose states include focused, in canonical order (an
// ancestor before its descendants), no limit, the whole subtree.
GVariant* matchFocused() {
    auto none = [](const GVariantType* t) { return g_variant_new_array(t, nullptr, 0); };
    const gint32 words[2] = {gint32(1u << ATSPI_STATE_FOCUSED), 0};
    GVariant* states = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, words, 2, sizeof(gint32));
    return g_variant_new("((@aii@a{ss}i@aii@asib)uib)", states, ATSPI_Collection_MATCH_ALL,
                         none(G_VARIANT_TYPE("{ss}")), ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE_INT32),
                         ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE_STRING), ATSPI_Collection_MATCH_ALL,
                         FALSE, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), 0, TRUE);
}

} // namespace

std::string AtspiBackend::Impl::hostBusOf(const NodeHandle& node) {
    if (auto known = hostBus.find(node.bus()); known != hostBus.end())
        return known->second;
    // Up the parents to the application: a node whose parent is on another bus (and is no
    // application, whose parent is the registry's desktop) is plugged into that bus's tree.
    NodeHandle current = node;
    for (int i = 0; i < kMaxAncestors; ++i) {
        NodeData d = loadOne(current, kCore);
        if (!d.alive)
            return node.bus();
        if (d.facts.role == ATSPI_ROLE_APPLICATION) {
            hostBus[node.bus()] = current.bus();
            return current.bus();
        }
        if (d.parent.isNull())
            return node.bus(); // not plugged in (yet): nothing to remember
        current = d.parent;
    }
    return node.bus();
}

NodeHandle AtspiBackend::Impl::focusedWithin(const NodeData& d) {
    // The node's own subtree (a focused page or document holds its focused element), and what is
    // plugged in from another bus (a web view's page), which the node's subtree does not reach.
    std::vector<NodeHandle> roots;
    if (d.childCount > 0 && !d.facts.has(ATSPI_STATE_MANAGES_DESCENDANTS))
        roots.push_back(d.handle);
    if (d.children && *d.children)
        for (const auto& c : **d.children)
            if (c.bus() != d.handle.bus())
                roots.push_back(c);
    if (roots.empty())
        return d.handle;
    std::vector<Call> calls;
    for (const auto& root : roots)
        calls.push_back(
            {root.bus(), root.path(), "org.a11y.atspi.Collection", "GetMatches", matchFocused(), "(a(so))"});
    callAll(calls);
    // The last match in canonical order is the deepest: the page's element, not its document.
    for (auto c = calls.rbegin(); c != calls.rend(); ++c) {
        if (!c->result)
            continue;
        GVariantPtr list(g_variant_get_child_value(c->result->get(), 0));
        auto matches = handlesIn(list.get());
        for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
            if (*m == d.handle)
                break;
            NodeData match = loadOne(*m, kCore);
            if (match.alive && match.facts.has(ATSPI_STATE_FOCUSED))
                return match.handle;
        }
    }
    return d.handle;
}

AxResult<NodeHandle> AtspiBackend::Impl::focusedIn(const std::string& onlyBus) {
    if (!focused.isNull() && (onlyBus.empty() || focused.bus() == onlyBus || hostBusOf(focused) == onlyBus)) {
        NodeData d = loadOne(focused, kCore | kChildren);
        if (d.alive && d.facts.has(ATSPI_STATE_FOCUSED))
            return focusedWithin(d);
    }
    // Fallback: a bounded search of the applications' active windows.
    std::vector<NodeHandle> apps;
    if (onlyBus.empty()) {
        auto r = call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetChildren", nullptr, "(a(so))");
        if (!r)
            return std::unexpected(AxError::noValue);
        GVariantPtr list(g_variant_get_child_value(r->get(), 0));
        apps = handlesFrom(list.get());
    } else {
        apps.emplace_back(onlyBus, kRootPath);
    }
    std::vector<NodeData> frontier;
    for (auto& a : apps)
        frontier.push_back(NodeData{a});
    std::set<std::string> pluggedBuses;
    // The applications seen to mark what is on screen (showing) below their windows: there a node
    // without it is hidden and passed over. GTK 4 marks only its windows, so below them a visible node
    // counts as on screen.
    std::set<std::string> marksShowing;
    std::size_t visited = 0;
    for (int depth = 0; depth < 64 && !frontier.empty() && visited < 5000; ++depth) {
        load(frontier, kCore | kChildren);
        if (interrupted())
            return std::unexpected(AxError::cancelled);
        for (const auto& d : frontier)
            if (d.alive && d.facts.has(ATSPI_STATE_SHOWING) && d.facts.role != ATSPI_ROLE_APPLICATION &&
                !isWindowRole(d.facts.role))
                marksShowing.insert(d.handle.bus());
        std::vector<NodeData> next;
        for (auto& d : frontier) {
            ++visited;
            if (!d.alive)
                continue;
            if (d.facts.has(ATSPI_STATE_FOCUSED) && depth > 0) {
                focused = d.handle;
                return focusedWithin(d);
            }
            bool isApp = d.facts.role == ATSPI_ROLE_APPLICATION;
            if (isWindowRole(d.facts.role) && !d.facts.has(ATSPI_STATE_ACTIVE))
                continue;
            // A page plugged in from a web process does not keep its showing states; neither does
            // the web view that holds it.
            const bool plugged = pluggedBuses.count(d.handle.bus()) > 0;
            bool holdsPlugged = false;
            if (d.children && *d.children)
                for (const auto& c : **d.children)
                    holdsPlugged = holdsPlugged || c.bus() != d.handle.bus();
            const bool onScreen =
                d.facts.has(ATSPI_STATE_SHOWING) ||
                (!marksShowing.contains(d.handle.bus()) && d.facts.has(ATSPI_STATE_VISIBLE));
            if (!isApp && !plugged && !holdsPlugged && !onScreen && !isWindowRole(d.facts.role))
                continue;
            if (d.facts.has(ATSPI_STATE_MANAGES_DESCENDANTS))
                continue;
            if (d.children && *d.children)
                for (const auto& c : **d.children) {
                    if (!isApp && c.bus() != d.handle.bus())
                        pluggedBuses.insert(c.bus());
                    next.push_back(NodeData{c});
                }
        }
        frontier = std::move(next);
    }
    return std::unexpected(AxError::noValue);
}

} // namespace kv::platform

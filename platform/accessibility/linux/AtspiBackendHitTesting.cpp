// Screen frames and hit testing.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

// ---- frames ----

AxResult<Rect> AtspiBackend::Impl::screenFrame(const NodeData& d) {
    if (!d.extents)
        return std::unexpected(AxError::noValue);
    if (!*d.extents)
        return std::unexpected(d.extents->error() == AxError::attributeUnsupported
                                   ? AxError::attributeUnsupported
                                   : d.extents->error());
    Rect r = **d.extents;
    if (!windowRelative(d.handle.bus()))
        return r;
    auto origin = toplevelOrigin(d);
    if (!origin)
        return std::unexpected(AxError::cannotComplete);
    return r.offsetBy(origin->x, origin->y);
}

std::optional<Point> AtspiBackend::Impl::toplevelOrigin(const NodeData& d) {
    if (!x11 || !x11->connected())
        return std::nullopt;
    auto p = pids.find(d.handle.bus());
    if (p == pids.end())
        return std::nullopt;
    std::string title = isWindowRole(d.facts.role) ? d.facts.name
                        : !d.windowTitle.empty()   ? d.windowTitle
                                                   : toplevelName(d);
    auto key = std::make_pair(p->second, title);
    if (auto memo = originMemo.find(key); memoOrigins && memo != originMemo.end())
        return memo->second;
    std::optional<Point> origin = windowOrigin(p->second, title);
    if (memoOrigins)
        originMemo[key] = origin;
    return origin;
}

std::optional<Point> AtspiBackend::Impl::windowOrigin(pid_t pid, const std::string& title) {
    for (unsigned long moved : x11->movedWindows())
        std::erase_if(knownOrigins, [&](const auto& entry) { return entry.second.window == moved; });
    const auto key = std::make_pair(pid, title);
    if (auto known = knownOrigins.find(key); known != knownOrigins.end())
        return known->second.origin;
    auto top = x11->find(pid, title);
    if (!top)
        return std::nullopt;
    // Read again once the watch is on, so that a move in between is not missed.
    auto origin = x11->watch(top->window);
    if (origin)
        knownOrigins[key] = {top->window, *origin};
    return origin;
}

std::string AtspiBackend::Impl::toplevelName(const NodeData& d) {
    // The window that holds a node stays the same for the node's life: the walk up is made once per
    // node, and only the window's name is read again (titles change).
    NodeHandle window;
    if (auto known = windowOfNode.find(d.handle); known != windowOfNode.end()) {
        window = known->second;
    } else {
        std::vector<NodeHandle> passed{d.handle};
        NodeHandle current = d.parent;
        for (int i = 0; i < kMaxAncestors && !current.isNull() && window.isNull(); ++i) {
            if (auto above = windowOfNode.find(current); above != windowOfNode.end()) {
                window = above->second;
                break;
            }
            NodeData up = loadOne(current, kCore);
            if (!up.alive)
                return "";
            if (isWindowRole(up.facts.role)) {
                window = current;
                break;
            }
            passed.push_back(current);
            current = up.parent;
        }
        if (window.isNull())
            return "";
        if (windowOfNode.size() > kMaxKnownWindowsOfNodes)
            windowOfNode.clear();
        for (const auto& node : passed)
            windowOfNode[node] = window;
    }
    NodeData top = loadOne(window, kCore);
    if (!top.alive) {
        windowOfNode.erase(d.handle);
        return "";
    }
    return top.facts.name;
}

// ---- hit testing ----

namespace {

bool isPopupWindow(AtspiRole role) {
    return role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU;
}

// How far below a window its menu bar may lie, how deep menus open into submenus, and how many nodes
// the search reads at most.
constexpr int kMenuBarDepth = 4;
constexpr int kSubmenuDepth = 4;
constexpr int kMenuSearchNodes = 400;
// A node with more children is a list or a table, which holds no menu bar.
constexpr int kMenuBarSiblings = 64;

std::vector<NodeData> nodesOf(const std::vector<NodeHandle>& handles) {
    std::vector<NodeData> nodes;
    nodes.reserve(handles.size());
    for (const auto& h : handles)
        nodes.push_back(NodeData{h});
    return nodes;
}

bool isMenuEntry(AtspiRole role) {
    return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// Where a menu's items hang. GTK: a menu (a title of the bar, or an item that opens a submenu) holds
// its items. Qt: an item holds the pop-up menu it opens, which holds the items; a closed pop-up is not
// showing, and nothing below it is read.
bool holdsMenu(const NodeData& n) {
    return n.facts.role == ATSPI_ROLE_MENU || n.facts.role == ATSPI_ROLE_POPUP_MENU ||
           (n.facts.role == ATSPI_ROLE_MENU_ITEM && n.childCount > 0);
}

} // namespace

std::optional<NodeHandle> AtspiBackend::Impl::openMenuItemAt(const NodeHandle& window, Point p) {
    int budget = kMenuSearchNodes;
    std::vector<NodeHandle> menus; // the nodes to look into: the bars' entries, then the open menus
    std::vector<NodeData> level = nodesOf({window});
    // The first level that holds a menu bar ends the search for bars: what lies deeper (a table's
    // cells, a tab bar's tabs) holds none, and reading it costs more than the menus themselves.
    for (int depth = 0; depth < kMenuBarDepth && !level.empty() && menus.empty(); ++depth) {
        load(level, kCore | kChildren);
        std::vector<NodeHandle> next;
        for (const auto& n : level) {
            if (!n.alive || !n.children || !*n.children || n.childCount > kMenuBarSiblings)
                continue;
            auto& into = n.facts.role == ATSPI_ROLE_MENU_BAR ? menus : next;
            for (const auto& c : **n.children)
                if (budget-- > 0)
                    into.push_back(c);
        }
        level = nodesOf(next);
    }
    // A submenu lies above the menu that opened it: the deepest item under the point wins. Qt's
    // menus take two levels each (the item, then its pop-up).
    std::optional<NodeHandle> found;
    for (int depth = 0; depth < 2 * kSubmenuDepth && !menus.empty(); ++depth) {
        auto open = nodesOf(menus);
        load(open, kCore | kChildren);
        std::vector<NodeHandle> children;
        for (const auto& m : open)
            if (m.alive && holdsMenu(m) && m.children && *m.children)
                for (const auto& c : **m.children)
                    if (budget-- > 0)
                        children.push_back(c);
        auto items = nodesOf(children);
        load(items, kCore | kExtents);
        menus.clear();
        for (auto& item : items) {
            if (!item.alive || !item.facts.has(ATSPI_STATE_SHOWING))
                continue;
            if (auto frame = screenFrame(item); isMenuEntry(item.facts.role) && frame && frame->contains(p))
                found = item.handle;
            if (holdsMenu(item))
                menus.push_back(item.handle);
        }
    }
    return found;
}

AxResult<NodeHandle> AtspiBackend::Impl::hitInApplication(const std::string& appBus, Point p,
                                                          const std::string& windowTitle, PopupAbove popup) {
    // The path the last hit test took from the window it chose is asked along with the windows: the
    // same window under the point again (the usual case) costs no round of its own. Paths through
    // window-relative nodes wait for their window's origin.
    const NodeHandle root(appBus, kRootPath);
    HitDescent::AskedAhead ahead;
    NodeHandle lastWindow;
    if (auto kept = keptWindows.find(root); kept != keptWindows.end()) {
        lastWindow = kept->second.hitWindow;
        const auto& path = hitDescent.keptPath(lastWindow);
        if (path.size() > 1 && std::none_of(path.begin(), path.end(),
                                            [&](const NodeHandle& n) { return windowRelative(n.bus()); }))
            ahead.path = path;
    }
    std::vector<Call> pathCalls;
    pushChildrenAtPoint(pathCalls, ahead.path, p, Point{0, 0});
    WindowLookup found = lookUpWindows(root, kCore | kExtents, std::move(pathCalls));
    ahead.answers = answersAtPoint(found.alongside);
    const NodeData& app = found.app;
    if (!app.alive)
        return std::unexpected(app.alive.error());
    if (!app.children || !*app.children)
        return std::unexpected(AxError::noValue);
    std::vector<NodeData>& windows = found.windows;
    const auto descendFrom = [&](const NodeData& w) {
        if (auto kept = keptWindows.find(root); kept != keptWindows.end())
            kept->second.hitWindow = w.handle;
        return descend(w, p, w.handle == lastWindow ? std::move(ahead) : HitDescent::AskedAhead{});
    };
    const NodeData* chosen = nullptr;
    // An open pop-up of the application (a drop-down list, a menu) lies above all of its other
    // windows, and the window manager's stacking order does not list it.
    for (auto& w : windows) {
        if (!w.alive || !w.facts.has(ATSPI_STATE_SHOWING) || !isPopupWindow(w.facts.role))
            continue;
        if (auto frame = screenFrame(w); frame && frame->contains(p))
            return descendFrom(w);
    }
    if (popup == PopupAbove::yes)
        for (auto& w : windows)
            if (w.alive && w.facts.has(ATSPI_STATE_SHOWING))
                if (auto item = openMenuItemAt(w.handle, p))
                    return *item;
    for (auto& w : windows) {
        if (!w.alive || !w.facts.has(ATSPI_STATE_SHOWING))
            continue;
        if (!windowTitle.empty() && w.facts.name != windowTitle)
            continue;
        auto frame = screenFrame(w);
        if (frame && frame->contains(p)) {
            chosen = &w;
            break;
        }
    }
    if (!chosen)
        return std::unexpected(AxError::noValue);
    return descendFrom(*chosen);
}

AxResult<NodeHandle> AtspiBackend::Impl::descend(const NodeData& window, Point p,
                                                 HitDescent::AskedAhead ahead) {
    Point origin{0, 0};
    if (windowRelative(window.handle.bus())) {
        auto o = toplevelOrigin(window);
        if (!o)
            return std::unexpected(AxError::cannotComplete);
        origin = *o;
    }
    const auto path = hitDescent.descend(
        window.handle,
        [&](const std::vector<NodeHandle>& nodes) { return childrenAtPoint(nodes, p, origin); },
        [&](const NodeHandle& node, bool answered) {
            return childHolding(node, p, answered ? Holders::otherBus : Holders::anyBus);
        },
        kMaxAncestors, std::move(ahead));
    return path.back();
}

std::vector<AxResult<std::optional<NodeHandle>>>
AtspiBackend::Impl::childrenAtPoint(const std::vector<NodeHandle>& nodes, Point p, Point origin) {
    std::vector<Call> calls;
    pushChildrenAtPoint(calls, nodes, p, origin);
    callAll(calls);
    return answersAtPoint(calls);
}

void AtspiBackend::Impl::pushChildrenAtPoint(std::vector<Call>& calls, const std::vector<NodeHandle>& nodes,
                                             Point p, Point origin) {
    calls.reserve(calls.size() + nodes.size());
    for (const auto& node : nodes) {
        const bool relative = windowRelative(node.bus());
        const Point q = relative ? Point{p.x - origin.x, p.y - origin.y} : p;
        // The pixel a press aimed at the point lands on: pointer moves round to whole pixels.
        calls.push_back({node.bus(), node.path(), "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                         g_variant_new("(iiu)", int(std::lround(q.x)), int(std::lround(q.y)),
                                       relative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                         "((so))"});
    }
}

std::vector<HitDescent::Answer> AtspiBackend::Impl::answersAtPoint(std::vector<Call>& calls) {
    std::vector<HitDescent::Answer> answers;
    answers.reserve(calls.size());
    for (auto& c : calls) {
        if (!c.result) {
            answers.push_back(std::unexpected(c.result.error()));
            continue;
        }
        const char* b = nullptr;
        const char* path = nullptr;
        g_variant_get(c.result->get(), "((&s&o))", &b, &path);
        if (std::strcmp(path, kNullPath) == 0)
            answers.push_back(std::nullopt);
        else
            answers.push_back(NodeHandle(b, path));
    }
    return answers;
}

std::optional<NodeHandle> AtspiBackend::Impl::childHolding(const NodeHandle& node, Point p, Holders holders) {
    // A node that holds another program's tree (a web view, whose page its web process serves)
    // names no child at a point: the toolkit cannot hit test a tree it does not have. The child
    // root on the other bus is taken when its frame holds the point, and the other program goes on
    // from there. A scrolled page reports the frames of its root and of its scroll area moved with
    // its content: such a node names no child at a point in view that its frame no longer holds, and
    // is passed through as one that cannot hit test; an only child is taken whatever its frame.
    // Nodes of many children are left alone: they answered for themselves.
    // The facts and the child list in one round (a leaf, where most descents end, stops there), the
    // frame in the next, with the children a socket only names by index.
    NodeData d{node};
    const std::vector<NodeData*> one{&d};
    loadApplications(one);
    roundOne(one, kCore | kChildren, Core::read);
    if (!d.alive || d.childCount <= 0 || d.childCount > kMaxEmbeddingChildren)
        return std::nullopt;
    dependentRounds(one, kChildren | (holders == Holders::otherBus ? kExtents : 0u));
    if (auto frame = screenFrame(d); holders == Holders::otherBus && frame && !frame->contains(p))
        holders = Holders::anyBus;
    if (!d.children || !*d.children)
        return std::nullopt;
    std::vector<NodeData> children;
    for (const auto& c : **d.children)
        if (holders == Holders::anyBus || c.bus() != node.bus())
            children.push_back(NodeData{c});
    if (children.size() == 1)
        return children.front().handle;
    load(children, kCore | kExtents);
    for (auto& c : children)
        if (auto frame = screenFrame(c); frame && frame->contains(p))
            return c.handle;
    return std::nullopt;
}

std::optional<NodeHandle> AtspiBackend::Impl::knownApplicationOf(pid_t pid) const {
    if (auto known = applications.find(pid); known != applications.end())
        return NodeHandle(known->second, kRootPath);
    for (const auto& [b, p] : pids)
        if (p == pid)
            return NodeHandle(b, kRootPath);
    return std::nullopt;
}

AxResult<NodeHandle> AtspiBackend::Impl::applicationOf(pid_t pid) {
    // While the connection hears buses leave, a bus still known is there without a read.
    if (watchingTrees) {
        mirror.applyRecorded(TreeMirror::Clock::now());
        if (auto departed = mirror.takeDeparted()) {
            for (const auto& b : *departed) {
                pids.erase(b);
                toolkits.erase(b);
                std::erase_if(applications, [&](const auto& entry) { return entry.second == b; });
            }
        } else {
            pids.clear();
            toolkits.clear();
            applications.clear();
        }
    }
    if (auto known = applications.find(pid); known != applications.end()) {
        const NodeHandle root(known->second, kRootPath);
        if (watchingTrees || loadOne(root, kCore).alive)
            return root;
        applications.erase(known);
    }
    // Every bus the connection has read from is in pids, the registry's entries and others (a
    // process's second connection, which may serve nothing): the process's entries are taken from
    // the registry itself.
    auto r = call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!r)
        return std::unexpected(r.error());
    GVariantPtr list(g_variant_get_child_value(r->get(), 0));
    std::vector<NodeData> apps;
    for (const auto& h : handlesFrom(list.get()))
        apps.push_back(NodeData{h});
    std::vector<NodeData*> ptrs;
    for (auto& a : apps)
        ptrs.push_back(&a);
    loadApplications(ptrs);
    std::vector<NodeHandle> entries;
    for (auto& a : apps)
        if (auto it = pids.find(a.handle.bus()); it != pids.end() && it->second == pid)
            entries.push_back(NodeHandle(a.handle.bus(), kRootPath));
    return chooseApplication(pid, entries);
}

AxResult<NodeHandle> AtspiBackend::Impl::chooseApplication(pid_t pid,
                                                           const std::vector<NodeHandle>& entries) {
    if (entries.empty())
        return std::unexpected(AxError::invalidElement);
    std::vector<NodeData> roots;
    for (const auto& e : entries)
        roots.push_back(NodeData{e});
    std::vector<NodeData*> ptrs;
    for (auto& d : roots)
        ptrs.push_back(&d);
    roundOne(ptrs, kCore, Core::read);
    if (interrupted())
        return std::unexpected(AxError::cancelled);
    auto serves = [](const NodeData& d) { return d.alive && d.facts.role == ATSPI_ROLE_APPLICATION; };
    auto chosen = std::find_if(roots.begin(), roots.end(),
                               [&](const NodeData& d) { return serves(d) && d.childCount > 0; });
    if (chosen == roots.end())
        chosen = std::find_if(roots.begin(), roots.end(), serves);
    if (chosen == roots.end())
        return entries.front(); // none answers yet: the next look asks the registry again
    applications[pid] = chosen->handle.bus();
    return chosen->handle;
}

} // namespace kv::platform

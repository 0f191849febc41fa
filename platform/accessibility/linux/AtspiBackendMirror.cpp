// The mirror of applications' trees: listening for their changes, and reading subtrees from it.

#include "platform/accessibility/linux/AtspiBackendImpl.h"
#include "platform/accessibility/linux/MenuMembership.h"

namespace kv::platform {

namespace {

constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kCacheInterface = "org.a11y.atspi.Cache";

// The event families applications send only while someone asked for them.
constexpr const char* kTreeEvents[] = {"object:children-changed", "object:property-change",
                                       "object:state-changed", "object:text-changed"};

// What the connection listens for: the families above, the caches' additions and removals, and
// applications leaving the bus.
constexpr const char* kTreeMatches[] = {
    "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='TextChanged'",
    "type='signal',interface='org.a11y.atspi.Cache'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
};

// The properties whose change alters a node's facts.
bool changesFacts(std::string_view property) {
    return property == "accessible-name" || property == "accessible-description" ||
           property == "accessible-role" || property == "accessible-parent";
}

// A Cache.AddAccessible item ((so)(so)(so)iiassusau), for a node of application sender.
std::optional<TreeChange> addedItem(const char* sender, GVariant* body) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(((so)(so)(so)iiassusau))")))
        return std::nullopt;
    GVariantPtr item(g_variant_get_child_value(body, 0));
    const char *bus = nullptr, *path = nullptr, *appBus = nullptr, *appPath = nullptr;
    const char *parentBus = nullptr, *parentPath = nullptr, *name = nullptr, *description = nullptr;
    gint32 index = -1, childCount = -1;
    guint32 role = 0;
    GVariant* rawInterfaces = nullptr;
    GVariant* rawStates = nullptr;
    g_variant_get(item.get(), "((&s&o)(&s&o)(&s&o)ii@as&su&s@au)", &bus, &path, &appBus, &appPath, &parentBus,
                  &parentPath, &index, &childCount, &rawInterfaces, &name, &role, &description, &rawStates);
    GVariantPtr interfaces = adoptGVariant(rawInterfaces), states = adoptGVariant(rawStates);
    MirroredNode m;
    if (std::strcmp(parentPath, kNullPath) != 0)
        m.parent = NodeHandle(std::strcmp(parentBus, bus) == 0 ? sender : parentBus, parentPath);
    m.index = index;
    m.childCount = childCount;
    m.facts.role = AtspiRole(role);
    m.facts.states = stateBits(states.get());
    m.facts.interfaces = interfaceBits(interfaces.get());
    m.facts.name = name;
    m.facts.description = description;
    if (m.facts.has(ATSPI_STATE_DEFUNCT))
        return TreeChange{TreeChange::Kind::removed, NodeHandle(sender, path), std::nullopt};
    return TreeChange{TreeChange::Kind::added, NodeHandle(sender, path), std::move(m)};
}

// The change an Event.Object signal reports, when it touches what the mirror holds.
std::optional<TreeChange> objectEvent(const char* sender, const char* path, std::string_view member,
                                      GVariant* body) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(siiva{sv})")))
        return std::nullopt;
    const char* kind = nullptr;
    gint32 detail1 = 0;
    g_variant_get_child(body, 0, "&s", &kind);
    g_variant_get_child(body, 1, "i", &detail1);
    const NodeHandle node(sender, path);
    if (member == "ChildrenChanged")
        return TreeChange{TreeChange::Kind::childrenChanged, node, std::nullopt};
    if (member == "PropertyChange" && changesFacts(kind))
        return TreeChange{TreeChange::Kind::factsChanged, node, std::nullopt};
    if (member == "StateChanged") {
        if (std::string_view(kind) == "defunct" && detail1)
            return TreeChange{TreeChange::Kind::removed, node, std::nullopt};
        return TreeChange{TreeChange::Kind::factsChanged, node, std::nullopt};
    }
    if (member == "TextChanged")
        return TreeChange{TreeChange::Kind::factsChanged, node, std::nullopt};
    return std::nullopt;
}

} // namespace

void AtspiBackend::Impl::watchTrees() {
    // Listen first, then ask: nothing sent after the request goes unheard.
    treeFilterId = g_dbus_connection_add_filter(bus.get(), &Impl::treeFilter, this, nullptr);
    std::vector<Call> calls;
    for (const char* rule : kTreeMatches)
        calls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                         g_variant_new("(s)", rule), nullptr});
    for (const char* event : kTreeEvents)
        calls.push_back(
            {kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
             g_variant_new("(s@ass)", event, g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), ""),
             nullptr});
    callAll(calls);
    watchingTrees =
        std::all_of(calls.begin(), calls.end(), [](const Call& c) { return c.result.has_value(); });
    if (!watchingTrees)
        std::fprintf(stderr, "AtspiBackend: applications' tree changes cannot be followed; no tree mirror\n");
}

void AtspiBackend::Impl::stopWatchingTrees() {
    if (treeFilterId && bus)
        g_dbus_connection_remove_filter(bus.get(), treeFilterId);
    treeFilterId = 0;
    watchingTrees = false;
    mirror.forgetAll();
}

GDBusMessage* AtspiBackend::Impl::treeFilter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                             gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
        return message;
    auto* self = static_cast<Impl*>(data);
    const char* iface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* sender = g_dbus_message_get_sender(message);
    const char* path = g_dbus_message_get_path(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!iface || !member || !sender || !path || !body)
        return message;
    const bool tree = std::strcmp(iface, kEventObject) == 0 || std::strcmp(iface, kCacheInterface) == 0;
    if (std::strcmp(member, "NameOwnerChanged") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        g_variant_get(body, "(&s&s&s)", &name, &oldOwner, &newOwner);
        if (name[0] == ':' && newOwner[0] == '\0')
            self->mirror.record({TreeChange::Kind::applicationGone, NodeHandle(name, "/"), std::nullopt});
        return message;
    }
    if (!tree)
        return message;
    if (self->treeEvents == TreeEvents::drop) {
        g_object_unref(message);
        return nullptr;
    }
    std::optional<TreeChange> change;
    if (std::strcmp(member, "AddAccessible") == 0)
        change = addedItem(sender, body);
    else if (std::strcmp(member, "RemoveAccessible") == 0 &&
             g_variant_is_of_type(body, G_VARIANT_TYPE("((so))"))) {
        const char *nodeBus = nullptr, *nodePath = nullptr;
        g_variant_get(body, "((&s&o))", &nodeBus, &nodePath);
        change = TreeChange{TreeChange::Kind::removed, NodeHandle(sender, nodePath), std::nullopt};
    } else if (std::strcmp(iface, kEventObject) == 0) {
        change = objectEvent(sender, path, member, body);
    }
    if (change)
        self->mirror.record(std::move(*change));
    // Object events go on to the event subscriptions (focus, values, names); the cache's own signals
    // are read here only.
    if (std::strcmp(iface, kEventObject) == 0)
        return message;
    g_object_unref(message);
    return nullptr;
}

void AtspiBackend::Impl::fillMirror(const std::string& bus,
                                    const std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items,
                                    TreeMirror::Clock::time_point readAt) {
    if (!watchingTrees)
        return;
    TreeMirror::Nodes nodes;
    for (const auto& [handle, item] : items) {
        if (handle.bus() != bus || item.facts.has(ATSPI_STATE_DEFUNCT))
            continue;
        MirroredNode m;
        m.parent = item.parent;
        m.index = item.index;
        m.childCount = item.childCount;
        m.facts = item.facts;
        nodes.emplace(handle, std::move(m));
    }
    mirror.fill(bus, std::move(nodes), readAt);
}

std::vector<std::optional<Point>>
AtspiBackend::Impl::windowShifts(const std::vector<const NodeData*>& roots) {
    std::vector<std::optional<Point>> out(roots.size());
    std::vector<Call> calls;
    std::vector<std::size_t> asked; // per pair of calls, its root
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const NodeData& root = *roots[i];
        if (!(root.facts.interfaces & kAtspiComponent) || windowRelative(root.handle.bus()))
            continue;
        asked.push_back(i);
        for (auto type : {ATSPI_COORD_TYPE_SCREEN, ATSPI_COORD_TYPE_WINDOW})
            calls.push_back({root.handle.bus(), root.handle.path(), "org.a11y.atspi.Component", "GetExtents",
                             g_variant_new("(u)", type), "((iiii))"});
    }
    callAll(calls);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const auto& screen = calls[2 * k].result;
        const auto& window = calls[2 * k + 1].result;
        if (!screen || !window)
            continue;
        gint32 sx = 0, sy = 0, wx = 0, wy = 0, w = 0, h = 0;
        g_variant_get(screen->get(), "((iiii))", &sx, &sy, &w, &h);
        g_variant_get(window->get(), "((iiii))", &wx, &wy, &w, &h);
        // A toolkit gives G_MININT for a place it does not know (a widget that has left its window):
        // no shift can be had from it, and the difference would overflow.
        if (sx == G_MININT || sy == G_MININT || wx == G_MININT || wy == G_MININT)
            continue;
        out[asked[k]] = Point{double(sx) - double(wx), double(sy) - double(wy)};
    }
    return out;
}

AtspiBackend::Impl::MirrorFacts AtspiBackend::Impl::factsFromMirror(NodeData& d) const {
    // How long a query keeps reading its candidates after its bulk read: within it, what the bulk read
    // took from the mirror stays good for them even when the mirror's trust runs out meanwhile, and
    // names the bulk read itself read are not read again. The next bulk read starts a new query, so a
    // change without an event is not carried into it.
    constexpr auto kQueryLength = std::chrono::seconds(5);
    if (!watchingTrees || d.handle.isTextRun())
        return MirrorFacts::none;
    const auto now = TreeMirror::Clock::now();
    const bool inQuery = now - prefetchStartedAt <= kQueryLength;
    const MirroredNode* m = mirror.find(d.handle);
    if (!m || m->stale || m->facts.has(ATSPI_STATE_DEFUNCT) ||
        !(mirror.trusted(d.handle.bus(), now) ||
          (inQuery && mirror.trusted(d.handle.bus(), prefetchStartedAt))))
        return MirrorFacts::none;
    takeMirrored(d, *m);
    const auto filled = mirror.filledAt(d.handle.bus());
    return inQuery && filled && *filled >= prefetchStartedAt ? MirrorFacts::fresh : MirrorFacts::namesToRead;
}

bool AtspiBackend::Impl::isTreeFact(std::string_view name) {
    return name == "AXParent" || name == "AXRole" || name == "AXSubrole" || name == "AXRoleDescription";
}

bool AtspiBackend::Impl::treeFactsFromMirror(NodeData& d, std::span<const std::string> names) {
    if (!watchingTrees || d.handle.isTextRun() || names.empty() ||
        !std::all_of(names.begin(), names.end(), [](const std::string& n) { return isTreeFact(n); }))
        return false;
    const auto now = TreeMirror::Clock::now();
    mirror.applyRecorded(now);
    const MirroredNode* m = mirror.find(d.handle);
    if (!m || m->stale || m->facts.has(ATSPI_STATE_DEFUNCT) || !mirror.trusted(d.handle.bus(), now))
        return false;
    const bool roleAsked =
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n != "AXParent"; });
    if (roleAsked && !axRoleIsLifelong(m->facts.role))
        return false;
    takeMirrored(d, *m);
    return true;
}

bool AtspiBackend::Impl::interfacesFromMirror(NodeData& d) const {
    // A node's interfaces are fixed for its life, and a read that needs nothing else of its facts
    // answers whether the node is still alive itself.
    if (!watchingTrees || d.handle.isTextRun())
        return false;
    const MirroredNode* m = mirror.find(d.handle);
    if (!m || m->facts.has(ATSPI_STATE_DEFUNCT))
        return false;
    takeMirrored(d, *m);
    return true;
}

void AtspiBackend::Impl::takeMirrored(NodeData& d, const MirroredNode& m) const {
    d.facts = m.facts;
    if (auto tk = toolkits.find(d.handle.bus()); tk != toolkits.end())
        d.facts.toolkit = tk->second.first;
    if (m.actions) {
        d.facts.atspiActions = *m.actions;
        d.actionsKnown = true;
    }
    d.parent = m.parent;
    d.childCount = m.childCount;
    presentRole(d);
    if (m.children)
        d.children = *m.children;
    d.mapped = mapAtspiNode(d.facts);
}

bool AtspiBackend::Impl::refreshFromLive(const TreeMirror::Walk& walk) {
    // Changed or missing nodes are read whole; known nodes without a child list only list their
    // children; both in one round.
    std::vector<NodeData> fresh(walk.toRead.size() + walk.childrenToRead.size());
    std::vector<NodeData*> whole, listOnly;
    for (std::size_t i = 0; i < walk.toRead.size(); ++i) {
        fresh[i].handle = walk.toRead[i];
        whole.push_back(&fresh[i]);
    }
    for (std::size_t i = 0; i < walk.childrenToRead.size(); ++i) {
        NodeData& d = fresh[walk.toRead.size() + i];
        d.handle = walk.childrenToRead[i];
        if (const MirroredNode* m = mirror.find(d.handle)) {
            d.facts = m->facts;
            d.parent = m->parent;
            d.childCount = m->childCount;
        }
        listOnly.push_back(&d);
    }
    if (!whole.empty())
        load(whole, kCore | kChildren);
    if (!listOnly.empty())
        roundOne(listOnly, kChildren, Core::known);
    if (interrupted())
        return false;
    const auto now = TreeMirror::Clock::now();
    for (auto& d : fresh) {
        if (!d.alive) {
            mirror.apply({TreeChange::Kind::removed, d.handle, std::nullopt}, now);
            continue;
        }
        MirroredNode m;
        m.parent = d.parent;
        m.childCount = d.childCount;
        m.facts = d.facts;
        if (d.children && *d.children)
            m.children = std::move(**d.children);
        else
            m.children.emplace(); // unreadable: no children, as the walk would have it
        mirror.update(d.handle, std::move(m));
    }
    return true;
}

bool AtspiBackend::Impl::settleWalks(std::vector<MirrorServed>& served, std::vector<const NodeData*>& left) {
    constexpr int kMaxRefreshRounds = 16;
    // What the mirror lacks under every root is read live together, a round per level it lacks.
    for (int round = 0;; ++round) {
        TreeMirror::Walk missing;
        std::erase_if(served, [&](const MirrorServed& s) {
            const bool tooMuch =
                round == kMaxRefreshRounds && (!s.walk.toRead.empty() || !s.walk.childrenToRead.empty());
            // Much changed (or the mirror never held this part): a bulk read costs less.
            if (tooMuch || s.walk.toRead.size() > std::max<std::size_t>(64, s.walk.members.size() / 4)) {
                left.push_back(s.root);
                return true;
            }
            missing.toRead.insert(missing.toRead.end(), s.walk.toRead.begin(), s.walk.toRead.end());
            missing.childrenToRead.insert(missing.childrenToRead.end(), s.walk.childrenToRead.begin(),
                                          s.walk.childrenToRead.end());
            return false;
        });
        if (missing.toRead.empty() && missing.childrenToRead.empty())
            return true;
        if (!refreshFromLive(missing))
            return false;
        for (auto& s : served)
            if (!s.walk.toRead.empty() || !s.walk.childrenToRead.empty())
                s.walk = mirror.walk(s.root->handle, kMirrorWalkLimit);
    }
}

void AtspiBackend::Impl::keepLiveRoot(const NodeData& root) {
    MirroredNode fresh;
    fresh.parent = root.parent;
    fresh.childCount = root.childCount;
    fresh.facts = root.facts;
    if (root.children && *root.children)
        fresh.children = **root.children;
    mirror.update(root.handle, std::move(fresh));
}

std::vector<const NodeData*>
AtspiBackend::Impl::loadFromMirror(const std::vector<const NodeData*>& roots, uint32_t needs,
                                   std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out) {
    // A cache that shows a change no event announced makes the walk grow; each growth costs a pass.
    constexpr int kMaxPasses = 4;
    std::vector<MirrorServed> served;
    std::vector<const NodeData*> left;
    for (const NodeData* root : roots) {
        keepLiveRoot(*root);
        served.push_back({root, mirror.walk(root->handle, kMirrorWalkLimit), std::nullopt});
    }
    if (!settleWalks(served, left))
        return roots;

    if (needs & kExtents) {
        std::vector<const NodeData*> shifted;
        for (const auto& s : served)
            shifted.push_back(s.root);
        auto shifts = windowShifts(shifted);
        for (std::size_t i = 0; i < served.size(); ++i)
            served[i].shift = shifts[i];
    }
    std::unordered_set<NodeHandle, NodeHandleHash> taken;
    std::vector<MirrorRead> read; // the members' own reads; their facts and children come last
    for (int pass = 0;; ++pass) {
        if (!readMirrorPass(served, needs, taken, out, read))
            return roots;
        // Roots whose application's cache did not answer: their names may be out of date.
        std::erase_if(served, [&](const MirrorServed& s) {
            const bool unread = prefetchReadsNames && !mirrorFactsRead[s.root->handle.bus()];
            if (unread)
                left.push_back(s.root);
            return unread;
        });
        bool grown = false;
        for (auto& s : served) {
            s.walk = mirror.walk(s.root->handle, kMirrorWalkLimit);
            grown = grown || !s.walk.toRead.empty() || !s.walk.childrenToRead.empty() ||
                    std::any_of(s.walk.members.begin(), s.walk.members.end(),
                                [&](const NodeHandle& m) { return !taken.count(m) && !out.count(m); });
        }
        if (!grown)
            break;
        if (pass + 1 == kMaxPasses) {
            for (const auto& s : served)
                left.push_back(s.root);
            break;
        }
        if (!settleWalks(served, left))
            return roots;
    }
    // The facts and children as the mirror holds them now, after every pass's changes.
    // Subtrees left for a bulk read are read there whole.
    std::vector<NodeData*> fresh;
    for (auto& [root, d] : read) {
        const MirroredNode* m = mirror.find(d.handle);
        if (!m || m->facts.has(ATSPI_STATE_DEFUNCT) ||
            std::find(left.begin(), left.end(), root) != left.end())
            continue;
        takeMirrored(d, *m);
        if (d.runSource && !holdsTextRuns(d.facts, d.mapped))
            d.runSource.reset();
        auto [slot, added] = out.emplace(d.handle, std::move(d));
        fresh.push_back(&slot->second);
    }
    dependentRounds(fresh, needs);
    return left;
}

bool AtspiBackend::Impl::readMirrorPass(const std::vector<MirrorServed>& served, uint32_t needs,
                                        std::unordered_set<NodeHandle, NodeHandleHash>& taken,
                                        const std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out,
                                        std::vector<MirrorRead>& read) {
    // One batch: each application's cache (once per prefetch that asks for names: they change without
    // an event), and the members' own reads, so that the application answers both in one go.
    std::vector<Call> calls;
    std::unordered_map<NodeHandle, CacheItem, NodeHandleHash> items;
    std::vector<std::pair<std::string, std::size_t>> itemCalls; // bus, its GetItems call
    for (const auto& s : served) {
        const std::string& bus = s.root->handle.bus();
        if (!prefetchReadsNames || mirrorFactsRead.count(bus) ||
            std::any_of(itemCalls.begin(), itemCalls.end(), [&](const auto& c) { return c.first == bus; }))
            continue;
        itemCalls.emplace_back(bus, calls.size());
        calls.push_back(cacheItemsCall(bus, items));
    }
    struct Member {
        const NodeHandle* node;
        const MirrorServed* subtree;
        std::size_t first;
        uint32_t needs; // its own: object attributes only where its facts say they can matter
        std::optional<std::size_t> runText; // its text, asked with its application's cache
        std::optional<Point> shift;         // the subtree's, unless the node lies in a menu's pop-up
    };
    std::vector<Member> members;
    MenuMembership menus([&](const NodeHandle& n) -> std::optional<MenuMembership::Known> {
        const MirroredNode* known = mirror.find(n);
        if (!known)
            return std::nullopt;
        return MenuMembership::Known{known->parent, known->facts.role};
    });
    for (const auto& s : served)
        for (const auto& m : s.walk.members) {
            if (out.count(m) || !taken.insert(m).second)
                continue;
            const MirroredNode* known = mirror.find(m);
            const uint32_t own = nodeNeeds(needs, known ? &known->facts : nullptr);
            const auto shift = s.shift && !menus.insideMenu(m) ? s.shift : std::nullopt;
            members.push_back({&m, &s, calls.size(), own, std::nullopt, shift});
            pushExtras(calls, m, own, windowRelative(m.bus()) || shift);
        }
    // The texts of the nodes that held text runs at the last read go out with the cache.
    if ((needs & kRuns) && !runsClip)
        for (auto& member : members) {
            const NodeHandle& m = *member.node;
            if (std::none_of(itemCalls.begin(), itemCalls.end(),
                             [&](const auto& c) { return c.first == m.bus(); }) ||
                !heldTextRuns(m))
                continue;
            member.runText = calls.size();
            calls.push_back(runTextCall(m));
        }
    const auto readAt = TreeMirror::Clock::now();
    callAll(calls);
    if (interrupted())
        return false;
    for (const auto& [bus, index] : itemCalls) {
        const bool read = calls[index].result.has_value();
        if (read)
            fillMirror(bus, items, readAt);
        mirrorFactsRead[bus] = read;
    }
    // A cache that keeps a root's children to itself (web pages do) must not cost a read of them.
    for (const auto& s : served)
        if (const MirroredNode* m = mirror.find(s.root->handle); !m || !m->children)
            keepLiveRoot(*s.root);
    mirror.applyRecorded(readAt);
    for (const auto& member : members) {
        NodeData d;
        d.handle = *member.node;
        d.windowToScreen = member.shift;
        readExtras(d, calls, member.first, member.needs, false);
        if (member.runText)
            d.runSource = runTextFrom(calls[*member.runText]);
        read.push_back({member.subtree->root, std::move(d)});
    }
    return true;
}

} // namespace kv::platform

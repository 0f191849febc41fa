// Bulk reads of whole subtrees through an application's cache.

#include "platform/accessibility/linux/AtspiBackendImpl.h"
#include "platform/accessibility/linux/MenuMembership.h"

namespace kv::platform {

// ---- bulk reads through an application's cache ----

bool AtspiBackend::Impl::offersCache(const std::string& bus) {
    // The answer is kept per bus name, no as well as yes, so an application is introspected once
    // and later reads decide without a round trip.
    auto it = cacheOffered.find(bus);
    if (it != cacheOffered.end())
        return it->second;
    auto r = call(NodeHandle(bus, kCachePath), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                  "(s)");
    bool offered = false;
    if (!r && r.error() == AxError::cancelled)
        return offered; // not remembered
    // Errors other than cancelled fall through with offered still false and are stored, so such an
    // application is read without its cache from then on.
    if (r) {
        const char* xml = nullptr;
        g_variant_get(r->get(), "(&s)", &xml);
        // A plain text search is enough here: both strings must occur somewhere in the XML. The
        // pointer borrows from r, which outlives its use.
        offered = std::strstr(xml, "org.a11y.atspi.Cache") && std::strstr(xml, "GetItems");
    }
    return cacheOffered[bus] = offered;
}

// Builds the GetMatches arguments for a rule with no criteria: an empty list under MATCH_ALL
// excludes nothing, so every descendant matches, and the count of 0 sets no limit. The result is
// floating and is consumed when its call is sent or cancelled, so each call needs a new one.
GVariant* AtspiBackend::Impl::matchEverything() {
    // An empty array has no children to take its element type from, so GLib must be given the
    // type.
    auto none = [](const GVariantType* t) { return g_variant_new_array(t, nullptr, 0); };
    return g_variant_new("((@aii@a{ss}i@aii@asib)uib)", none(G_VARIANT_TYPE_INT32),
                         ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE("{ss}")), ATSPI_Collection_MATCH_ALL,
                         none(G_VARIANT_TYPE_INT32), ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE_STRING),
                         ATSPI_Collection_MATCH_ALL, FALSE, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), 0,
                         TRUE);
}

// Adds one application's items to a map that the replies of several applications share; the bus
// name in each handle keeps them apart. It relies on take having checked the reply's type, since
// it reads fields by position. It runs while callAll is still waiting, and handle may start a
// batch of its own for a bus name not yet resolved.
void AtspiBackend::Impl::readCacheItems(GVariant* reply,
                                        std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items) {
    // Field by field, not through one g_variant_get per item: a format with "&s" makes GLib
    // serialise each item's tree first, most of the read's time on a page of a thousand nodes.
    // Item: ((so)(so)(so)iiassusau): self, application, parent, index, child count, interfaces,
    // name, role, description, states.
    GVariantPtr list(g_variant_get_child_value(reply, 0));
    const gsize n = g_variant_n_children(list.get());
    items.reserve(items.size() + n);
    for (gsize i = 0; i < n; ++i) {
        GVariantPtr item(g_variant_get_child_value(list.get(), i));
        const auto field = [&](gsize k) { return GVariantPtr(g_variant_get_child_value(item.get(), k)); };
        // The string is copied because GLib's pointer belongs to leaf, which is released on
        // return.
        const auto text = [](GVariant* tuple, gsize k) {
            GVariantPtr leaf(g_variant_get_child_value(tuple, k));
            return std::string(g_variant_get_string(leaf.get(), nullptr));
        };
        const GVariantPtr self = field(0), parent = field(2), interfaces = field(5), states = field(9);
        CacheItem c;
        // A null path means no parent, and c.parent then keeps its default value.
        if (std::string parentPath = text(parent.get(), 1); parentPath != kNullPath)
            c.parent = handle(text(parent.get(), 0).c_str(), parentPath.c_str());
        c.index = g_variant_get_int32(field(3).get());
        // A negative count is kept as sent and means that the application did not say;
        // orderedChildren treats it so.
        c.childCount = g_variant_get_int32(field(4).get());
        c.facts.role = AtspiRole(g_variant_get_uint32(field(7).get()));
        c.facts.states = stateBits(states.get());
        c.facts.interfaces = interfaceBits(interfaces.get());
        c.facts.name = text(item.get(), 6);
        c.facts.description = text(item.get(), 8);
        // If a reply lists a node twice, the later item wins.
        items.insert_or_assign(handle(text(self.get(), 0).c_str(), text(self.get(), 1).c_str()),
                               std::move(c));
    }
}

AtspiBackend::Impl::Call AtspiBackend::Impl::runTextCall(const NodeHandle& node) {
    // The whole text at once: web engines take -1 for its end.
    return {node.bus(), node.path(), "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"};
}

// A failed call gives nullopt, which stays distinct from a text that was read and is empty.
std::optional<std::string> AtspiBackend::Impl::runTextFrom(const Call& call) {
    if (!call.result)
        return std::nullopt;
    const char* text = nullptr;
    g_variant_get(call.result->get(), "(&s)", &text);
    return std::string(text);
}

// Predicts from the mirror alone, without a call, whether a node's text is worth asking for.
// Unknown and stale nodes count as no. A wrong yes costs one needless read, because bulkLoad
// checks the fresh facts before it uses the text.
bool AtspiBackend::Impl::heldTextRuns(const NodeHandle& node) const {
    const MirroredNode* known = mirror.find(node);
    if (!known || known->stale)
        return false;
    // A copy, so that the toolkit can be filled in before the mapping without changing the
    // mirror's entry.
    AtspiFacts facts = known->facts;
    if (auto tk = toolkits.find(node.bus()); tk != toolkits.end())
        facts.toolkit = tk->second.first;
    return holdsTextRuns(facts, mapAtspiNode(facts));
}

// The reply handler holds a reference to items, so the map must outlive the batch that sends this
// call. The initial cannotComplete is what the caller finds if no answer comes in time.
AtspiBackend::Impl::Call
AtspiBackend::Impl::cacheItemsCall(const std::string& bus,
                                   std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items) {
    return {bus,
            kCachePath,
            "org.a11y.atspi.Cache",
            "GetItems",
            nullptr,
            "(a((so)(so)(so)iiassusau))",
            std::unexpected(AxError::cannotComplete),
            [this, &items](GVariant* reply) { readCacheItems(reply, items); }};
}

// Moves from named to known the nodes whose facts an application's cache could supply; what stays
// in named still has to be read live. Nothing is moved if the batch is interrupted.
void AtspiBackend::Impl::namesInBulk(std::vector<NodeData*>& named, std::vector<NodeData*>& known) {
    std::map<std::string, std::size_t> perBus;
    for (const NodeData* d : named)
        ++perBus[d->handle.bus()];
    std::vector<Call> calls;
    std::vector<std::string> buses;
    std::unordered_map<NodeHandle, CacheItem, NodeHandleHash> items;
    // The whole cache is fetched only when enough nodes are wanted, in number and in share. With
    // 300 mirrored nodes of a bus, 150 wanted pass the share test (300 >= 300) and 149 do not
    // (298). offersCache comes last because it may cost a call.
    for (const auto& [bus, count] : perBus)
        if (count >= kNamesInBulkFrom && 2 * count >= mirror.size(bus) && offersCache(bus)) {
            // buses and calls grow together, so calls[i] belongs to buses[i] when the results are
            // read.
            buses.push_back(bus);
            calls.push_back(cacheItemsCall(bus, items));
        }
    if (calls.empty())
        return;
    // Taken before sending, so the items are at least as recent as the time the mirror is given
    // for them.
    const auto readAt = TreeMirror::Clock::now();
    callAll(calls);
    if (interrupted())
        return;
    std::set<std::string> answered;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].result) {
            answered.insert(buses[i]);
            fillMirror(buses[i], items, readAt);
        }
    // The predicate does the work as well as the choice: where it returns true, it has already
    // filled the node and put it in known.
    std::erase_if(named, [&](NodeData* d) {
        if (!answered.count(d->handle.bus()))
            return false;
        auto it = items.find(d->handle);
        if (it == items.end() || it->second.facts.has(ATSPI_STATE_DEFUNCT))
            return false; // not in the cache: read live
        // This assignment replaces all facts, and the cache item carries no toolkit, so the
        // toolkit is set after it and before the mapping.
        d->facts = it->second.facts;
        if (auto tk = toolkits.find(d->handle.bus()); tk != toolkits.end())
            d->facts.toolkit = tk->second.first;
        d->parent = it->second.parent;
        d->childCount = it->second.childCount;
        presentRole(*d);
        d->mapped = mapAtspiNode(d->facts);
        known.push_back(d);
        return true;
    });
}

// Lists the subtrees in one batch with the caller's own calls. The order is one GetMatches per
// root, two GetExtents per shifted root, then after. With three roots, only the second shifted,
// and two calls in after, the indexes are 0 to 2, 3 and 4, and 5 and 6.
std::vector<AtspiBackend::Impl::BulkSubtree>
AtspiBackend::Impl::listSubtrees(const std::vector<const NodeData*>& roots, bool frames,
                                 std::vector<Call>& after) {
    std::vector<Call> calls;
    for (const auto* r : roots)
        calls.push_back({r->handle.bus(), r->handle.path(), "org.a11y.atspi.Collection", "GetMatches",
                         matchEverything(), "(a(so))"});
    // Tells which roots need the distance from window to screen coordinates. It is asked when
    // sending and again when reading, and both passes must agree or the extents would go to the
    // wrong root.
    auto shifted = [&](const NodeData* r) {
        return frames && (r->facts.interfaces & kAtspiComponent) && !windowRelative(r->handle.bus());
    };
    for (const auto* r : roots)
        for (auto type : {ATSPI_COORD_TYPE_SCREEN, ATSPI_COORD_TYPE_WINDOW})
            if (shifted(r))
                calls.push_back({r->handle.bus(), r->handle.path(), "org.a11y.atspi.Component", "GetExtents",
                                 g_variant_new("(u)", type), "((iiii))"});
    const std::size_t afterAt = calls.size();
    std::move(after.begin(), after.end(), std::back_inserter(calls));
    callAll(calls);
    // The calls return to their old places with their results, so indexes the caller took into
    // after still hold.
    std::move(calls.begin() + std::ptrdiff_t(afterAt), calls.end(), after.begin());
    std::vector<BulkSubtree> out;
    std::size_t extentsAt = roots.size();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        BulkSubtree s{roots[i], {}, std::nullopt};
        if (shifted(roots[i])) {
            // Both results are stepped over even if one failed, and before a root without a
            // listing is skipped; otherwise later roots would read their neighbour's extents.
            auto& screen = calls[extentsAt++].result;
            auto& window = calls[extentsAt++].result;
            if (screen && window) {
                gint32 sx = 0, sy = 0, wx = 0, wy = 0, w = 0, h = 0;
                g_variant_get(screen->get(), "((iiii))", &sx, &sy, &w, &h);
                g_variant_get(window->get(), "((iiii))", &wx, &wy, &w, &h);
                // The same corner in both systems gives the offset: screen (500, 300) and window
                // (20, 40) give (480, 260), to be added to window coordinates.
                s.windowToScreen = Point{double(sx - wx), double(sy - wy)};
            }
        }
        // A root whose listing failed is left out, so the result can be shorter than roots and is
        // matched by its root pointer, not by position.
        if (!calls[i].result)
            continue;
        GVariantPtr list(g_variant_get_child_value(calls[i].result->get(), 0));
        s.members = handlesIn(list.get());
        out.push_back(std::move(s));
    }
    return out;
}

void AtspiBackend::Impl::bulkLoad(const std::vector<const NodeData*>& roots, uint32_t needs,
                                  std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out) {
    std::vector<const NodeData*> eligible;
    for (const auto* r : roots)
        if (r->alive && (r->facts.interfaces & kAtspiCollection) && offersCache(r->handle.bus()))
            eligible.push_back(r);
    if (eligible.empty())
        return;
    // The roots were just read live, so every change their applications sent before answering is
    // recorded: the mirror serves the roots whose applications it trusts.
    const auto readAt = TreeMirror::Clock::now();
    if (watchingTrees) {
        // Recorded changes go in first, so that trust is judged on the mirror's current state.
        mirror.applyRecorded(readAt);
        std::vector<const NodeData*> mirrored, unmirrored;
        for (const NodeData* r : eligible)
            (mirror.trusted(r->handle.bus(), readAt) ? mirrored : unmirrored).push_back(r);
        eligible = std::move(unmirrored);
        if (!mirrored.empty())
            for (const NodeData* r : loadFromMirror(mirrored, needs, out))
                eligible.push_back(r);
        if (eligible.empty() || interrupted())
            return;
    }
    std::unordered_map<NodeHandle, CacheItem, NodeHandleHash> items;
    std::vector<Call> itemCalls; // one per application
    std::vector<std::string> itemBuses;
    for (const auto* r : eligible)
        if (std::find(itemBuses.begin(), itemBuses.end(), r->handle.bus()) == itemBuses.end()) {
            itemBuses.push_back(r->handle.bus());
            itemCalls.push_back(cacheItemsCall(r->handle.bus(), items));
        }
    // The texts of the nodes that held text runs at the last read go out with the listing.
    std::unordered_map<NodeHandle, std::size_t, NodeHandleHash> runTexts; // node, its call in itemCalls
    // Calls below this index are GetItems, parallel to itemBuses; the text calls follow them.
    const std::size_t cacheCalls = itemCalls.size();
    const auto predictText = [&](const NodeHandle& m) {
        // The index stored is that of the call pushed next: after two GetItems calls the first
        // text gets 2. A node met twice is asked once.
        if (heldTextRuns(m) && runTexts.emplace(m, itemCalls.size()).second)
            itemCalls.push_back(runTextCall(m));
    };
    if ((needs & kRuns) && !runsClip && watchingTrees)
        for (const NodeData* r : eligible) {
            // A page's cache keeps its root's children to itself: below such a root, the mirror is
            // walked from the children the root's live read found.
            std::vector<NodeHandle> starts{r->handle};
            if (const MirroredNode* m = mirror.find(r->handle);
                (!m || !m->children) && r->children && *r->children)
                starts = **r->children;
            for (const NodeHandle& start : starts) {
                if (start != r->handle)
                    predictText(start);
                for (const NodeHandle& m : mirror.walk(start, kMirrorWalkLimit).members)
                    predictText(m);
            }
        }
    std::vector<BulkSubtree> subtrees = listSubtrees(eligible, needs & kExtents, itemCalls);
    if (interrupted())
        return;
    for (std::size_t i = 0; i < cacheCalls; ++i)
        if (itemCalls[i].result) {
            fillMirror(itemBuses[i], items, readAt);
            mirrorFactsRead[itemBuses[i]] = true; // the rest of this prefetch reads no more of its cache
        }

    std::vector<Call> calls;
    struct Member {
        // This pointer and the next lead into subtrees, which must not change while members is in
        // use.
        const BulkSubtree* subtree;
        const NodeHandle* node;
        std::size_t first; // its own reads in calls
        uint32_t needs;    // its own: object attributes only where its facts say they can matter
        std::optional<Point> windowToScreen; // the subtree's, unless the node lies in a menu's pop-up
    };
    std::vector<Member> members;
    std::unordered_set<NodeHandle, NodeHandleHash> taken;
    MenuMembership menus([&](const NodeHandle& n) -> std::optional<MenuMembership::Known> {
        auto it = items.find(n);
        if (it == items.end())
            return std::nullopt;
        return MenuMembership::Known{it->second.parent, it->second.facts.role};
    });
    for (const auto& s : subtrees)
        for (const auto& m : s.members) {
            // A node the cache does not hold is left to the walk, which reads it whole.
            auto item = items.find(m);
            // When one root lies below another, both listings name the inner nodes; the first
            // listing takes them and its shift applies. The insert comes last, so only nodes that
            // will be read are marked as taken.
            if (item == items.end() || out.count(m) || !taken.insert(m).second)
                continue;
            const uint32_t own = nodeNeeds(needs, &item->second.facts);
            // The shift belongs to the subtree's window, while a menu's window coordinates count
            // from its own pop-up, so nodes in a menu get none.
            const auto shift = s.windowToScreen && !menus.insideMenu(m) ? s.windowToScreen : std::nullopt;
            members.push_back({&s, &m, calls.size(), own, shift});
            pushExtras(calls, m, own, windowRelative(m.bus()) || shift);
        }
    callAll(calls);

    // Child lists from each node's parent and index in it.
    std::unordered_map<NodeHandle, std::vector<std::pair<int, NodeHandle>>, NodeHandleHash> kids;
    for (const auto& s : subtrees) {
        std::unordered_set<NodeHandle, NodeHandleHash> inTree(s.members.begin(), s.members.end());
        // The root counts as part of its tree, so nodes directly below it are grouped whether or
        // not the listing names it.
        inTree.insert(s.root->handle);
        for (const auto& m : s.members)
            if (auto it = items.find(m); it != items.end() && inTree.count(it->second.parent))
                kids[it->second.parent].emplace_back(it->second.index, m);
    }
    std::vector<NodeData*> fresh;
    std::vector<NodeData*> unknownChildren;
    for (const auto& member : members) {
        auto it = items.find(*member.node);
        // Defunct nodes are dropped here and never reach out; states holds one bit per state
        // number.
        if (it == items.end() || (it->second.facts.states >> ATSPI_STATE_DEFUNCT) & 1u)
            continue;
        const CacheItem& c = it->second;
        NodeData d;
        d.handle = *member.node;
        d.facts = c.facts;
        if (auto tk = toolkits.find(d.handle.bus()); tk != toolkits.end())
            d.facts.toolkit = tk->second.first;
        d.parent = c.parent;
        d.childCount = c.childCount;
        presentRole(d);
        d.windowToScreen = member.windowToScreen;
        readExtras(d, calls, member.first, member.needs, false);
        d.mapped = mapAtspiNode(d.facts);
        if (auto text = runTexts.find(d.handle); text != runTexts.end() && holdsTextRuns(d.facts, d.mapped))
            d.runSource = runTextFrom(itemCalls[text->second]);
        // A leaf has no entry in kids and gets an empty list, which a count of 0 confirms.
        auto ordered = orderedChildren(kids[d.handle], c.childCount, listedChildren(c.facts));
        if (ordered) {
            // The item gave no count, so the list worked out here is handed to the mirror
            // explicitly.
            if (c.childCount < 0)
                mirror.setChildren(d.handle, *ordered);
            d.children = std::move(ordered);
        }
        auto [slot, added] = out.emplace(d.handle, std::move(d));
        // Pointers to elements of an unordered_map survive later insertions, so they can be
        // collected while out grows.
        fresh.push_back(&slot->second);
        if (!slot->second.children)
            unknownChildren.push_back(&slot->second);
    }
    roundOne(unknownChildren, kChildren, Core::known); // read live where the cache could not say
    dependentRounds(fresh, needs);
}

// Sorts kids in place and accepts them only as a gapless run from 0. Indexes 2, 0, 1 with a count
// of 3 pass; 0, 2 fail at the second place; 0, 1 with a count of 3 fail at the end. A repeated
// index fails too.
AxResult<std::vector<NodeHandle>>
AtspiBackend::Impl::orderedChildren(std::vector<std::pair<int, NodeHandle>>& kids, int childCount,
                                    Listing listing) {
    // With neither a count nor a full listing, missing children at the end could not be noticed.
    if (childCount < 0 && listing == Listing::partial)
        return std::unexpected(AxError::cannotComplete);
    std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NodeHandle> out;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (kids[i].first != int(i))
            return std::unexpected(AxError::cannotComplete);
        out.push_back(kids[i].second);
    }
    if (childCount >= 0 && childCount != int(out.size()))
        return std::unexpected(AxError::cannotComplete);
    return out;
}

// Sends a single node through the same loader as a batch.
NodeData AtspiBackend::Impl::loadOne(const NodeHandle& node, uint32_t needs) {
    std::vector<NodeData> nodes(1);
    nodes[0].handle = node;
    load(nodes, needs);
    return std::move(nodes[0]);
}

} // namespace kv::platform

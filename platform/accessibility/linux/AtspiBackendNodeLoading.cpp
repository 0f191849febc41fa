// Loading node data in pipelined rounds.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

// ---- loading node data in pipelined rounds ----

void AtspiBackend::Impl::load(std::vector<NodeData>& nodes, uint32_t needs) {
    // The pointers are taken once the caller's vector has its final size, so they stay valid for
    // the call. Results land directly in the caller's elements, and nothing is returned.
    std::vector<NodeData*> ptrs;
    for (auto& d : nodes)
        ptrs.push_back(&d);
    load(ptrs, needs);
}

// A text run has no object of its own on the bus, so its data is cut out of the node that holds
// it. The batch is therefore split: runs go to loadRuns, real nodes through roundOne and then
// dependentRounds. core says how much of the basic data roundOne asks for: the whole core, just
// the names, or nothing because it is already known.
void AtspiBackend::Impl::load(const std::vector<NodeData*>& nodes, uint32_t needs, Core core) {
    std::vector<NodeData*> real;
    std::vector<NodeData*> runs;
    for (auto* d : nodes)
        (d->handle.isTextRun() ? runs : real).push_back(d);
    loadRuns(runs, needs);
    if (real.empty())
        return;
    // Must come before roundOne, where readCore and pushNames look the node's bus up in toolkits.
    // dependentRounds comes last because it chooses its calls from the interfaces, role and
    // mapping that roundOne leaves behind.
    loadApplications(real);
    roundOne(real, needs, core);
    dependentRounds(real, needs);
}

// Loads the holder of each run and builds the run from it. The call back into load cannot loop:
// withoutTextRun turns the handles into real nodes, so the inner call finds no runs to hand back
// here.
void AtspiBackend::Impl::loadRuns(const std::vector<NodeData*>& runs, uint32_t needs) {
    if (runs.empty())
        return;
    // Sized up front because ptrs points into it, and kept in step with runs by index. Two runs of
    // the same node get two separate parent entries.
    std::vector<NodeData> parents(runs.size());
    std::vector<NodeData*> ptrs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        parents[i].handle = runs[i]->handle.withoutTextRun();
        ptrs.push_back(&parents[i]);
    }
    // The parent is loaded for its text runs, whatever the caller asked of the run itself.
    // Measuring them costs one more call per run, so kRunFrames is added only when the caller
    // wants extents.
    load(ptrs, kCore | kRuns | ((needs & kExtents) ? uint32_t(kRunFrames) : 0u));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const NodeData& parent = parents[i];
        const NodeHandle handle = runs[i]->handle;
        const auto r = std::size_t(handle.textRun());
        // A run lives and dies with its holder, so the holder's error is passed on unchanged. A
        // run number past the end of the fresh split is reported as an invalid element: run 3 of a
        // node that now splits into two runs no longer exists.
        if (!parent.alive) {
            runs[i]->alive = std::unexpected(parent.alive.error());
        } else if (r >= parent.runs.size()) {
            runs[i]->alive = std::unexpected(AxError::invalidElement); // the text changed under it
        } else {
            *runs[i] = makeRun(parent, r);
        }
    }
}

// Builds one flat list of calls for the whole batch, sends it once, then reads the replies back by
// position. Nothing in a reply says which node it belongs to, so the reading half must step over
// exactly the calls the pushing half added, in the same order.
void AtspiBackend::Impl::roundOne(const std::vector<NodeData*>& nodes, uint32_t needs, Core core) {
    struct Entry {
        NodeData* d;
        // Index of this node's first call. With the full core and children but no extras, a node
        // takes eight calls, so the first node starts at 0 and the second at 8.
        std::size_t first;
        bool children;
        uint32_t needs; // this node's
    };
    std::vector<Call> calls;
    calls.reserve(nodes.size() * 9); // the core, the children and an extra or so: most batches never regrow
    std::vector<Entry> entries;
    entries.reserve(nodes.size());
    for (auto* d : nodes) {
        const NodeHandle& n = d->handle;
        // A list already held is not asked for again. A failed read counts as held too, since
        // readExtras stores the error in d.children.
        const bool children = (needs & kChildren) && !d->children;
        // nodeNeeds gets the facts only when they were there before this round. With Core::read
        // they are still on their way, so it is given null instead.
        const uint32_t own = nodeNeeds(needs, core == Core::read ? nullptr : &d->facts);
        entries.push_back({d, calls.size(), children, own});
        if (core == Core::read) {
            pushCore(calls, n);
        } else if (core == Core::names) {
            pushNames(calls, n);
        }
        if (children)
            calls.push_back({n.bus(), n.path(), kAccessible, "GetChildren", nullptr, "(a(so))"});
        // Frames come in the next round, once the node is known to be a component: the GTK 3
        // bridge never answers GetExtents on a node that is not one.
        pushExtras(calls, n, own & ~kExtents, false);
    }
    // Happens with Core::known when there is nothing to ask; the nodes then keep the mapping they
    // came with.
    if (calls.empty())
        return;
    callAll(calls);
    for (auto& e : entries) {
        std::size_t k = e.first;
        if (core == Core::read) {
            k = readCore(*e.d, calls, k);
            // The replies left over for a dead node are simply not read. The next node is
            // unaffected, because it starts from its own first index.
            if (!e.d->alive)
                continue;
        } else if (core == Core::names) {
            k = readNames(*e.d, calls, k);
            if (!e.d->alive)
                continue;
        }
        // The needs passed here must equal those given to pushExtras above, with kExtents masked
        // out in both places. A bit present on one side only would shift k and read a reply as the
        // wrong kind.
        readExtras(*e.d, calls, k, e.needs & ~kExtents, e.children);
        e.d->mapped = mapAtspiNode(e.d->facts);
    }
}

// The order is a contract with readCore, which finds each reply by its offset from the first and
// steps over seven. Adding, removing or moving a call here means changing the offsets there.
// GetRole leads because its failure is what marks the node as gone.
void AtspiBackend::Impl::pushCore(std::vector<Call>& calls, const NodeHandle& n) {
    calls.push_back({n.bus(), n.path(), kAccessible, "GetRole", nullptr, "(u)"});
    calls.push_back({n.bus(), n.path(), kAccessible, "GetState", nullptr, "(au)"});
    calls.push_back({n.bus(), n.path(), kAccessible, "GetInterfaces", nullptr, "(as)"});
    // One Get per property: some bridges refuse GetAll when one property is unavailable.
    calls.push_back(property(n, kAccessible, "Name"));
    calls.push_back(property(n, kAccessible, "Description"));
    calls.push_back(property(n, kAccessible, "Parent"));
    calls.push_back(property(n, kAccessible, "ChildCount"));
}

// The calls go out as extents, attributes, id, role name, and readExtras takes the replies in that
// same order. windowCoordinates picks the origin the application measures from; a caller asking
// for window coordinates must have the reply moved to the screen afterwards.
void AtspiBackend::Impl::pushExtras(std::vector<Call>& calls, const NodeHandle& n, uint32_t needs,
                                    bool windowCoordinates) {
    if (needs & kExtents)
        calls.push_back(
            {n.bus(), n.path(), "org.a11y.atspi.Component", "GetExtents",
             g_variant_new("(u)", windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
             "((iiii))"});
    if (needs & kObjAttrs)
        calls.push_back({n.bus(), n.path(), kAccessible, "GetAttributes", nullptr, "(a{ss})"});
    if (needs & kAccessibleId)
        calls.push_back(property(n, kAccessible, "AccessibleId"));
    if (needs & kRoleName)
        calls.push_back({n.bus(), n.path(), kAccessible, "GetRoleName", nullptr, "(s)"});
}

// Unwraps the reply of a property Get, a tuple whose first child is a variant holding the real
// value. A failed call gives null. The inner type is whatever the application sent, so callers
// check it before reading.
GVariantPtr AtspiBackend::Impl::propertyValue(const AxResult<GVariantPtr>& r) {
    if (!r)
        return nullptr;
    GVariantPtr v(g_variant_get_child_value(r->get(), 0));
    return GVariantPtr(g_variant_get_variant(v.get()));
}

// Fills the node from the seven replies starting at i and returns the index after them, also when
// it stops early. Only a failed GetRole or the defunct state marks the node dead; another missing
// or wrongly typed reply just leaves its field as it was.
std::size_t AtspiBackend::Impl::readCore(NodeData& d, std::vector<Call>& calls, std::size_t i) {
    const std::size_t next = i + 7;
    auto& role = calls[i].result;
    if (!role) {
        // An object that does not support even GetRole is treated as no longer existing. Other
        // errors, such as a failed connection, keep their own code so that the caller can tell
        // them apart.
        d.alive = std::unexpected(role.error() == AxError::attributeUnsupported ? AxError::invalidElement
                                                                                : role.error());
        return next;
    }
    guint32 r = 0;
    g_variant_get(role->get(), "(u)", &r);
    d.facts.role = AtspiRole(r);
    if (auto& states = calls[i + 1].result) {
        GVariantPtr list(g_variant_get_child_value(states->get(), 0));
        d.facts.states = stateBits(list.get());
    }
    // Has to follow the reading of the states. A defunct object may still answer its calls, so a
    // successful GetRole alone does not prove it is alive.
    if (d.facts.has(ATSPI_STATE_DEFUNCT)) {
        d.alive = std::unexpected(AxError::invalidElement);
        return next;
    }
    if (auto& ifaces = calls[i + 2].result) {
        GVariantPtr list(g_variant_get_child_value(ifaces->get(), 0));
        d.facts.interfaces = interfaceBits(list.get());
    }
    if (auto v = propertyValue(calls[i + 3].result);
        v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
        d.facts.name = g_variant_get_string(v.get(), nullptr);
    if (auto v = propertyValue(calls[i + 4].result);
        v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
        d.facts.description = g_variant_get_string(v.get(), nullptr);
    // The parent comes as a bus name and an object path. The null path stands for no parent, and
    // d.parent is then left alone. b and p are borrowed from v, so they must be used before v goes
    // out of scope.
    if (auto v = propertyValue(calls[i + 5].result);
        v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(so)"))) {
        const char* b = nullptr;
        const char* p = nullptr;
        g_variant_get(v.get(), "(&s&o)", &b, &p);
        if (std::strcmp(p, kNullPath) != 0)
            d.parent = handle(b, p);
    }
    if (auto v = propertyValue(calls[i + 6].result); v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
        d.childCount = g_variant_get_int32(v.get());
    auto it = toolkits.find(d.handle.bus());
    if (it != toolkits.end())
        d.facts.toolkit = it->second.first;
    presentRole(d);
    return next;
}

// Adds one call or two, depending on the toolkit. readNames recognises which by the method name of
// the first call, so the two must change together.
void AtspiBackend::Impl::pushNames(std::vector<Call>& calls, const NodeHandle& n) const {
    // The web engine answers GetAll with every property of its own; a GTK or Qt bridge may refuse it
    // for one it cannot give.
    if (auto tk = toolkits.find(n.bus()); tk != toolkits.end() && tk->second.first == "WebKitGTK") {
        calls.push_back({n.bus(), n.path(), "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kAccessible), "(a{sv})"});
        return;
    }
    calls.push_back(property(n, kAccessible, "Name"));
    calls.push_back(property(n, kAccessible, "Description"));
}

std::size_t AtspiBackend::Impl::readNames(NodeData& d, std::vector<Call>& calls, std::size_t i) {
    // Decides how many replies belong to this node: one for GetAll, two for the separate Gets of
    // Name and Description. Both the failure path and the normal ones return the index computed
    // from it.
    const bool whole = std::strcmp(calls[i].method, "GetAll") == 0;
    const std::size_t next = i + (whole ? 1 : 2);
    auto& first = calls[i].result;
    if (!first) {
        // Gone since the mirror last heard of it.
        d.alive = std::unexpected(first.error() == AxError::attributeUnsupported ? AxError::invalidElement
                                                                                 : first.error());
        return next;
    }
    if (whole) {
        // What the reply leaves out reads empty, as a live read of a property that fails does.
        GVariantPtr all(g_variant_get_child_value(first->get(), 0));
        const auto text = [&](const char* key) {
            GVariantPtr v(g_variant_lookup_value(all.get(), key, G_VARIANT_TYPE_STRING));
            return v ? std::string(g_variant_get_string(v.get(), nullptr)) : std::string();
        };
        d.facts.name = text("Name");
        d.facts.description = text("Description");
        return next;
    }
    // With separate Gets, a failed Name has already marked the node dead above, while a failed
    // Description leaves the old text standing.
    if (auto v = propertyValue(first); v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
        d.facts.name = g_variant_get_string(v.get(), nullptr);
    if (auto v = propertyValue(calls[i + 1].result);
        v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
        d.facts.description = g_variant_get_string(v.get(), nullptr);
    return next;
}

// Walks the optional replies with k, children first and then the order of pushExtras. k moves on
// for every requested item whether or not its call succeeded; otherwise one failure would shift
// the replies behind it. needs must hold just the bits that were really pushed.
void AtspiBackend::Impl::readExtras(NodeData& d, std::vector<Call>& calls, std::size_t k, uint32_t needs,
                                    bool children) {
    if (children) {
        auto& c = calls[k++].result;
        if (c) {
            GVariantPtr list(g_variant_get_child_value(c->get(), 0));
            d.children = handlesIn(list.get());
        } else {
            // The error is stored rather than dropped, so that a list that could not be read
            // differs from one not asked for.
            d.children = std::unexpected(c.error());
        }
    }
    if (needs & kExtents)
        d.extents = extentsFrom(calls[k++].result, d.windowToScreen);
    if (needs & kObjAttrs) {
        if (auto& a = calls[k++].result) {
            GVariantIter* raw = nullptr;
            // The format allocates an iterator that must be freed, hence the owning pointer. The
            // strings are borrowed from the reply and need no freeing.
            g_variant_get(a->get(), "(a{ss})", &raw);
            GVariantIterPtr iter(raw);
            const char* key = nullptr;
            const char* value = nullptr;
            while (g_variant_iter_next(iter.get(), "{&s&s}", &key, &value))
                d.objAttrs[key] = value;
        }
    }
    if (needs & kAccessibleId) {
        if (auto v = propertyValue(calls[k++].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
            d.accessibleId = g_variant_get_string(v.get(), nullptr);
    }
    if (needs & kRoleName) {
        if (auto& a = calls[k++].result) {
            const char* s = nullptr;
            g_variant_get(a->get(), "(&s)", &s);
            d.roleName = s;
        }
    }
}

// Serves two methods with different reply shapes: GetExtents wraps its four numbers in a struct,
// GetRangeExtents returns them flat. shift turns window coordinates into screen ones: a frame at
// 10, 20 with a shift of 300, 200 ends up at 310, 220. Without a shift the frame is returned as
// the application gave it.
AxResult<Rect> AtspiBackend::Impl::extentsFrom(const AxResult<GVariantPtr>& e,
                                               const std::optional<Point>& shift) {
    if (!e)
        return std::unexpected(e.error());
    gint32 x = 0, y = 0, w = 0, h = 0;
    if (g_variant_is_of_type(e->get(), G_VARIANT_TYPE("(iiii)")))
        g_variant_get(e->get(), "(iiii)", &x, &y, &w, &h);
    else
        g_variant_get(e->get(), "((iiii))", &x, &y, &w, &h);
    auto frame = frameFromExtents(x, y, w, h);
    if (!frame)
        return std::unexpected(AxError::noValue); // not laid out: no frame
    if (shift)
        return frame->offsetBy(shift->x, shift->y);
    return *frame;
}

// Finds the screen frame of a stretch of text. For a run, the range counts from the start of the
// run, so the holder is loaded with its runs and the range is moved into the holder's own offsets
// before asking.
AxResult<Rect> AtspiBackend::Impl::rangeBounds(const NodeHandle& node, Range range) {
    const NodeHandle holder = node.withoutTextRun();
    NodeData d = loadOne(holder, node.isTextRun() ? kCore | kRuns : kCore);
    if (!d.alive)
        return std::unexpected(d.alive.error());
    if (!(d.facts.interfaces & kAtspiText))
        return std::unexpected(AxError::parameterizedAttributeUnsupported);
    int64_t start = range.location;
    if (node.isTextRun()) {
        const auto r = std::size_t(node.textRun());
        if (r >= d.runs.size())
            return std::unexpected(AxError::invalidElement); // the text changed under it
        const TextRun& run = d.runs[r];
        // For a run covering offsets 10 to 18, location 2 with length 3 becomes 12 to 15. Location
        // 6 with length 3 ends at 9, beyond the run's length of 8, and is refused. A range on a
        // plain node goes to the application without this check.
        if (range.location + range.length > run.end - run.start)
            return std::unexpected(AxError::illegalArgument);
        start += run.start;
    }
    const bool window = windowRelative(holder.bus());
    std::vector<Call> calls;
    calls.push_back({holder.bus(), holder.path(), "org.a11y.atspi.Text", "GetRangeExtents",
                     g_variant_new("(iiu)", gint32(start), gint32(start + range.length),
                                   window ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                     "(iiii)"});
    callAll(calls);
    // No shift is passed because the window's origin is added separately at the end. A frame
    // already in screen coordinates, or an error, is returned before that.
    auto frame = extentsFrom(calls[0].result, std::nullopt);
    if (!frame || !window)
        return frame;
    auto origin = toplevelOrigin(d);
    // A frame relative to the window is of no use as a screen position, so an unknown origin fails
    // the request instead of returning the unshifted frame.
    if (!origin)
        return std::unexpected(AxError::cannotComplete);
    return frame->offsetBy(origin->x, origin->y);
}

// Compares the node's own count with the list it gave: a count of 5 against 3 handles means that
// some are missing. A list that was not read, or whose read failed, is not called incomplete.
// Nodes that manage their descendants are left out, so their children are not fetched one by one.
bool AtspiBackend::Impl::childrenIncomplete(const NodeData& d) {
    return d.children && *d.children && d.childCount > int((*d.children)->size()) &&
           !d.facts.has(ATSPI_STATE_MANAGES_DESCENDANTS);
}

// Sends the calls that make sense only once the core is known. Frames may go first, then a round
// of properties and lengths, then one for what depends on those lengths and counts. Children and
// runs are settled between the last two, and the nodes are mapped again at the end.
void AtspiBackend::Impl::dependentRounds(const std::vector<NodeData*>& nodes, uint32_t needs) {
    std::vector<Call> more;
    // Runs parallel to more: entry i says which node and field the reply to call i belongs to.
    // Each push to one needs a push to the other, and both are cleared together between rounds.
    std::vector<Pending> kinds;
    if (runsClip && (needs & kExtents) && (needs & kRuns)) {
        // Frames first: whether a node's runs are read depends on where the node is.
        for (auto* d : nodes)
            if (d->alive && !d->extents && (d->facts.interfaces & kAtspiComponent)) {
                // Window coordinates are also asked for when the node carries a windowToScreen
                // shift, because extentsFrom will add it to the reply; screen coordinates would
                // then be shifted twice.
                pushExtras(more, d->handle, kExtents, windowRelative(d->handle.bus()) || d->windowToScreen);
                kinds.push_back({d, Reply::extents});
            }
        finishRound(more, kinds);
        more.clear();
        kinds.clear();
    }
    // kText covers whatever node has text as its value, kStaticText just those mapped to
    // AXStaticText. It is used for asking the length and again for asking the text, so both follow
    // the same rule.
    auto wantsText = [&](const NodeData& d) {
        bool textValued = d.mapped.value == AxValueSource::text;
        bool statik = d.mapped.role == std::optional<std::string>("AXStaticText");
        return (d.facts.interfaces & kAtspiText) &&
               (((needs & kText) && textValued) || ((needs & kStaticText) && textValued && statik));
    };
    for (auto* d : nodes) {
        if (!d->alive)
            continue;
        if (wantsText(*d)) {
            more.push_back(property(d->handle, "org.a11y.atspi.Text", "CharacterCount"));
            kinds.push_back({d, Reply::characterCount});
        }
        if ((needs & (kActions | kActionNames)) && (d->facts.interfaces & kAtspiAction) &&
            !actionNamesKnown(*d, needs)) {
            // NActions, not GetActions: web processes never answer GetActions.
            more.push_back(property(d->handle, "org.a11y.atspi.Action", "NActions"));
            kinds.push_back({d, Reply::actionList});
        }
        if ((needs & kValue) && (d->facts.interfaces & kAtspiValue)) {
            const std::pair<const char*, Reply> values[] = {{"CurrentValue", Reply::currentValue},
                                                            {"MinimumValue", Reply::minimumValue},
                                                            {"MaximumValue", Reply::maximumValue},
                                                            {"MinimumIncrement", Reply::minimumIncrement}};
            for (const auto& [name, kind] : values) {
                more.push_back(property(d->handle, "org.a11y.atspi.Value", name));
                kinds.push_back({d, kind});
            }
        }
        // Skips the nodes measured in the clip round above, including those whose frame came back
        // as an error.
        if ((needs & kExtents) && !d->extents && (d->facts.interfaces & kAtspiComponent)) {
            pushExtras(more, d->handle, kExtents, windowRelative(d->handle.bus()) || d->windowToScreen);
            kinds.push_back({d, Reply::extents});
        }
        if ((needs & kLinkTarget) && (d->facts.interfaces & kAtspiDocument))
            for (const char* key : {"DocURL", "URI"}) {
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Document",
                                "GetAttributeValue", g_variant_new("(s)", key), "(s)"});
                // The index tells the two replies apart: 0 goes to documentUrl, 1 to documentUri.
                kinds.push_back({d, Reply::documentUrl, key[0] == 'D' ? 0 : 1});
            }
        // An href among the object attributes already gives the target, so the extra call is made
        // only without one. Those attributes were read in roundOne.
        if ((needs & kLinkTarget) && d->facts.role == ATSPI_ROLE_LINK && !d->objAttrs.count("href") &&
            (d->facts.interfaces & kAtspiHyperlink)) {
            more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Hyperlink", "GetURI",
                            g_variant_new("(i)", 0), "(s)"});
            kinds.push_back({d, Reply::linkUri});
        }
        // The call goes to the parent, but the pending entry names the menu, since the answer is
        // stored in the menu's own facts.
        if ((needs & kParentRole) && d->facts.role == ATSPI_ROLE_MENU && !d->parent.isNull()) {
            more.push_back({d->parent.bus(), d->parent.path(), kAccessible, "GetRole", nullptr, "(u)"});
            kinds.push_back({d, Reply::parentRole});
        }
        if ((needs & kChildren) && childrenIncomplete(*d)) {
            int count = std::min(d->childCount, kMaxChildrenByIndex);
            // One null slot per call, so that a reply can be stored by its index. With five slots,
            // if index 2 fails or answers with the null path, its slot stays null and the final
            // list has four children, still in order.
            d->byIndex.assign(std::size_t(count), NodeHandle());
            for (int i = 0; i < count; ++i) {
                more.push_back({d->handle.bus(), d->handle.path(), kAccessible, "GetChildAtIndex",
                                g_variant_new("(i)", i), "((so))"});
                kinds.push_back({d, Reply::childAtIndex, i});
            }
        }
        if ((needs & kRuns) && !d->runSource && holdsTextRuns(d->facts, d->mapped) && runsMayBeVisited(*d)) {
            more.push_back(runTextCall(d->handle));
            kinds.push_back({d, Reply::runText});
        }
    }
    finishRound(more, kinds);
    if (needs & kParentRole)
        findEditableChildren(nodes);
    for (auto* d : nodes) {
        if (d->byIndex.empty())
            continue;
        std::vector<NodeHandle> all;
        for (auto& c : d->byIndex)
            if (!c.isNull())
                all.push_back(std::move(c));
        d->byIndex.clear();
        d->children = std::move(all);
    }
    // From here on the list of children is final. placeRuns mixes run handles into it, so it must
    // come after the replacement above, which would otherwise throw them away. The test for empty
    // runs keeps a node that already has its runs from being mixed a second time.
    readChildRanges(nodes);
    for (auto* d : nodes)
        if (d->runSource && d->runs.empty())
            placeRuns(*d);
    // Round 3: the text itself (GTK 4 returns nothing for GetText(0, -1), so the length is asked first).
    more.clear();
    kinds.clear();
    for (auto* d : nodes) {
        if (!d->alive || !wantsText(*d))
            continue;
        // A length of zero is answered here without a call. A negative count matches neither
        // branch and leaves the text as it was.
        if (d->characterCount > 0) {
            more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Text", "GetText",
                            g_variant_new("(ii)", 0, d->characterCount), "(s)"});
            kinds.push_back({d, Reply::text});
        } else if (d->characterCount == 0) {
            d->text = "";
        }
    }
    if (needs & kRunFrames)
        for (auto* d : nodes) {
            const bool window = windowRelative(d->handle.bus()) || d->windowToScreen;
            for (std::size_t r = 0; r < d->runs.size(); ++r) {
                // Frames already held are not measured again. The range sent is the one inkedRange
                // gives for the run, while the pending entry carries the run's own number, which
                // is its slot in runExtents.
                if (d->runExtents[r])
                    continue;
                const InlineObject ink = inkedRange(d->runs[r]);
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Text", "GetRangeExtents",
                                g_variant_new("(iiu)", ink.start, ink.end,
                                              window ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                                "(iiii)"});
                kinds.push_back({d, Reply::runExtents, int(r)});
            }
        }
    for (auto* d : nodes) {
        if (actionNamesKnown(*d, needs))
            continue;
        // The size of atspiActions comes from the NActions reply of the previous round. Three
        // actions cost three calls for names alone and six with key bindings.
        for (int a = 0; a < int(d->facts.atspiActions.size()); ++a) {
            more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Action", "GetName",
                            g_variant_new("(i)", a), "(s)"});
            kinds.push_back({d, Reply::actionName, a});
            if (!(needs & kActions))
                continue; // names only: key bindings matter for menu shortcuts alone
            more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Action", "GetKeyBinding",
                            g_variant_new("(i)", a), "(s)"});
            kinds.push_back({d, Reply::keyBinding, a});
        }
    }
    finishRound(more, kinds);
    for (auto* d : nodes) {
        if (!d->alive)
            continue;
        // actionsRead is still set only if the count and the names were read without a failure, so
        // a partial list does not reach the mirror. A failed key binding does not matter here, as
        // bindings are not handed over.
        if (d->actionsRead && watchingTrees)
            mirror.keepActions(d->handle, d->facts, d->facts.atspiActions);
        remap(*d);
    }
}

bool AtspiBackend::Impl::actionNamesKnown(const NodeData& d, uint32_t needs) {
    return d.actionsKnown && !(needs & kActions); // key bindings are never kept
}

// Decides whether a node's text is worth reading when only part of the screen is of interest.
// Without a clip, or for the root of the request, the answer is yes. An extent not yet asked for
// also counts as yes, so that text is not lost for want of a frame.
bool AtspiBackend::Impl::runsMayBeVisited(const NodeData& d) {
    if (!runsClip || d.handle == runsRoot)
        return true;
    if (!(d.facts.interfaces & kAtspiComponent))
        return false; // frameless: pruned
    if (!d.extents)
        return true; // not known yet
    auto frame = screenFrame(d);
    return frame && frame->intersects(*runsClip);
}

// Marks combo boxes that have an editable child, which a combo box's own facts do not show. It
// uses roundOne directly, so the children get their core and no dependent rounds of their own.
void AtspiBackend::Impl::findEditableChildren(const std::vector<NodeData*>& nodes) {
    std::vector<NodeData*> combos;
    for (auto* d : nodes)
        if (d->alive && d->facts.role == ATSPI_ROLE_COMBO_BOX)
            combos.push_back(d);
    if (combos.empty())
        return;
    std::vector<NodeData*> unread;
    for (auto* d : combos)
        if (!d->children)
            unread.push_back(d);
    // Core::known leaves out the core calls, since these nodes have theirs. The lists stay in
    // d->children.
    roundOne(unread, kChildren, Core::known);
    std::vector<NodeData> kids;
    // Gives the combo box for each entry of kids: two children of A and one of B make A, A, B.
    std::vector<NodeData*> owners;
    for (auto* d : combos)
        if (d->children && *d->children)
            for (const auto& c : **d->children) {
                kids.push_back(NodeData{c});
                owners.push_back(d);
            }
    // Pointers are taken in a separate loop, after kids has stopped growing; taken earlier, they
    // would dangle when the vector moved its elements.
    std::vector<NodeData*> ptrs;
    for (auto& k : kids)
        ptrs.push_back(&k);
    roundOne(ptrs, kCore, Core::read);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const auto& k = kids[i];
        const bool editable = k.facts.has(ATSPI_STATE_EDITABLE) || k.facts.role == ATSPI_ROLE_ENTRY ||
                              (k.facts.interfaces & kAtspiEditableText);
        if (k.alive && editable) {
            owners[i]->facts.hasEditableChild = true;
            owners[i]->mapped = mapAtspiNode(owners[i]->facts);
        }
    }
}

// Sends one round and stores each reply in the node and field named by the entry of kinds at the
// same index. kinds must be at least as long as calls.
void AtspiBackend::Impl::finishRound(std::vector<Call>& calls, const std::vector<Pending>& kinds) {
    if (calls.empty())
        return;
    callAll(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto [d, kind, index] = kinds[i];
        // Both kinds of frame are handled before the general failure test, because for them the
        // error itself is stored as the result. Other failed replies leave their field untouched.
        if (kind == Reply::extents) {
            readExtras(*d, calls, i, kExtents, false);
            continue;
        }
        if (kind == Reply::runExtents) {
            if (std::size_t(index) < d->runExtents.size())
                d->runExtents[std::size_t(index)] = extentsFrom(calls[i].result, d->windowToScreen);
            continue;
        }
        if (!calls[i].result) {
            if (kind == Reply::actionList || kind == Reply::actionName)
                d->actionsRead = false; // an action name not read is not kept
            continue;
        }
        GVariant* reply = calls[i].result->get();
        switch (kind) {
        case Reply::extents:
        case Reply::runExtents:
            break;
        case Reply::runText:
            d->runSource = runTextFrom(calls[i]);
            break;
        case Reply::characterCount:
            if (auto v = propertyValue(calls[i].result);
                v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
                d->characterCount = g_variant_get_int32(v.get());
            break;
        case Reply::parentRole: {
            guint32 r = 0;
            g_variant_get(reply, "(u)", &r);
            d->facts.parentRole = AtspiRole(r);
            break;
        }
        case Reply::text: {
            const char* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            d->text = text;
            break;
        }
        case Reply::actionList:
            if (auto v = propertyValue(calls[i].result);
                v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) {
                // The count comes from the application, so it is held between 0 and kMaxActions
                // before it sizes anything. The empty strings are slots for the names and bindings
                // of the next round; a slot whose call fails stays empty.
                const int count = std::clamp(g_variant_get_int32(v.get()), 0, kMaxActions);
                d->facts.atspiActions.assign(std::size_t(count), std::string());
                d->keyBindings.assign(std::size_t(count), std::string());
                d->actionsRead = true;
            }
            break;
        case Reply::documentUrl: {
            const char* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            (index == 0 ? d->documentUrl : d->documentUri) = address;
            break;
        }
        case Reply::linkUri: {
            const char* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            d->linkUri = address;
            break;
        }
        case Reply::keyBinding: {
            const char* binding = nullptr;
            g_variant_get(reply, "(&s)", &binding);
            if (std::size_t(index) < d->keyBindings.size())
                d->keyBindings[std::size_t(index)] = binding;
            break;
        }
        case Reply::actionName: {
            const char* name = nullptr;
            g_variant_get(reply, "(&s)", &name);
            if (std::size_t(index) < d->facts.atspiActions.size())
                d->facts.atspiActions[std::size_t(index)] = name;
            break;
        }
        case Reply::childAtIndex: {
            const char* b = nullptr;
            const char* p = nullptr;
            g_variant_get(reply, "((&s&o))", &b, &p);
            if (std::strcmp(p, kNullPath) != 0 && std::size_t(index) < d->byIndex.size())
                d->byIndex[std::size_t(index)] = handle(b, p);
            break;
        }
        case Reply::currentValue:
        case Reply::minimumValue:
        case Reply::maximumValue:
        case Reply::minimumIncrement: {
            // One usable number among the four is enough to set hasValue. A reply that is not a
            // double is ignored.
            auto v = propertyValue(calls[i].result);
            if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE))
                break;
            double number = g_variant_get_double(v.get());
            d->hasValue = true;
            (kind == Reply::currentValue   ? d->current
             : kind == Reply::minimumValue ? d->minimum
             : kind == Reply::maximumValue ? d->maximum
                                           : d->increment) = number;
            break;
        }
        }
    }
}

// Splits the node's text into runs and weaves them between its real children. runExtents is made
// the same length as runs, which lets other code use one index for both. If the children could not
// be read, the runs are kept but the list is left alone.
void AtspiBackend::Impl::placeRuns(NodeData& d) {
    d.runs = splitTextRuns(*d.runSource, inlineObjectsOf(*d.runSource, d.childTexts));
    d.runExtents.assign(d.runs.size(), std::nullopt);
    if (d.runs.empty() || !d.children || !*d.children)
        return;
    // A reference into d.children, so the new list is built apart and moved in at the end. If the
    // slots come back as run 0, child 0, run 1, the result is the first run's handle, the real
    // child, then the second run's handle.
    const std::vector<NodeHandle>& real = **d.children;
    std::vector<NodeHandle> all;
    for (const auto& slot : interleaveTextRuns(real.size(), d.runs))
        all.push_back(slot.kind == ChildSlot::Kind::child ? real[slot.index]
                                                          : d.handle.withTextRun(int32_t(slot.index)));
    d.children = std::move(all);
}

// Builds a run's data from its parent without a call. r must be below parent.runs.size(), which
// loadRuns checks first. States other than the four copied here stay unset, as they describe the
// parent and not the run.
NodeData AtspiBackend::Impl::makeRun(const NodeData& parent, std::size_t r) {
    const TextRun& run = parent.runs[r];
    NodeData d;
    d.handle = parent.handle.withTextRun(int32_t(r));
    d.facts.role = ATSPI_ROLE_STATIC;
    d.facts.interfaces = kAtspiComponent | kAtspiText;
    for (auto s : {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING})
        if (parent.facts.has(s))
            d.facts.states |= uint64_t(1) << unsigned(s);
    d.facts.toolkit = parent.facts.toolkit;
    d.facts.textContent = run.text;
    d.parent = parent.handle;
    // An empty list, not an unset one: a run is a leaf, and its children count as already read.
    d.children = std::vector<NodeHandle>{};
    d.text = run.text;
    d.characterCount = run.end - run.start;
    d.roleName = "static";
    // Set only if the parent was loaded with kRunFrames; otherwise the run's extents remain
    // unknown.
    d.extents = parent.runExtents[r];
    d.windowToScreen = parent.windowToScreen;
    d.windowTitle = parent.windowTitle;
    d.mapped = mapAtspiNode(d.facts);
    return d;
}

// roundOne mapped the node before its text, actions and parent role were there, so the mapping is
// repeated with the fuller facts. The old mapping is used first, to tell whether the text belongs
// in textContent, and that must happen before the new one is made.
void AtspiBackend::Impl::remap(NodeData& d) {
    if (d.mapped.role == std::optional<std::string>("AXStaticText") && d.text)
        d.facts.textContent = d.text;
    d.mapped = mapAtspiNode(d.facts);
}

} // namespace kv::platform

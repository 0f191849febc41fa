// Attribute evaluation, attributes that need more than one node, selection and windows.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

// ---- attribute evaluation ----

AxResult<AxValue> AtspiBackend::Impl::optionalText(const std::optional<std::string>& s) {
    // A missing string becomes noValue, while a string that is present but empty is still returned
    // as a value.
    if (!s)
        return std::unexpected(AxError::noValue);
    return AxValue(*s);
}

// Answers from what is already loaded into d, so d must hold the facts the name depends on. A node
// that could not be read gives its own error for every name, which keeps default field values from
// passing as real ones. Names that need other nodes, such as AXWindows or AXTopLevelUIElement, are
// answered by special; here they end in attributeUnsupported.
AxResult<AxValue> AtspiBackend::Impl::evaluate(NodeData& d, std::string_view name) {
    if (!d.alive)
        return std::unexpected(d.alive.error());
    const AxMapped& m = d.mapped;
    if (name == "AXRole")
        return optionalText(m.role);
    if (name == "AXSubrole")
        return optionalText(m.subrole);
    if (name == "AXRoleDescription")
        return optionalText(m.roleDescription);
    if (name == "AXTitle")
        return optionalText(m.title);
    if (name == "AXDescription")
        return optionalText(m.description);
    if (name == "AXHelp")
        return optionalText(m.help);
    if (name == "KVNativeRole")
        return AxValue(d.roleName);
    if (name == "AXIdentifier") {
        if (d.accessibleId.empty())
            return std::unexpected(AxError::noValue);
        return AxValue(d.accessibleId);
    }
    if (name == "AXParent") {
        // An application's root has the desktop above it, which is no element here.
        if (d.parent.isNull() || d.handle.path() == kRootPath || d.parent.bus() == kRegistry)
            return std::unexpected(AxError::noValue);
        return AxValue(d.parent);
    }
    if (name == "AXChildren" || name == "AXChildrenInNavigationOrder") {
        // Two different gaps: an empty optional means the children were not read (cannotComplete),
        // an error inside it is the failure of the read itself. A node without children passes
        // both checks and gives an empty list.
        if (!d.children)
            return std::unexpected(AxError::cannotComplete);
        if (!*d.children)
            return std::unexpected(d.children->error());
        AxValue::List list;
        for (const auto& c : **d.children)
            list.push_back(AxValue(c));
        return AxValue(std::move(list));
    }
    if (name == "AXFrame" || name == "AXPosition" || name == "AXSize") {
        // Frame, position and size all come from the one screenFrame result, so they agree with
        // each other; its error is passed on unchanged for each of the three names.
        if (!(d.facts.interfaces & kAtspiComponent))
            return std::unexpected(AxError::attributeUnsupported);
        auto frame = screenFrame(d);
        if (!frame)
            return std::unexpected(frame.error());
        if (name == "AXFrame")
            return AxValue(*frame);
        if (name == "AXPosition")
            return AxValue(frame->origin);
        return AxValue(frame->size);
    }
    if (name == "AXValue")
        return value(d);
    if (name == "AXMinValue" || name == "AXMaxValue") {
        if (!d.hasValue)
            return std::unexpected(AxError::attributeUnsupported);
        return AxValue(name == "AXMinValue" ? d.minimum : d.maximum);
    }
    if (name == "AXValueDescription") {
        // Same condition as in namesOf, so the description is offered exactly where the minimum
        // and maximum are.
        if (!d.hasValue)
            return std::unexpected(AxError::attributeUnsupported);
        // A page's value text ("8:00 PM" for the number 20) describes the value; the number
        // stands in where there is none.
        if (auto text = d.objAttrs.find("valuetext"); text != d.objAttrs.end() && !text->second.empty())
            return AxValue(text->second);
        return AxValue(formatNumber(d.current));
    }
    if (name == "AXNumberOfCharacters") {
        // The length of a secret is withheld along with its text. A negative count is reported as
        // 0.
        if (!(d.facts.interfaces & kAtspiText) || m.value == AxValueSource::secret)
            return std::unexpected(AxError::attributeUnsupported);
        return AxValue(int64_t(std::max(d.characterCount, 0)));
    }
    if (name == "AXPlaceholderValue")
        return objectAttribute(d, "placeholder-text");
    if (name == kActionNamesAttribute) {
        std::vector<std::string> names;
        for (const auto& a : m.actions)
            names.push_back(a.name);
        return actionNamesValue(names);
    }
    if (name == "AXURL")
        return linkTarget(d);
    if (name == "AXDOMIdentifier")
        return objectAttribute(d, "id");
    if (name == "AXDOMClassList") {
        auto c = objectAttribute(d, "class");
        if (!c)
            return c;
        AxValue::List list;
        std::string all = *c->as<std::string>();
        std::size_t start = 0;
        // Splits at spaces and drops empty pieces. For "a  b" with two spaces: start 0, end 1
        // gives "a"; start 2, end 2 gives nothing; start 3 finds no space, so end becomes 4 and
        // gives "b"; start 5 ends the loop. An empty class attribute gives an empty list, a
        // missing one noValue.
        while (start < all.size()) {
            std::size_t end = all.find(' ', start);
            if (end == std::string::npos)
                end = all.size();
            if (end > start)
                list.push_back(AxValue(all.substr(start, end - start)));
            start = end + 1;
        }
        return AxValue(std::move(list));
    }
    if (name == "AXMenuItemCmdChar" || name == "AXMenuItemCmdModifiers") {
        if (!isMenuItemRole(d.facts.role))
            return std::unexpected(AxError::attributeUnsupported);
        auto shortcut = menuShortcut(d);
        // A menu item whose bindings yield no shortcut has neither attribute. A shortcut without a
        // character still reports its modifiers, and only AXMenuItemCmdChar is noValue.
        if (!shortcut || (name == "AXMenuItemCmdChar" && shortcut->character.empty()))
            return std::unexpected(AxError::noValue);
        if (name == "AXMenuItemCmdChar")
            return AxValue(shortcut->character);
        return AxValue(shortcut->modifiers);
    }
    // Either state is enough to count as enabled; only a node with neither is disabled.
    if (name == "AXEnabled")
        return AxValue(d.facts.has(ATSPI_STATE_SENSITIVE) || d.facts.has(ATSPI_STATE_ENABLED));
    // Laid out on screen: false for the items of a closed menu, the pages behind a tab, the rows
    // scrolled out of a list. Read on demand, so not among the listed attribute names. GTK 4 (as of
    // 4.8) never sets the state, not even on what is on screen: there it is unsupported.
    if (name == "AXShowing") {
        auto toolkit = toolkits.find(d.handle.bus());
        // The entry holds the toolkit's name and its major version. An application with no entry
        // is not treated as GTK 4, so its state is reported as it stands.
        if (toolkit != toolkits.end() && (toolkit->second.first == "GTK" || toolkit->second.first == "gtk") &&
            toolkit->second.second >= 4)
            return std::unexpected(AxError::attributeUnsupported);
        return AxValue(d.facts.has(ATSPI_STATE_SHOWING));
    }
    if (name == "AXFocused")
        return AxValue(d.facts.has(ATSPI_STATE_FOCUSED));
    if (name == "AXSelected")
        return AxValue(d.facts.has(ATSPI_STATE_SELECTED));
    if (name == "AXExpanded") {
        // Keeps "collapsed" apart from "cannot expand": the first is false, the second
        // attributeUnsupported.
        if (!d.facts.has(ATSPI_STATE_EXPANDABLE))
            return std::unexpected(AxError::attributeUnsupported);
        return AxValue(d.facts.has(ATSPI_STATE_EXPANDED));
    }
    // On a node without a window role these three names fall through to the final
    // attributeUnsupported instead of reading as false.
    if (isWindowRole(d.facts.role)) {
        if (name == "AXMain")
            return AxValue(d.facts.has(ATSPI_STATE_ACTIVE));
        if (name == "AXMinimized")
            return AxValue(d.facts.has(ATSPI_STATE_ICONIFIED));
        if (name == "AXModal")
            return AxValue(d.facts.has(ATSPI_STATE_MODAL));
    }
    return std::unexpected(AxError::attributeUnsupported);
}

// The first binding that parseKeyBinding accepts wins, so the order of keyBindings matters;
// bindings it rejects are skipped.
std::optional<MenuShortcut> AtspiBackend::Impl::menuShortcut(const NodeData& d) {
    for (const auto& binding : d.keyBindings)
        if (auto shortcut = parseKeyBinding(binding))
            return shortcut;
    return std::nullopt;
}

AxResult<AxValue> AtspiBackend::Impl::linkTarget(const NodeData& d) {
    // A document's own address first, as its "DocURL" or else its "URI"; then a link's target: its
    // "href" attribute, else what its Hyperlink interface gives.
    for (const std::string* address : {&d.documentUrl, &d.documentUri})
        if (!address->empty())
            return AxValue(*address);
    // The document addresses above are tried whatever the role. From here on only links go
    // further, so other nodes without an address give noValue and not attributeUnsupported.
    if (d.facts.role != ATSPI_ROLE_LINK)
        return std::unexpected(AxError::noValue);
    if (auto href = objectAttribute(d, "href"))
        return href;
    if (!d.linkUri.empty())
        return AxValue(d.linkUri);
    return std::unexpected(AxError::noValue);
}

// An attribute that is present but empty is a value; only an absent key gives noValue.
AxResult<AxValue> AtspiBackend::Impl::objectAttribute(const NodeData& d, const char* key) {
    auto it = d.objAttrs.find(key);
    if (it == d.objAttrs.end())
        return std::unexpected(AxError::noValue);
    return AxValue(it->second);
}

// The mapping has already decided where a node's value comes from; this reads that source.
// attributeUnsupported is for nodes that have no value at all, noValue for those that have one
// which cannot be given now. namesOf follows the same split and leaves out AXValue only for the
// source none.
AxResult<AxValue> AtspiBackend::Impl::value(const NodeData& d) {
    switch (d.mapped.value) {
    case AxValueSource::none:
        return std::unexpected(AxError::attributeUnsupported);
    case AxValueSource::secret:
        return std::unexpected(AxError::noValue); // never leaves the backend
    case AxValueSource::checked:
        // A page tab's value follows its selection and not its checked state: the selected tab
        // reads 1, the others 0.
        if (d.facts.role == ATSPI_ROLE_PAGE_TAB)
            return AxValue(int64_t(d.facts.has(ATSPI_STATE_SELECTED) ? 1 : 0));
        return AxValue(int64_t(d.facts.has(ATSPI_STATE_CHECKED) ? 1 : 0));
    case AxValueSource::number:
        if (!d.hasValue)
            return std::unexpected(AxError::noValue);
        return AxValue(d.current);
    case AxValueSource::text:
        // Three cases: text that was read is returned as it is; a node without the Text interface
        // uses its name as its value; a node that has the interface but no text loaded gives an
        // empty string.
        if (d.text)
            return AxValue(*d.text);
        if (!(d.facts.interfaces & kAtspiText))
            return AxValue(d.facts.name);
        return AxValue(std::string());
    }
    return std::unexpected(AxError::attributeUnsupported);
}

// The conditions follow those of evaluate and special, so a change to what either answers usually
// needs one here too. Being listed does not promise a value: AXParent is always listed, yet reads
// as noValue on an application's root.
std::vector<std::string> AtspiBackend::Impl::namesOf(NodeData& d) {
    std::vector<std::string> names;
    const AxMapped& m = d.mapped;
    auto addIf = [&](bool cond, const char* n) {
        if (cond)
            names.push_back(n);
    };
    addIf(bool(m.role), "AXRole");
    addIf(bool(m.roleDescription), "AXRoleDescription");
    addIf(bool(m.subrole), "AXSubrole");
    addIf(bool(m.title), "AXTitle");
    addIf(bool(m.description), "AXDescription");
    addIf(bool(m.help), "AXHelp");
    addIf(true, "AXParent");
    addIf(true, "AXChildren");
    addIf(true, "AXChildrenInNavigationOrder");
    addIf(true, "AXEnabled");
    addIf(true, "AXFocused");
    addIf(d.facts.has(ATSPI_STATE_SELECTABLE), "AXSelected");
    addIf(d.facts.has(ATSPI_STATE_EXPANDABLE), "AXExpanded");
    bool component = d.facts.interfaces & kAtspiComponent;
    addIf(component, "AXFrame");
    addIf(component, "AXPosition");
    addIf(component, "AXSize");
    addIf(m.value != AxValueSource::none, "AXValue");
    addIf(d.hasValue, "AXMinValue");
    addIf(d.hasValue, "AXMaxValue");
    addIf(d.hasValue, "AXValueDescription");
    addIf((d.facts.interfaces & kAtspiText) && m.value != AxValueSource::secret, "AXNumberOfCharacters");
    addIf(d.objAttrs.count("placeholder-text") > 0, "AXPlaceholderValue");
    addIf(d.objAttrs.count("id") > 0, "AXDOMIdentifier");
    addIf(d.objAttrs.count("class") > 0, "AXDOMClassList");
    addIf(!d.accessibleId.empty(), "AXIdentifier");
    // The role is tested first, so bindings on other kinds of node are not parsed. The modifiers
    // are listed for any shortcut, the character only when there is one, as evaluate answers them.
    const bool shortcut = isMenuItemRole(d.facts.role) && menuShortcut(d);
    addIf(shortcut && !menuShortcut(d)->character.empty(), "AXMenuItemCmdChar");
    addIf(shortcut, "AXMenuItemCmdModifiers");
    // Listed by role alone, before it is known whether there is an address, so reading it may
    // still give noValue.
    addIf(d.facts.role == ATSPI_ROLE_LINK || d.facts.role == ATSPI_ROLE_DOCUMENT_WEB, "AXURL");
    bool window = isWindowRole(d.facts.role);
    addIf(window, "AXMain");
    addIf(window, "AXMinimized");
    addIf(window, "AXModal");
    // The application's names lead down to its windows and focus, the other nodes' names lead up
    // to their window. These are answered by special, not by evaluate.
    bool app = d.facts.role == ATSPI_ROLE_APPLICATION;
    addIf(app, "AXWindows");
    addIf(app, "AXFocusedWindow");
    addIf(app, "AXMainWindow");
    addIf(app, "AXFocusedUIElement");
    addIf(!app, "AXTopLevelUIElement");
    addIf(!app, "AXWindow");
    addIf(true, "KVNativeRole");
    return names;
}

// ---- attributes that need more than one node ----

std::optional<AxResult<AxValue>> AtspiBackend::Impl::special(const NodeHandle& node, std::string_view name) {
    // The outer optional tells whether the name belongs here: nullopt means it is not one of these
    // attributes, while a lookup that failed is an engaged optional holding the error. For the
    // system-wide handle the answer is always engaged, with attributeUnsupported for names it does
    // not know.
    if (node.isSystemWide()) {
        if (name == "AXRole")
            return AxResult<AxValue>(AxValue("AXSystemWide"));
        if (name == "AXFocusedUIElement") {
            auto f = focusedIn("");
            return f ? AxResult<AxValue>(AxValue(*f)) : AxResult<AxValue>(std::unexpected(f.error()));
        }
        if (name == "AXFocusedApplication") {
            auto f = focusedIn("");
            if (!f)
                return AxResult<AxValue>(std::unexpected(f.error()));
            // The focused application is derived from the focused element: the root path on the
            // bus that hostBusOf gives for it. If no focused element can be found, that error
            // stands for the application too.
            return AxResult<AxValue>(AxValue(NodeHandle(hostBusOf(*f), kRootPath)));
        }
        return AxResult<AxValue>(std::unexpected(AxError::attributeUnsupported));
    }
    if (name == "AXWindows" || name == "AXFocusedWindow") {
        // Core facts are enough, since only liveness, role and states are looked at below.
        WindowLookup found = lookUpWindows(node, kCore);
        const NodeData& d = found.app;
        if (!d.alive)
            return AxResult<AxValue>(std::unexpected(d.alive.error()));
        if (d.facts.role != ATSPI_ROLE_APPLICATION || !d.children || !*d.children)
            return AxResult<AxValue>(std::unexpected(AxError::attributeUnsupported));
        AxValue::List windows;
        for (auto& k : found.windows) {
            // A child that could not be read or is no window is passed over, so one broken window
            // does not fail the whole list.
            if (!k.alive || !isWindowRole(k.facts.role))
                continue;
            if (name == "AXFocusedWindow" && k.facts.has(ATSPI_STATE_ACTIVE))
                return AxResult<AxValue>(AxValue(k.handle));
            windows.push_back(AxValue(k.handle));
        }
        // Reached only when no window was active. The list gathered on the way is dropped.
        if (name == "AXFocusedWindow")
            return AxResult<AxValue>(std::unexpected(AxError::noValue));
        return AxResult<AxValue>(AxValue(std::move(windows)));
    }
    if (name == "AXMainWindow") {
        auto main = mainWindow(node);
        return main ? AxResult<AxValue>(AxValue(*main)) : AxResult<AxValue>(std::unexpected(main.error()));
    }
    if (name == "AXFocusedUIElement") {
        // Only the node's bus matters, so every node on the same bus gets the same answer.
        auto f = focusedIn(node.bus());
        return f ? AxResult<AxValue>(AxValue(*f)) : AxResult<AxValue>(std::unexpected(f.error()));
    }
    if (name == "AXTopLevelUIElement" || name == "AXWindow") {
        // The outermost window on the way up to the application: a widget inside a window may
        // carry a window's role of its own (the file chooser embedded in its dialog).
        std::optional<NodeHandle> window;
        NodeHandle current = node;
        // Starts at the node itself, so a window can be its own answer. For button, embedded
        // chooser, dialog, application, window is set to the chooser, then overwritten by the
        // dialog, and the application ends the walk. Each step waits for a read; the limit bounds
        // the cost and stops a chain of parents that runs in a circle. An ancestor that cannot be
        // read fails the whole lookup.
        for (int i = 0; i < kMaxAncestors; ++i) {
            NodeData d = loadOne(current, kCore);
            if (!d.alive)
                return AxResult<AxValue>(std::unexpected(d.alive.error()));
            if (d.facts.role == ATSPI_ROLE_APPLICATION)
                break;
            if (isWindowRole(d.facts.role))
                window = current;
            if (d.parent.isNull())
                break;
            current = d.parent;
        }
        if (window)
            return AxResult<AxValue>(AxValue(*window));
        return AxResult<AxValue>(std::unexpected(AxError::noValue));
    }
    return std::nullopt;
}

// ---- selection and windows ----

AxStatus AtspiBackend::Impl::select(const NodeData& d, bool selected) {
    // Selection is changed through the parent's Selection interface, by the child's index, so a
    // node without a parent cannot be selected even if it is selectable.
    if (!d.facts.has(ATSPI_STATE_SELECTABLE) || d.parent.isNull())
        return std::unexpected(AxError::attributeUnsupported);
    // Judged by the states loaded into d; when they already match, this succeeds without a call.
    if (d.facts.has(ATSPI_STATE_SELECTED) == selected)
        return {};
    auto index = call(d.handle, kAccessible, "GetIndexInParent", nullptr, "(i)");
    if (!index)
        return std::unexpected(index.error());
    gint32 i = -1;
    g_variant_get(index->get(), "(i)", &i);
    // AT-SPI answers -1 when the object has no index in a parent; passing that on would not name
    // any child.
    if (i < 0)
        return std::unexpected(AxError::cannotComplete);
    // Both methods take the index among all the parent's children, which is what GetIndexInParent
    // gave.
    return callForStatus(d.parent, "org.a11y.atspi.Selection", selected ? "SelectChild" : "DeselectChild",
                         g_variant_new("(i)", i));
}

// Reads an application and its windows in few round trips by guessing: the windows found last time
// (keptWindows) are read in the same batch as the application and its child list. Only windows the
// guess missed need further rounds. The caller's own calls in alongside travel in that batch too
// and come back, in their order, in out.alongside.
AtspiBackend::Impl::WindowLookup
AtspiBackend::Impl::lookUpWindows(const NodeHandle& app, uint32_t windowNeeds, std::vector<Call> alongside) {
    WindowLookup out;
    out.app.handle = app;
    loadApplications({&out.app});
    const bool frames = windowNeeds & kExtents;
    // Replies are found by position, so the order is fixed: the application's core calls, its
    // GetChildren, then for each kept window its core calls and perhaps its extents, and the
    // caller's calls last.
    std::vector<Call> calls;
    pushCore(calls, app);
    calls.push_back({app.bus(), app.path(), kAccessible, "GetChildren", nullptr, "(a(so))"});
    struct Ahead {
        NodeData d;
        std::size_t first;
        bool frame;
    };
    std::vector<Ahead> ahead;
    if (auto kept = keptWindows.find(app); kept != keptWindows.end())
        for (const auto& [window, component] : kept->second.windows) {
            // The position is noted before the window's calls are pushed, so it marks its first
            // reply. Extents are asked for ahead only if the caller wants frames and the window
            // had the Component interface last time.
            ahead.push_back({NodeData{window}, calls.size(), frames && component});
            pushCore(calls, window);
            if (ahead.back().frame)
                pushExtras(calls, window, kExtents, windowRelative(window.bus()));
        }
    const std::size_t alongsideAt = calls.size();
    std::move(alongside.begin(), alongside.end(), std::back_inserter(calls));
    callAll(calls);
    // Only the tail is moved out; the replies for the application and the kept windows stay at
    // their positions and are read below.
    out.alongside.assign(std::make_move_iterator(calls.begin() + std::ptrdiff_t(alongsideAt)),
                         std::make_move_iterator(calls.end()));
    // readCore has to run first: it settles whether the application is alive and returns the
    // position after its core replies, which is where the GetChildren reply sits.
    if (const std::size_t children = readCore(out.app, calls, 0); out.app.alive)
        readExtras(out.app, calls, children, 0, true);
    out.app.mapped = mapAtspiNode(out.app.facts);
    // Without a child list there is nothing to check the guess against, so the windows stay empty
    // and the kept list is left as it was. The caller's replies have already been handed over.
    if (!out.app.alive || !out.app.children || !*out.app.children)
        return out;
    for (auto& a : ahead) {
        const std::size_t extentsAt = readCore(a.d, calls, a.first);
        if (a.d.alive && a.frame)
            a.d.extents = extentsFrom(calls[extentsAt].result, std::nullopt);
        a.d.mapped = mapAtspiNode(a.d.facts);
    }
    const auto& children = **out.app.children;
    out.windows.reserve(children.size()); // the pointers below stay valid
    std::vector<NodeData*> unread, framesToRead;
    // The fresh child list decides, in its order. With A and B kept and B and C reported, B takes
    // over the read made ahead, C goes to unread, and A's replies are dropped.
    for (const auto& c : children) {
        auto read = std::find_if(ahead.begin(), ahead.end(), [&](const Ahead& a) { return a.d.handle == c; });
        out.windows.push_back(read != ahead.end() ? std::move(read->d) : NodeData{c});
        NodeData& w = out.windows.back();
        if (read == ahead.end())
            unread.push_back(&w);
        else if (frames && w.alive && !w.extents)
            framesToRead.push_back(&w);
    }
    // Windows not guessed get their first round here. They then join those still lacking a frame,
    // such as a window kept as having no Component interface, for the dependent rounds.
    if (!unread.empty())
        roundOne(unread, windowNeeds, Core::read);
    framesToRead.insert(framesToRead.end(), unread.begin(), unread.end());
    if (!framesToRead.empty())
        dependentRounds(framesToRead, windowNeeds);
    // An interrupted lookup may hold windows that were not read, and a node that is no application
    // has no window list worth keeping; neither may replace the kept one.
    if (out.app.facts.role != ATSPI_ROLE_APPLICATION || interrupted())
        return out;
    // The map is bounded by dropping it whole when a new application would exceed the limit;
    // updating an application already in it does not trigger this. A lost entry costs only the
    // read ahead at the next lookup.
    if (keptWindows.size() >= kMaxKeptWindowLists && !keptWindows.contains(app))
        keptWindows.clear();
    auto& kept = keptWindows[app].windows;
    kept.clear();
    // The flag decides whether the next lookup asks for this window's extents ahead. A window that
    // could not be read is kept with false.
    for (const auto& w : out.windows)
        kept.emplace_back(w.handle, w.alive && (w.facts.interfaces & kAtspiComponent));
    return out;
}

// Combines two sources: the accessible windows with their active state, and the X11 toplevels of
// the same process, paired by title. chooseMainWindow picks from the pairs. Without an X11
// connection the candidates carry only what the accessible states say.
AxResult<NodeHandle> AtspiBackend::Impl::mainWindow(const NodeHandle& app) {
    WindowLookup found = lookUpWindows(app, kCore);
    const NodeData& d = found.app;
    if (!d.alive)
        return std::unexpected(d.alive.error());
    if (d.facts.role != ATSPI_ROLE_APPLICATION || !d.children || !*d.children)
        return std::unexpected(AxError::attributeUnsupported);
    std::vector<const NodeData*> windows;
    for (const auto& k : found.windows)
        if (k.alive && isWindowRole(k.facts.role))
            windows.push_back(&k);
    // The application's mapped toplevels, each matched to the window of its title (in order, when
    // titles repeat).
    std::vector<X11Toplevel> toplevels;
    // Zero stands for no window in X11. It is compared only with matched toplevels, and there are
    // none unless the connection is up.
    unsigned long active = 0;
    if (x11 && x11->connected()) {
        NodeData appData{app};
        loadApplications({&appData});
        // Restricting the toplevels to the application's process keeps another program's window
        // with the same title from being matched. With no known process id none are matched.
        if (auto p = pids.find(app.bus()); p != pids.end())
            for (auto& top : x11->toplevels())
                if (top.pid == p->second)
                    toplevels.push_back(std::move(top));
        active = x11->activeWindow();
    }
    std::vector<MainWindowCandidate> candidates;
    std::vector<bool> taken(toplevels.size(), false);
    for (const NodeData* w : windows) {
        MainWindowCandidate c;
        c.active = w->facts.has(ATSPI_STATE_ACTIVE);
        // Each toplevel is used once. With two windows and two toplevels all titled "Untitled",
        // the first window takes toplevel 0 and the second finds it taken and gets toplevel 1;
        // otherwise both would share toplevel 0 and its active mark.
        for (std::size_t t = 0; t < toplevels.size(); ++t)
            if (!taken[t] && toplevels[t].title == w->facts.name) {
                taken[t] = true;
                c.toplevel = toplevels[t];
                c.active = c.active || toplevels[t].window == active;
                break;
            }
        // Added for windows without a toplevel too, so that candidates and windows keep the same
        // indices; the chosen index is used on windows below.
        candidates.push_back(std::move(c));
    }
    auto chosen = chooseMainWindow(candidates);
    if (!chosen)
        return std::unexpected(AxError::noValue);
    return windows[*chosen]->handle;
}

// Goes through X11, finding the toplevel by process id and title. The process id is only looked
// up, not loaded, so the application must already have an entry in pids; otherwise this gives
// cannotComplete, as it does when no toplevel matches or activation fails.
AxStatus AtspiBackend::Impl::raise(const NodeData& window) {
    if (!x11 || !x11->connected())
        return std::unexpected(AxError::cannotComplete);
    auto p = pids.find(window.handle.bus());
    if (p == pids.end())
        return std::unexpected(AxError::cannotComplete);
    auto top = x11->find(p->second, window.facts.name);
    if (!top || !x11->activate(top->window))
        return std::unexpected(AxError::cannotComplete);
    return {};
}

// Leaves it to the application where on screen the node ends up. Since this serves an action, both
// a missing Component interface and an unsupported ScrollTo are reported as actionUnsupported.
AxStatus AtspiBackend::Impl::scrollToVisible(const NodeData& d) {
    if (!(d.facts.interfaces & kAtspiComponent))
        return std::unexpected(AxError::actionUnsupported);
    return callForStatus(d.handle, "org.a11y.atspi.Component", "ScrollTo",
                         g_variant_new("(u)", guint32(ATSPI_SCROLL_ANYWHERE)), AxError::actionUnsupported);
}

// For methods that answer with one boolean. The caller chooses which error stands for
// "unsupported", so attributes and actions can each report their own kind; other call errors pass
// through unchanged.
AxStatus AtspiBackend::Impl::callForStatus(const NodeHandle& node, const char* iface, const char* method,
                                           GVariant* params, AxError unsupported) {
    auto r = call(node, iface, method, params, "(b)");
    if (!r)
        return std::unexpected(r.error() == AxError::attributeUnsupported ? unsupported : r.error());
    gboolean done = FALSE;
    g_variant_get(r->get(), "(b)", &done);
    // A call can go through and still answer false, meaning the application did not do it; that is
    // a failure here.
    return done ? AxStatus() : AxStatus(std::unexpected(AxError::cannotComplete));
}

} // namespace kv::platform

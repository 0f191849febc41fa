#pragma once
// Private to the AT-SPI backend: the state its implementation files share and the helpers they use.
// AtspiBackend.cpp holds the public surface; the Impl's members are defined by topic in
// AtspiBackendCalls.cpp (D-Bus calls, applications, bus names), AtspiBackendNodeLoading.cpp (node data
// in pipelined rounds), AtspiBackendCacheReads.cpp (bulk reads through an application's cache),
// AtspiBackendAttributes.cpp (attribute evaluation, selection, windows), AtspiBackendFocus.cpp (focus),
// AtspiBackendEvents.cpp (events) and AtspiBackendHitTesting.cpp (frames and hit testing).

#include "platform/accessibility/ActionNamesAttribute.h"
#include "platform/accessibility/linux/AccessibilityExecutor.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/accessibility/linux/AtspiMapping.h"
#include "platform/accessibility/linux/AtspiTextRuns.h"
#include "platform/accessibility/linux/HitDescent.h"
#include "platform/accessibility/linux/LinkedCancellable.h"
#include "platform/accessibility/linux/MainWindowChoice.h"
#include "platform/accessibility/linux/ReplyRouter.h"
#include "platform/accessibility/linux/TreeMirror.h"
#include "platform/accessibility/linux/X11WindowStack.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "platform/core/MainActor.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kv::platform {

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr int kDefaultTimeoutMs = 6000; // the reference platform's default messaging time-out
constexpr int kMaxAncestors = 256;
// A node that embeds another program's tree has that tree's root as its child, seldom more.
constexpr int kMaxEmbeddingChildren = 4;
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr int kMaxChildrenByIndex = 10000;
constexpr int kMaxActions = 64;

inline void refuseMainThread(const char* what) {
    std::fprintf(stderr, "AtspiBackend::%s called on the GTK main thread; refused (it would deadlock)\n",
                 what);
#ifndef NDEBUG
    std::abort();
#endif
}

inline AxError mapGError(const GError* e) {
    if (!e)
        return AxError::cannotComplete;
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT)
        return AxError::cannotComplete;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            return AxError::invalidElement;
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_PROPERTY:
            return AxError::attributeUnsupported;
        default:
            return AxError::cannotComplete;
        }
    }
    return AxError::cannotComplete;
}

// Which pieces of a node a read needs.
enum Need : uint32_t {
    kCore = 1u << 0,          // role, states, interfaces, name, description, parent, child count, id
    kChildren = 1u << 1,      // the child list
    kExtents = 1u << 2,       // the screen frame
    kText = 1u << 3,          // text content of text-valued nodes
    kStaticText = 1u << 4,    // text content of static text only (for the name rule)
    kObjAttrs = 1u << 5,      // object attributes
    kValue = 1u << 6,         // the Value interface
    kActions = 1u << 7,       // the Action list
    kParentRole = 1u << 8,    // neighbours the role depends on: a menu's parent, a combo box's children
    kRoleName = 1u << 9,      // the raw AT-SPI role name
    kRuns = 1u << 10,         // text runs: placed between the children when those are read
    kRunFrames = 1u << 11,    // the text runs' frames
    kAccessibleId = 1u << 12, // the toolkit's identifier of the node (a call of its own)
    kPlaceholder = 1u << 13,  // object attributes, of the nodes that can show a placeholder
    kActionNames = 1u << 14,  // the Action list without key bindings (kActions reads both)
    kLinkTarget = 1u << 15,   // a link's target ("href" or its Hyperlink), a document's address
};

// Whether the node is one a placeholder belongs to: something one types into.
inline bool mayShowPlaceholder(const AtspiFacts& facts) {
    switch (facts.role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_EDITBAR:
        return true;
    default:
        return (facts.interfaces & kAtspiEditableText) != 0;
    }
}

// The needs of one node: a placeholder or a link target costs a read of its object attributes,
// made only where one can be (facts known) or wherever it may be (facts not known yet).
inline uint32_t nodeNeeds(uint32_t needs, const AtspiFacts* facts) {
    const bool placeholder = (needs & kPlaceholder) && (!facts || mayShowPlaceholder(*facts));
    const bool link = (needs & kLinkTarget) && (!facts || facts->role == ATSPI_ROLE_LINK);
    needs &= ~kPlaceholder;
    if (placeholder || link)
        needs |= kObjAttrs;
    return needs;
}

struct NodeData {
    NodeHandle handle;
    AxStatus alive;
    AtspiFacts facts;
    NodeHandle parent;
    int childCount = 0;
    std::string accessibleId;
    std::optional<AxResult<std::vector<NodeHandle>>> children;
    std::optional<AxResult<Rect>> extents;
    std::optional<std::string> text;
    int characterCount = -1;
    std::map<std::string, std::string> objAttrs;
    bool hasValue = false;
    double current = 0, minimum = 0, maximum = 0, increment = 0;
    std::string roleName;
    std::vector<std::string> keyBindings; // per action: "mnemonic;sequence;shortcut"
    bool actionsKnown = false;            // the action names came from the mirror: not read again
    bool actionsRead = false;             // the action names were read live, every one of them
    std::vector<NodeHandle> byIndex;      // children read one index at a time
    std::string windowTitle;              // the title of the window holding the node, when known
    std::optional<Point> windowToScreen;  // when set, extents are read window-relative and moved by it
    AxMapped mapped;
    // A node that holds text runs: its whole text, the runs in it and, when read, their frames.
    std::optional<std::string> runSource;
    std::vector<TextRun> runs;
    std::vector<std::optional<AxResult<Rect>>> runExtents;
    // Per child, its Hyperlink range and its text, read only when the node's text has fewer
    // embedded-object characters than the node has children (AtspiBackendHyperlinks.cpp).
    std::vector<ChildInText> childTexts;
    // A document's address: its "DocURL" and "URI" attributes, read with kLinkTarget.
    std::string documentUrl;
    std::string documentUri;
    // A link's target through its Hyperlink interface (web engines give no "href" attribute), read
    // with kLinkTarget when the object attributes hold none.
    std::string linkUri;
};

inline uint64_t stateBits(GVariant* au) {
    gsize n = 0;
    const guint32* words = static_cast<const guint32*>(g_variant_get_fixed_array(au, &n, 4));
    return (n > 0 ? words[0] : 0) | (n > 1 ? uint64_t(words[1]) << 32 : 0);
}

inline uint32_t interfaceBits(GVariant* as) {
    uint32_t bits = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, as);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
        bits |= atspiInterfaceBit(name);
    return bits;
}

inline std::vector<NodeHandle> handlesFrom(GVariant* list) {
    // a(so)
    std::vector<NodeHandle> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* bus = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path))
        if (std::strcmp(path, kNullPath) != 0)
            out.emplace_back(bus, path);
    return out;
}

// Whether the attribute is made from a node's name or description, which change without an event.
inline bool dependsOnNames(std::string_view name) {
    return name == "AXTitle" || name == "AXDescription" || name == "AXHelp" || name == "AXValue";
}

inline uint32_t needsFor(std::string_view name) {
    if (name == "AXTitle" || name == "AXDescription")
        return kCore | kStaticText;
    if (name == "AXChildren" || name == "AXChildrenInNavigationOrder")
        return kCore | kChildren | kRuns;
    if (name == "AXFrame" || name == "AXPosition" || name == "AXSize")
        return kCore | kExtents;
    if (name == "AXValue")
        return kCore | kText | kValue;
    if (name == "AXMinValue" || name == "AXMaxValue")
        return kCore | kValue;
    if (name == "AXValueDescription")
        return kCore | kValue | kObjAttrs;
    if (name == "AXNumberOfCharacters")
        return kCore | kText;
    if (name == "AXPlaceholderValue")
        return kCore | kPlaceholder;
    if (name == "AXDOMIdentifier" || name == "AXDOMClassList")
        return kCore | kObjAttrs;
    if (name == "AXIdentifier")
        return kCore | kAccessibleId;
    if (name == "KVNativeRole")
        return kCore | kRoleName;
    if (name == "AXMenuItemCmdChar" || name == "AXMenuItemCmdModifiers")
        return kCore | kActions;
    if (name == kActionNamesAttribute)
        return kCore | kActionNames;
    if (name == "AXURL")
        return kCore | kLinkTarget;
    if (name == "AXRole" || name == "AXRoleDescription" || name == "AXSubrole")
        return kCore | kParentRole;
    return kCore;
}

inline bool isMenuItemRole(AtspiRole r) {
    return r == ATSPI_ROLE_MENU_ITEM || r == ATSPI_ROLE_CHECK_MENU_ITEM || r == ATSPI_ROLE_RADIO_MENU_ITEM ||
           r == ATSPI_ROLE_TEAROFF_MENU_ITEM;
}

inline bool isWindowRole(AtspiRole r) {
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG ||
           r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_FILE_CHOOSER;
}

// A node whose parent is its own program's root is one of the program's top-levels.
inline TreePlace placeOf(const NodeHandle& node, const NodeHandle& parent) {
    const bool topLevel =
        node.path() != kRootPath && parent.path() == kRootPath && parent.bus() == node.bus();
    return topLevel ? TreePlace::topLevel : TreePlace::inside;
}

// The node's facts with its role as presented (see presentedRole), once its parent is known.
inline void presentRole(NodeData& d) {
    d.facts.role = presentedRole(d.facts, placeOf(d.handle, d.parent));
}

inline std::string formatNumber(double d) {
    return formatDouble(d);
}

struct AtspiBackend::Impl {
    // Everything below is touched on the executor thread only, except where noted.
    GObjectPtr<GDBusConnection> bus;
    std::unique_ptr<AccessibilityExecutor> executor;
    std::unique_ptr<X11WindowStack> x11;
    std::map<std::string, std::pair<std::string, int>> toolkits; // bus -> (name, major version)
    std::map<std::string, pid_t> pids;                           // bus -> pid
    // pid -> the bus of the registry entry taken as the process's application, once its root answered.
    std::map<pid_t, std::string> applications;
    std::map<std::string, int> timeouts; // bus -> ms
    std::atomic<int> globalTimeoutMs{kDefaultTimeoutMs};
    BulkReads bulkReads = BulkReads::cache;
    NodeHandle focused;
    struct Observer {
        std::string bus;
        std::vector<std::string> notifications;
        NotificationCallback callback;
    };
    std::map<uint64_t, Observer> observers;
    uint64_t nextObserver = 1;
    std::set<std::string> registeredEvents;
    std::vector<guint> eventSubscriptions; // on bus, delivered on the executor's context

    int timeoutFor(const std::string& busName) const;

    // ---- cancellation ----

    CancellationProvider cancellation; // set at creation, then only read (on callers' threads)

    // The public call in progress on the executor: the token it was made with and whether a wait was
    // cut short, or a call not sent, because that token was cancelled.
    struct Operation {
        explicit Operation(const CancellationToken& t) : token(t) {
            if (token.canBeCancelled())
                cancellable.emplace(token);
        }
        CancellationToken token;
        std::optional<LinkedCancellable> cancellable; // only for a token that can be cancelled
        bool interrupted = false;
    };
    Operation* operation = nullptr;

    // Makes an operation current for its lifetime (restoring the one before: a notification callback
    // on the executor may call the backend again).
    class OperationScope {
    public:
        OperationScope(Impl& impl, const CancellationToken& token)
            : impl_(impl), previous_(impl.operation), operation_(token) {
            impl_.operation = &operation_;
        }
        ~OperationScope() { impl_.operation = previous_; }
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;
        bool interrupted() const { return operation_.interrupted; }

    private:
        Impl& impl_;
        Operation* previous_;
        Operation operation_;
    };

    // Whether the current operation's token is cancelled.
    bool cancelRequested() const { return operation && operation->token.isCancelled(); }
    // Whether the current operation lost a call to cancellation; its walks stop there.
    bool interrupted() const { return operation && operation->interrupted; }
    // The GCancellable of the current operation, for GIO calls; nullptr when nothing can cancel it.
    GCancellable* gioCancellable() const {
        return operation && operation->cancellable ? operation->cancellable->get() : nullptr;
    }

    // ---- D-Bus calls ----

    struct Call {
        std::string bus;
        std::string path;
        const char* iface;
        const char* method;
        GVariant* params; // floating, consumed
        const char* replyType;
        AxResult<GVariantPtr> result = std::unexpected(AxError::cannotComplete);
        // Runs as soon as this reply is in, while the other calls of the batch are still out.
        std::function<void(GVariant*)> onReply = nullptr;
    };

    ReplyRouter router;

    // Sends every call at once and waits for all answers (pipelined: one round trip for the lot), or
    // until the current operation is cancelled: the calls still out then read cancelled, and when it
    // already is, none is sent.
    void callAll(std::vector<Call>& calls);

    // Every call reads cancelled; the operation is interrupted.
    void cancelAll(std::vector<Call>& calls);

    static void take(Call& c, GDBusMessage* reply);

    AxResult<GVariantPtr> call(const NodeHandle& node, const char* iface, const char* method,
                               GVariant* params, const char* replyType);
    // A method whose answer says whether it did what was asked: done, or cannotComplete when it says
    // it did not. A node without the interface fails with `unsupported`.
    AxStatus callForStatus(const NodeHandle& node, const char* iface, const char* method, GVariant* params,
                           AxError unsupported = AxError::attributeUnsupported);

    static Call property(const NodeHandle& n, const char* iface, const char* name);

    // ---- per-application facts ----

    void loadApplications(const std::vector<NodeData*>& nodes);
    // A bus without an application root serves a tree plugged into another program's (a web engine's
    // page): its nodes name their toolkit among their object attributes. Per bus of the nodes, the
    // toolkit its node names; absent when cancelled.
    std::optional<std::map<std::string, std::string>>
    toolkitsNamedByNodes(const std::vector<NodeHandle>& nodes);

    bool windowRelative(const std::string& b) const;

    // ---- bus names ----

    std::map<std::string, std::string> owners; // well-known name -> unique name

    // Handles name a node by the unique name of its connection, whatever name the reference used
    // (web processes hand out their well-known name for the root of a page).
    std::string uniqueBus(const char* bus);

    NodeHandle handle(const char* bus, const char* path);

    // a(so), without null references.
    std::vector<NodeHandle> handlesIn(GVariant* list);

    // ---- loading node data in pipelined rounds ----

    void load(std::vector<NodeData>& nodes, uint32_t needs);

    // Whether a load reads a node's facts (read), takes them as given (known), or takes them as given
    // but its name and description, which change without an event (names).
    enum class Core { read, known, names };

    // Reads what needs asks for, in three pipelined rounds: the facts that do not depend on the role,
    // then what the role asks for (text length, values, actions, the parent's role), then text and
    // action names.
    void load(const std::vector<NodeData*>& nodes, uint32_t needs, Core core = Core::read);

    // Text runs read on their own: their parents' texts (and the runs' frames) are read, then split.
    void loadRuns(const std::vector<NodeData*>& runs, uint32_t needs);

    void roundOne(const std::vector<NodeData*>& nodes, uint32_t needs, Core core);

    // The seven core reads of one node, which readCore parses.
    static void pushCore(std::vector<Call>& calls, const NodeHandle& n);
    // The reads of a node's name and description, which readNames parses: one GetAll of its
    // Accessible properties where its toolkit answers that whole (a page's nodes: half the calls of
    // a query's candidates), else a Get of each.
    void pushNames(std::vector<Call>& calls, const NodeHandle& n) const;
    // The reads of one node that readExtras parses (after its child list, when that is asked for).
    void pushExtras(std::vector<Call>& calls, const NodeHandle& n, uint32_t needs, bool windowCoordinates);

    static GVariantPtr propertyValue(const AxResult<GVariantPtr>& r);

    // The seven core replies from index i on; returns the index after them.
    std::size_t readCore(NodeData& d, std::vector<Call>& calls, std::size_t i);
    // The replies of pushNames from index i on; returns the index after them.
    std::size_t readNames(NodeData& d, std::vector<Call>& calls, std::size_t i);

    void readExtras(NodeData& d, std::vector<Call>& calls, std::size_t k, uint32_t needs, bool children);

    // A GetExtents reply ((iiii)) or a GetRangeExtents reply (iiii), moved to the screen by shift when
    // read window-relative.
    static AxResult<Rect> extentsFrom(const AxResult<GVariantPtr>& e, const std::optional<Point>& shift);

    enum class Reply {
        characterCount,
        extents,
        parentRole,
        text,
        actionList,
        currentValue,
        minimumValue,
        maximumValue,
        minimumIncrement,
        actionName,
        keyBinding,
        childAtIndex,
        runText,
        runExtents,
        documentUrl,
        linkUri,
    };
    struct Pending {
        NodeData* d;
        Reply kind;
        int index = 0;
    };

    // Whether the child list misses children that only GetChildAtIndex reports (a socket's plug: the
    // page of a web view lives in another process).
    static bool childrenIncomplete(const NodeData& d);

    void dependentRounds(const std::vector<NodeData*>& nodes, uint32_t needs);
    // Whether the mirror gave the node's action names and the read asks for nothing more of its
    // actions (key bindings are never kept there).
    static bool actionNamesKnown(const NodeData& d, uint32_t needs);

    // A combo box with an editable child (an entry inside) is a combo box; without one it is a pop-up
    // button.
    void findEditableChildren(const std::vector<NodeData*>& nodes);

    void finishRound(std::vector<Call>& calls, const std::vector<Pending>& kinds);

    // Splits the node's text into runs and, when its children are known, places the runs between them.
    static void placeRuns(NodeData& d);

    // For nodes whose text was just read and shows fewer embedded objects than they have children
    // (links made of spans keep their words in the text): each child's range in the text.
    void readChildRanges(const std::vector<NodeData*>& nodes);

    // The virtual static text for run r of parent (whose runs are placed).
    static NodeData makeRun(const NodeData& parent, std::size_t r);

    void remap(NodeData& d);

    // ---- bulk reads through an application's cache ----

    std::map<std::string, bool> cacheOffered; // bus -> whether its cache object answers GetItems

    bool offersCache(const std::string& bus);

    // Collection.GetMatches arguments: a rule that every node matches (it asks for nothing), canonical
    // order, no limit, the whole subtree.
    static GVariant* matchEverything();

    struct CacheItem {
        NodeHandle parent;
        int index = -1;
        int childCount = -1;
        AtspiFacts facts;
    };

    // Cache.GetItems: a((so)(so)(so)iiassusau) = node, application, parent, index in parent, child count
    // (-1: not known), interfaces, name, role, description, states.
    void readCacheItems(GVariant* reply, std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items);
    // The Cache.GetItems call of bus, whose reply readCacheItems parses into items as it arrives.
    Call cacheItemsCall(const std::string& bus,
                        std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items);
    // Text runs: the GetText call of a node's whole text, and the text its answer holds.
    static Call runTextCall(const NodeHandle& node);
    static std::optional<std::string> runTextFrom(const Call& call);
    // Whether the node held text runs when its application's cache was last read (the mirror holds
    // it unchanged since). The texts of such nodes go out in the batch that reads the cache, so that
    // the application answers them while the cache's answer is taken in, instead of after; a node
    // that holds runs only now is read after, as before.
    bool heldTextRuns(const NodeHandle& node) const;
    // Names of many nodes of one application cost a call or two each (pushNames); its cache's one
    // GetItems call answers them all, for about the time of two calls per three nodes it holds
    // (measured on web pages: 1,002 Gets for 501 buttons took as long as GetItems of the page's
    // 1,509 nodes, 501 GetAll calls about half that).
    static constexpr std::size_t kNamesInBulkFrom = 64;
    // Reads the names and facts of the nodes in named through their applications' caches where
    // enough of them share one and their calls would outnumber the nodes the mirror holds of that
    // application, refreshing the mirror with what came; the nodes so read move to known, the rest
    // stay in named.
    void namesInBulk(std::vector<NodeData*>& named, std::vector<NodeData*>& known);

    // One subtree to read in bulk: its root (already loaded), every node below it in canonical order,
    // and the shift from window to screen coordinates there.
    struct BulkSubtree {
        const NodeData* root;
        std::vector<NodeHandle> members;
        std::optional<Point> windowToScreen;
    };

    // Collection.GetMatches on every root at once (it also makes the application create the nodes, so
    // that its cache holds them). Screen extents make a web process ask its browser for the view's place
    // on every call while window extents do not, so one pair of reads on each root gives the shift for
    // its whole subtree. The calls in `after` go out behind those, in the same batch, and come back
    // answered.
    std::vector<BulkSubtree> listSubtrees(const std::vector<const NodeData*>& roots, bool frames,
                                          std::vector<Call>& after);

    // Reads the subtrees under roots (nodes already loaded) from their applications' caches, into out.
    // Two pipelined rounds: Collection.GetMatches lists every descendant, and one Cache.GetItems per
    // application behind it (an application answers in order, so the nodes the listing made are in its
    // cache) returns their roles, names, states, interfaces and places in the tree; then the per-node
    // reads (frames, and object attributes only of the nodes their role says can show a placeholder).
    // Descendants it cannot read this way stay out of out, for the walk.
    void bulkLoad(const std::vector<const NodeData*>& roots, uint32_t needs,
                  std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out);

    // Whether the children a bulk read found of a node are all of them. Collection.GetMatches lists
    // every descendant of its root, so what it found below a node is every child, except below a node
    // that manages its descendants (a table keeps its cells out of listings and caches alike).
    enum class Listing { complete, partial };
    static Listing listedChildren(const AtspiFacts& facts) {
        return facts.has(ATSPI_STATE_MANAGES_DESCENDANTS) ? Listing::partial : Listing::complete;
    }

    // The children in index order, when the indices are exactly 0..n-1 and n is the child count;
    // otherwise an error, and the caller reads the list live. A count of -1 is the cache's way of not
    // saying (web pages never say): then the children found are taken as they are when the listing
    // is complete.
    static AxResult<std::vector<NodeHandle>> orderedChildren(std::vector<std::pair<int, NodeHandle>>& kids,
                                                             int childCount, Listing listing);

    NodeData loadOne(const NodeHandle& node, uint32_t needs);

    // ---- the mirror of applications' trees (AtspiBackendMirror.cpp) ----

    TreeMirror mirror;
    // Whether the applications' changes reach the mirror: set once the connection listens for them.
    bool watchingTrees = false;
    guint treeFilterId = 0;
    std::atomic<TreeEvents> treeEvents{TreeEvents::apply};

    // Asks every application for the changes of its tree and listens for them on the connection
    // the reads use, so that a change sent before a reply is recorded before the reply is seen.
    void watchTrees();
    void stopWatchingTrees();
    // On the connection's worker thread: records the changes a message reports.
    static GDBusMessage* treeFilter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                    gpointer data);

    // Names change without an event (a page's relabelled button sends none), so the facts come from
    // one cache read of each application per prefetch (whatever the number of subtrees it reads),
    // unless the prefetch asks for no name (dependsOnNames): its reader reads those of the nodes it
    // keeps through attributesOfNodes, which reads them live;
    // the mirror spares the listing of the subtrees, and its events mark what the cache cannot be
    // trusted with. Per application: whether its cache was read in this prefetch (cleared at its end).
    std::map<std::string, bool> mirrorFactsRead;
    bool prefetchReadsNames = true;                  // the running prefetch's: whether it asks for a name
    TreeMirror::Clock::time_point prefetchStartedAt; // the last prefetch's
    static constexpr std::size_t kMirrorWalkLimit = 100000;
    // A subtree the mirror serves: its root (read live), the mirror's walk below it, and the shift
    // from window to screen coordinates there.
    struct MirrorServed {
        const NodeData* root;
        TreeMirror::Walk walk;
        std::optional<Point> shift;
    };
    // Reads the roots' subtrees (roots already loaded live) from the mirror into out, all in the same
    // batches, reading live what the mirror marks as changed; returns the roots it cannot serve (their
    // subtrees are not added, or only in part).
    std::vector<const NodeData*>
    loadFromMirror(const std::vector<const NodeData*>& roots, uint32_t needs,
                   std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out);
    // A root was just read live: its facts and child list are fresh, and every change its application
    // sent before answering has been recorded and applied. Keeps them in the mirror.
    void keepLiveRoot(const NodeData& root);
    // Reads live what the walks say the mirror lacks, until it lacks nothing; subtrees that lack too
    // much move to left. False when cancelled.
    bool settleWalks(std::vector<MirrorServed>& served, std::vector<const NodeData*>& left);
    // A member's own reads, and the root of the subtree it was read for.
    struct MirrorRead {
        const NodeData* root;
        NodeData node;
    };
    // One batch for the walks' members not yet taken (nor in out): their applications' caches (those
    // not read in this prefetch), into the mirror, and the members' own reads, into read. False when
    // cancelled.
    bool readMirrorPass(const std::vector<MirrorServed>& served, uint32_t needs,
                        std::unordered_set<NodeHandle, NodeHandleHash>& taken,
                        const std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out,
                        std::vector<MirrorRead>& read);
    // Reads live what the walk says the mirror lacks, into the mirror; false when cancelled.
    bool refreshFromLive(const TreeMirror::Walk& walk);
    // Fills a node's facts from the mirror while it trusts the node's application (or trusted it when
    // the running query's bulk read began); what is left to read live: nothing when that bulk read
    // read the application's facts itself, else the name and description, which change without an
    // event.
    enum class MirrorFacts { none, fresh, namesToRead };
    MirrorFacts factsFromMirror(NodeData& d) const;
    // What an element handed out reads one attribute at a time and the mirror answers without a
    // call: the node's parent (a move comes with an event) and its role where the role follows from
    // lifelong facts (axRoleIsLifelong). Names and states change without an event and stay live.
    static bool isTreeFact(std::string_view name);
    // Fills d from the mirror when every name is a tree fact, the mirror trusts the node's
    // application and holds the node with no event marking it since (the changes recorded so far
    // are applied first); whether it could. Otherwise the caller reads the node live.
    bool treeFactsFromMirror(NodeData& d, std::span<const std::string> names);
    // Fills a node's facts from the mirror when it holds the node at all, for reads that take only
    // its interfaces from them (frames); whether it could.
    bool interfacesFromMirror(NodeData& d) const;
    // The node's facts, parent and children as the mirror holds them.
    void takeMirrored(NodeData& d, const MirroredNode& m) const;
    // Keeps what a bulk read of bus found in the mirror.
    void fillMirror(const std::string& bus,
                    const std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items,
                    TreeMirror::Clock::time_point readAt);
    // Per root, the shift from window to screen coordinates under it (two frame reads each, all in
    // one batch), when frames are read window-relative there.
    std::vector<std::optional<Point>> windowShifts(const std::vector<const NodeData*>& roots);

    // ---- frames ----

    // Adds the X11 toplevel's origin for toolkits that report window-relative extents.
    AxResult<Rect> screenFrame(const NodeData& d);

    std::optional<Point> toplevelOrigin(const NodeData& d);

    // The screen frame of characters [location, location + length) of the node's text (of a text
    // run's own text for a run).
    AxResult<Rect> rangeBounds(const NodeHandle& node, Range range);

    // Within one bulk read with a clip (PrefetchSpec::clip): the rectangle and the read's root.
    std::optional<Rect> runsClip;
    NodeHandle runsRoot;
    // Whether the node's text runs can be visited by a walk that prunes to runsClip: always without
    // a clip, for the root, and while the node's frame is not read yet.
    bool runsMayBeVisited(const NodeData& d);

    // Within one bulk read, window origins are looked up once per window.
    bool memoOrigins = false;
    std::map<std::pair<pid_t, std::string>, std::optional<Point>> originMemo;

    // Across reads, a window's origin is kept until the window moves (its X window, or its frame,
    // reports a ConfigureNotify or goes away); by pid and window title.
    struct KnownOrigin {
        unsigned long window = 0;
        Point origin;
    };
    std::map<std::pair<pid_t, std::string>, KnownOrigin> knownOrigins;

    // The origin of pid's toplevel with that title: kept, or looked up and kept.
    std::optional<Point> windowOrigin(pid_t pid, const std::string& title);

    // The name of the window that holds the node (a parent walk, bounded, once per node).
    std::string toplevelName(const NodeData& d);

    // node -> the window node that holds it, filled by toplevelName's walks.
    static constexpr std::size_t kMaxKnownWindowsOfNodes = 100000;
    std::unordered_map<NodeHandle, NodeHandle, NodeHandleHash> windowOfNode;

    // ---- attribute evaluation ----

    AxResult<AxValue> optionalText(const std::optional<std::string>& s);

    AxResult<AxValue> evaluate(NodeData& d, std::string_view name);

    static std::optional<MenuShortcut> menuShortcut(const NodeData& d);

    static AxResult<AxValue> objectAttribute(const NodeData& d, const char* key);

    // AXURL: a document's address, a link's target (both read with kLinkTarget).
    static AxResult<AxValue> linkTarget(const NodeData& d);

    AxResult<AxValue> value(const NodeData& d);

    std::vector<std::string> namesOf(NodeData& d);

    // ---- attributes that need more than one node ----

    std::optional<AxResult<AxValue>> special(const NodeHandle& node, std::string_view name);

    // ---- selection and windows ----

    // Selects or deselects the node through its parent's Selection interface.
    AxStatus select(const NodeData& d, bool selected);

    // Activates the node's X11 toplevel through the window manager.
    AxStatus raise(const NodeData& window);

    // Component.ScrollTo: the application scrolls what holds the node until it shows.
    AxStatus scrollToVisible(const NodeData& d);

    // A node (an application's root) with its facts and children, and its children each read with
    // windowNeeds (kCore, or kCore | kExtents for their frames), in child order. An application's
    // windows change seldom: those its last lookup found are asked in the root's own round (their
    // frames too, where they are components), and so are the caller's calls alongside; only windows
    // new since cost a round more.
    struct WindowLookup {
        NodeData app;
        std::vector<NodeData> windows;
        std::vector<Call> alongside; // answered
    };
    WindowLookup lookUpWindows(const NodeHandle& app, uint32_t windowNeeds, std::vector<Call> alongside = {});
    // Per application root: its windows at the last lookup (and whether each is a component), and
    // the window its last hit test descended from.
    struct KeptWindows {
        std::vector<std::pair<NodeHandle, bool>> windows;
        NodeHandle hitWindow;
    };
    static constexpr std::size_t kMaxKeptWindowLists = 64;
    std::unordered_map<NodeHandle, KeptWindows, NodeHandleHash> keptWindows;

    // The application's main window (see MainWindowChoice.h); noValue when no window qualifies.
    AxResult<NodeHandle> mainWindow(const NodeHandle& app);

    // ---- focus ----

    // The focused element (system-wide when onlyBus is empty): the tracked one, else a bounded search
    // of the active windows; inside a web view, the page's focused element.
    AxResult<NodeHandle> focusedIn(const std::string& onlyBus);

    // bus -> the bus of the application whose tree it is plugged into (its own for an application);
    // learnt once per bus, since a bus name is never reused.
    std::map<std::string, std::string> hostBus;

    // The bus of the application that shows the node: a web process's node belongs to the browser.
    std::string hostBusOf(const NodeHandle& node);

    // The focused element inside what is plugged into the focused node d (loaded with its children):
    // the deepest focused node of a web view's page; d itself when nothing is plugged in or focused.
    NodeHandle focusedWithin(const NodeData& d);

    // ---- events ----

    // An event signal of the accessibility bus, as the registered event type it answers
    // ("object:state-changed:focused", ...), its source and its first detail.
    static void onEventSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                              const gchar* member, GVariant* parameters, gpointer data);

    void handleEvent(const std::string& type, const NodeHandle& source, int detail1);

    // Asks the registry to have applications send events of this type and listens for them on our
    // own connection. libatspi's connection is not used: in a process that is itself accessible it
    // is the toolkit bridge's connection, whose messages must be handled on the GTK main thread.
    AxStatus registerEvent(const char* type);
    void deregisterEvents();
    // The registry is started on demand by the bus; our calls never start services, so ask once.
    void startRegistry();

    // ---- hit testing ----

    // The deepest node of application bus under the point, starting at a window of that application.
    // With a pop-up window of the program's over the point, the items of its open menus come first.
    enum class PopupAbove { no, yes };
    AxResult<NodeHandle> hitInApplication(const std::string& appBus, Point p, const std::string& windowTitle,
                                          PopupAbove popup);
    // The item under the point of a menu that the window's menu bar has open. The toolkit lists those
    // menus under the bar, not among the application's windows, and answers a hit test there with the
    // window below them.
    std::optional<NodeHandle> openMenuItemAt(const NodeHandle& window, Point p);

    // From the window down, the deepest node under the point, entering the trees that other
    // programs hold inside it (the pages of web views).
    AxResult<NodeHandle> descend(const NodeData& window, Point p, HitDescent::AskedAhead ahead = {});
    // The toolkit's answers, all asked in one round trip: per node, its child at the point (origin:
    // the top-level window's, for window-relative buses); none at a leaf; an error when the node
    // cannot hit test.
    std::vector<AxResult<std::optional<NodeHandle>>> childrenAtPoint(const std::vector<NodeHandle>& nodes,
                                                                     Point p, Point origin);
    // The calls of childrenAtPoint, and the answers their replies give.
    void pushChildrenAtPoint(std::vector<Call>& calls, const std::vector<NodeHandle>& nodes, Point p,
                             Point origin);
    static std::vector<HitDescent::Answer> answersAtPoint(std::vector<Call>& calls);
    // The path the last descent in each window took (see HitDescent.h).
    HitDescent hitDescent;
    // A child whose frame holds the point, among the few children of node that lie on another
    // program's bus (or on any bus); none for anything else.
    enum class Holders { otherBus, anyBus };
    std::optional<NodeHandle> childHolding(const NodeHandle& node, Point p, Holders holders);

    // The root of the process's application on the bus. A process may hold several entries in the
    // registry (a second accessibility connection, or one that registered and serves no tree): the
    // one whose root answers as an application with windows is taken.
    AxResult<NodeHandle> applicationOf(pid_t pid);
    // Of the registry entries of one process, in the registry's order, the one applicationOf takes;
    // remembered when its root answered.
    AxResult<NodeHandle> chooseApplication(pid_t pid, const std::vector<NodeHandle>& entries);
    // The root of pid's application as last seen on the bus, without a call; it may have left since.
    std::optional<NodeHandle> knownApplicationOf(pid_t pid) const;
};

} // namespace kv::platform

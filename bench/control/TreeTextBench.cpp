// bench_control_tree_text: the tree texts of a page in our browser window (kv-ax-bench-page, rows of
// a button and a link), read from the page's web area in the application with process id
// $KV_AX_BENCH_PID:
//   BM_TreeToHTML/bulk      accessibilityTreeToHTML bounded by the web area's frame
//   BM_TreeToXML/bulk       elementTreeToXML clipped to the web area's frame, with frames
//   BM_CollectBoxes/bulk    collectAccessibilityBoxes
//   .../naive               the same walks with the bulk read refused, so that every attribute of
//                           every element is one call on the bus, as a plain walk makes them
// bench/control/run.sh starts the page at three sizes and prints the figures.

#include "app/control/AccessibilityTreeText.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace kv::platform;
using kv::agent::UIElement;

// Forwards every call but the bulk read, which it refuses.
class LiveOnlyBackend final : public AccessibilityBackend {
public:
    explicit LiveOnlyBackend(std::shared_ptr<AccessibilityBackend> inner) : inner_(std::move(inner)) {}
    NodeHandle systemWide() override { return inner_->systemWide(); }
    AxResult<NodeHandle> application(pid_t pid) override { return inner_->application(pid); }
    AxResult<std::vector<std::string>> attributeNames(const NodeHandle& n) override {
        return inner_->attributeNames(n);
    }
    AxResult<AxValue> attribute(const NodeHandle& n, std::string_view name) override {
        return inner_->attribute(n, name);
    }
    // Reading several attributes of one element is still forwarded; what is refused is the read of
    // a whole subtree.
    std::vector<AxResult<AxValue>> attributes(const NodeHandle& n,
                                              std::span<const std::string> names) override {
        return inner_->attributes(n, names);
    }
    AxResult<bool> isSettable(const NodeHandle& n, std::string_view name) override {
        return inner_->isSettable(n, name);
    }
    AxStatus setAttribute(const NodeHandle& n, std::string_view name, const AxValue& v) override {
        return inner_->setAttribute(n, name, v);
    }
    AxResult<std::vector<std::string>> parameterizedAttributeNames(const NodeHandle& n) override {
        return inner_->parameterizedAttributeNames(n);
    }
    AxResult<AxValue> parameterizedAttribute(const NodeHandle& n, std::string_view name,
                                             const AxValue& p) override {
        return inner_->parameterizedAttribute(n, name, p);
    }
    AxResult<std::vector<std::string>> actionNames(const NodeHandle& n) override {
        return inner_->actionNames(n);
    }
    AxResult<std::string> actionDescription(const NodeHandle& n, std::string_view a) override {
        return inner_->actionDescription(n, a);
    }
    AxStatus performAction(const NodeHandle& n, std::string_view a) override {
        return inner_->performAction(n, a);
    }
    AxResult<pid_t> pid(const NodeHandle& n) override { return inner_->pid(n); }
    AxResult<NodeHandle> elementAtPosition(const NodeHandle& s, float x, float y) override {
        return inner_->elementAtPosition(s, x, y);
    }
    AxResult<NodeHandle> focusedElement(const NodeHandle& s) override { return inner_->focusedElement(s); }
    AxStatus setMessagingTimeout(const NodeHandle& n, float seconds) override {
        return inner_->setMessagingTimeout(n, seconds);
    }
    bool isProcessTrusted(TrustPrompt p) override { return inner_->isProcessTrusted(p); }
    AxResult<uint64_t> addNotifications(const NodeHandle& n, std::span<const std::string_view> names,
                                        NotificationCallback cb) override {
        return inner_->addNotifications(n, names, std::move(cb));
    }
    void removeNotification(uint64_t id) override { inner_->removeNotification(id); }
    // Answers with an error and not with an empty list, which would read as a successful walk over
    // no nodes.
    AxResult<std::vector<NodeSnapshot>> prefetchSubtree(const NodeHandle&, const PrefetchSpec&) override {
        return std::unexpected(AxError::cannotComplete);
    }

private:
    // The same instance as Setup::bulk, so a node handle found through the bulk backend also works
    // through this wrapper.
    std::shared_ptr<AccessibilityBackend> inner_;
};

// Written by prepare and read by main and treeText. The naive backend wraps the bulk one, so both
// variants walk the same page over the same connection.
struct Setup {
    std::shared_ptr<AtspiBackend> bulk;
    std::shared_ptr<LiveOnlyBackend> naive;
    NodeHandle webArea;
    // Taken from the web area's AXFrame; it keeps its default value if no read delivers a
    // rectangle.
    Rect frame;
    std::size_t elements = 0;
};

// A function-local static is built at the first call and lives until the process exits, which lets
// treeText reach the page without taking it as a parameter.
Setup& setup() {
    static Setup s;
    return s;
}

// Waits until the page's web area is there and two reads of it agree in size.
bool prepare(pid_t pid) {
    auto made = AtspiBackend::create(BulkReads::cache);
    if (!made) {
        std::fprintf(stderr, "bench_control_tree_text: no accessibility bus\n");
        return false;
    }
    Setup& s = setup();
    s.bulk = std::shared_ptr<AtspiBackend>(std::move(*made));
    s.naive = std::make_shared<LiveOnlyBackend>(s.bulk);
    PrefetchSpec spec;
    // The role finds the web area, and the frame becomes the bound of the HTML and XML walks.
    spec.attributes = {"AXRole", "AXFrame"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t previous = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait comes first so that the passes cut short by continue are paced too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Looked up anew in each pass, since the application may not be on the bus yet when the
        // polling starts.
        auto app = s.bulk->application(pid);
        if (!app)
            continue;
        auto nodes = s.bulk->prefetchSubtree(*app, spec);
        if (!nodes)
            continue;
        // The role test asks in turn whether the attribute is in the snapshot, whether its read
        // succeeded and whether its value matches. There is no break, so a later web area replaces
        // an earlier one, together with its frame if that can be read.
        for (const auto& n : *nodes)
            if (auto role = n.find("AXRole"); role && *role && **role == AxValue("AXWebArea")) {
                s.webArea = n.node;
                // The type is checked before as<Rect>() is dereferenced; a missing, failed or
                // differently typed frame leaves s.frame as it was.
                if (auto frame = n.find("AXFrame"); frame && *frame && frame->value().is<Rect>())
                    s.frame = *frame->value().as<Rect>();
            }
        if (s.webArea.isNull())
            continue;
        auto page = s.bulk->prefetchSubtree(s.webArea, spec);
        // previous starts at 0, so the first read of a page with nodes can't match. Sizes of 400,
        // 1500 and 1500 return true on the third read.
        if (page && page->size() == previous) {
            s.elements = page->size();
            return true;
        }
        // A failed read counts as 0, which breaks the run of equal sizes and makes the comparison
        // start over.
        previous = page ? page->size() : 0;
    }
    std::fprintf(stderr, "bench_control_tree_text: no complete web area in pid %d\n", int(pid));
    return false;
}

enum class Walk { html, xml, boxes };

// The one body behind all six benchmarks: the backend decides between bulk and naive reads, and
// walk picks the function to time. The root element and the frame are prepared outside the loop.
void treeText(benchmark::State& state, std::shared_ptr<AccessibilityBackend> backend, Walk walk) {
    const UIElement root(backend, setup().webArea);
    const Rect frame = setup().frame;
    // length stays 0 for the boxes walk, which yields no text here.
    std::size_t length = 0, numbered = 0;
    for (auto _ : state) {
        // Made anew for each iteration, so that each walk numbers from the same start and numbered
        // is the count of one walk and not a running total.
        kv::app::AccessibilityNumbering numbering;
        switch (walk) {
        case Walk::html:
            // Only the size is kept. The string is a temporary that dies in this statement, so the
            // time includes freeing it.
            length = kv::app::accessibilityTreeToHTML(root, numbering, frame, frame).size();
            break;
        // This walk takes no numbering, so the counter read after the switch still has its
        // starting value.
        case Walk::xml:
            length = kv::app::elementTreeToXML(root, frame, kv::app::FrameAttributes::include).size();
            break;
        case Walk::boxes:
            kv::app::collectAccessibilityBoxes(root, numbering);
            break;
        }
        numbered = std::size_t(numbering.counter);
    }
    // The counters describe the last iteration, not a sum over all of them.
    state.counters["elements"] = double(setup().elements);
    state.counters["text_bytes"] = double(length);
    state.counters["numbered"] = double(numbered);
}

} // namespace

// Exits with 2 when the process id is not set, with 1 when the page does not become ready, and
// with 0 after the run. prepare must succeed before anything is registered, because the
// registrations copy the backend pointers out of setup().
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* pidText = std::getenv("KV_AX_BENCH_PID");
    if (!pidText) {
        std::fprintf(stderr, "bench_control_tree_text: set KV_AX_BENCH_PID (bench/control/run.sh does)\n");
        return 2;
    }
    if (!prepare(pid_t(std::atoi(pidText))))
        return 1;
    std::fprintf(stderr, "bench_control_tree_text: %zu elements in the web area\n", setup().elements);
    const std::pair<const char*, Walk> walks[] = {
        {"BM_TreeToHTML", Walk::html}, {"BM_TreeToXML", Walk::xml}, {"BM_CollectBoxes", Walk::boxes}};
    // Each walk is registered as a bulk and naive pair, so the two figures to compare stand next
    // to each other in the output.
    for (const auto& [name, walk] : walks) {
        // The name is a temporary string that lives until the end of this statement; that is
        // enough because the library keeps its own copy.
        benchmark::RegisterBenchmark((std::string(name) + "/bulk").c_str(), treeText,
                                     std::shared_ptr<AccessibilityBackend>(setup().bulk), walk)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // Iterations(1) fixes the naive walk at a single pass, where the library would otherwise
        // choose the count by running time. Its figure is therefore one sample, not an average.
        benchmark::RegisterBenchmark((std::string(name) + "/naive").c_str(), treeText,
                                     std::shared_ptr<AccessibilityBackend>(setup().naive), walk)
            ->UseRealTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

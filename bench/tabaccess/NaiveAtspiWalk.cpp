// kv-naive-atspi-walk PID: the naive side of the tab-access benchmark. Finds the first web document
// of the application with process id PID and walks its whole subtree with synchronous libatspi
// calls, one request per attribute (role, name, description, screen extents, children), as a
// straightforward client would (libatspi's own cache left as it comes). Prints "naive walk: N elements in S
// s".

#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Times a depth-first walk over the accessibility tree of one process. main finds the application
// by process id, then the first web document below it, and hands that node to walk, so both
// searches stay outside the measured time. Nodes travel as Accessible, which owns one GObject
// reference and drops it on destruction; a function given a raw pointer only borrows it.
struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

Accessible child(AtspiAccessible* node, int index) {
    return Accessible(atspi_accessible_get_child_at_index(node, index, nullptr));
}

Accessible findApplication(int pid) {
    Accessible desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        Accessible app = child(desktop.get(), i);
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(pid))
            return app;
    }
    return nullptr;
}

// Searches in preorder and returns a new reference, because the node is only borrowed and the
// caller's own reference ends with its loop step. The role test comes before the depth test, so a
// node at depth 41 can still match but its children are not visited.
Accessible findDocument(AtspiAccessible* node, int depth) {
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_DOCUMENT_WEB)
        return Accessible(ATSPI_ACCESSIBLE(g_object_ref(node)));
    if (depth > 40)
        return nullptr;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i)
        if (Accessible c = child(node, i))
            if (Accessible found = findDocument(c.get(), depth + 1))
                return found;
    return nullptr;
}

std::size_t walk(AtspiAccessible* root) {
    std::size_t count = 0;
    std::vector<Accessible> stack;
    stack.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(root)));
    while (!stack.empty()) {
        // Takes the reference out before pop_back, which would otherwise release the node while it
        // is still needed.
        Accessible node = std::move(stack.back());
        stack.pop_back();
        ++count;
        // The answers are thrown away; the calls are made only for the time they take.
        atspi_accessible_get_role(node.get(), nullptr);
        g_free(atspi_accessible_get_name(node.get(), nullptr));
        g_free(atspi_accessible_get_description(node.get(), nullptr));
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node.get())) {
            g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr));
            g_object_unref(component);
        }
        const int children = atspi_accessible_get_child_count(node.get(), nullptr);
        // Pushes the last child first, so that the first child is popped next and the walk keeps
        // document order.
        for (int i = children - 1; i >= 0; --i)
            if (Accessible c = child(node.get(), i))
                stack.push_back(std::move(c));
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv-naive-atspi-walk PID\n");
        return 2;
    }
    atspi_init();
    Accessible app = findApplication(std::atoi(argv[1]));
    Accessible document = app ? findDocument(app.get(), 0) : nullptr;
    // Also reached when no application has that process id.
    if (!document) {
        std::fprintf(stderr, "naive walk: no web document in process %s\n", argv[1]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = walk(document.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("naive walk: %zu elements in %.3f s\n", count, seconds);
    return 0;
}

// Where a node's children stand in its text when the text does not mark them: web engines show a
// link made of a span by its words, not by an embedded-object character, so the paragraph's text
// runs would swallow the link's words. Each child's Hyperlink range tells whether an object character
// stands for it, and its own text where it stands otherwise (inlineObjectsOf).

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

namespace {

// A node whose runs are about to be placed, with more children than its text marks.
bool missesObjects(const NodeData& d) {
    if (!d.alive || !d.runSource || !d.runs.empty() || !(d.facts.interfaces & kAtspiHypertext))
        return false;
    const int children = d.children && *d.children ? int((*d.children)->size()) : d.childCount;
    return children > embeddedObjectCount(*d.runSource);
}

std::optional<int> intProperty(const AxResult<GVariantPtr>& reply) {
    auto v = AtspiBackend::Impl::propertyValue(reply);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
        return std::nullopt;
    return g_variant_get_int32(v.get());
}

} // namespace

void AtspiBackend::Impl::readChildRanges(const std::vector<NodeData*>& nodes) {
    // A text run read on its own loads its parent without the children; the runs must split the
    // same way however they are reached.
    std::vector<NodeData*> unread;
    for (auto* d : nodes)
        if (missesObjects(*d) && !d->children)
            unread.push_back(d);
    if (!unread.empty())
        roundOne(unread, kChildren, Core::known);
    std::vector<Call> calls;
    std::vector<NodeData*> owners;
    for (auto* d : nodes) {
        if (!missesObjects(*d) || !d->children || !*d->children)
            continue;
        for (const auto& child : **d->children) {
            // A child without an interface answers with an error: it has no range, or no text.
            calls.push_back(property(child, "org.a11y.atspi.Hyperlink", "StartIndex"));
            calls.push_back(property(child, "org.a11y.atspi.Hyperlink", "EndIndex"));
            // The whole text at once: web engines take -1 for its end.
            calls.push_back({child.bus(), child.path(), "org.a11y.atspi.Text", "GetText",
                             g_variant_new("(ii)", 0, -1), "(s)"});
        }
        owners.push_back(d);
    }
    if (calls.empty())
        return;
    callAll(calls);
    std::size_t i = 0;
    for (auto* d : owners) {
        d->childTexts.clear();
        for (std::size_t c = 0; c < (*d->children)->size(); ++c, i += 3) {
            ChildInText child;
            auto start = intProperty(calls[i].result);
            auto end = intProperty(calls[i + 1].result);
            if (start && end)
                child.range = InlineObject{*start, *end};
            if (calls[i + 2].result) {
                const char* text = nullptr;
                g_variant_get(calls[i + 2].result->get(), "(&s)", &text);
                child.text = text ? text : "";
            }
            d->childTexts.push_back(std::move(child));
        }
    }
}

} // namespace kv::platform

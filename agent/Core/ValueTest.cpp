/*
 * Checks two promises of the value model: that a container's reported depth stays right through
 * every kind of change, and that very deep values can be copied, printed and destroyed without
 * exhausting the stack. Both tests build their input with nested(), which wraps a scalar level by
 * level.
 */
#include "agent/Core/Value.h"
#include "agent/Core/ValueText.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::agent {
namespace {

enum class Container { list, dictionary, mixed };

// `levels` containers, each holding the next one; the innermost holds 1.
Value nested(std::size_t levels, Container kind) {
    Value v(1);
    for (std::size_t i = 0; i < levels; ++i) {
        // Mixed nesting alternates from the inside out: the innermost container (i = 0) is a list,
        // the next a dictionary, and so on.
        bool asList = kind == Container::list || (kind == Container::mixed && i % 2 == 0);
        if (asList) {
            List l;
            l.push_back(std::move(v));
            v = Value(std::move(l));
        } else {
            Dictionary d;
            d.set(std::string("k"), std::move(v));
            v = Value(std::move(d));
        }
    }
    return v;
}

// The depth a container reports follows every change, including the ones that make it shallower.
TEST(Value, DepthFollowsChanges) {
    // build is a function so that each value is made, measured and destroyed within its own check;
    // name identifies the failing case.
    struct Case {
        const char* name;
        std::function<Value()> build;
        std::size_t depth;
    };
    const Case cases[] = {
        {"scalar", [] { return Value("x"); }, 0},
        {"empty list", [] { return Value(List()); }, 1},
        {"list of scalars",
         [] {
             return Value(List({Value(1), Value("a")}));
         },
         1},
        {"list built from nested items",
         [] {
             return Value(List({nested(3, Container::list), Value(1)}));
         },
         4},
        {"push_back of a deep value",
         [] {
             List l;
             l.push_back(nested(5, Container::dictionary));
             return Value(l);
         },
         6},
        {"set replaces the deep element",
         [] {
             // The list starts at depth 6 (5 + 1); replacing the deep item leaves two scalars, so
             // the depth must fall to 1.
             List l({nested(5, Container::list), Value(1)});
             l.set(0, Value(2));
             return Value(l);
         },
         1},
        {"dictionary value replaced",
         [] {
             Dictionary d;
             d.set(std::string("a"), nested(4, Container::list));
             d.set(std::string("a"), Value(1));
             return Value(d);
         },
         1},
        {"dictionary entry erased",
         [] {
             // Depth is 5 while "a" is present. Erasing it leaves "b" with a value of depth 1,
             // hence 2.
             Dictionary d;
             d.set(std::string("a"), nested(4, Container::list));
             d.set(std::string("b"), nested(1, Container::list));
             d.erase(Dictionary::Key(std::string("a")));
             return Value(d);
         },
         2},
        {"mixed nesting", [] { return nested(7, Container::mixed); }, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.build().depth(), c.depth) << c.name;
}

// Values nested far deeper than any stack would allow a recursive destructor are destroyed,
// printed (cut off) and copied; a shared inner part outlives the outer value.
TEST(Value, DeepValuesAreDestroyedAndPrintedWithoutRecursion) {
    for (Container kind : {Container::list, Container::dictionary, Container::mixed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Value inner = nested(50000, kind);
        {
            Value outer = nested(0, kind);
            List holder;
            // Shares inner's storage. When holder is released its item is taken out, but the
            // storage still has inner as an owner, so its contents must stay untouched; the depth
            // check after the block relies on inner surviving.
            holder.push_back(inner);
            Value copy = Value(holder);
            Value deep = nested(110000, kind);
            EXPECT_EQ(deep.depth(), 110000u);
            std::string text = debugDescription(deep);
            EXPECT_NE(text.find("[...]"), std::string::npos);
            // A dictionary level prints as ["k": ...], 7 characters, and a list level as 2, so ten
            // per printed level is a bound that only cut-off text can meet at this depth.
            EXPECT_LT(text.size(), 10 * kMaxPrintedDepth);
        } // copy and deep are released here
        EXPECT_EQ(inner.depth(), 50000u);
        // Exactly at the limit nothing is cut; the marker appears one level further in.
        EXPECT_EQ(debugDescription(nested(kMaxPrintedDepth, kind)).find("[...]"), std::string::npos);
    }
}

} // namespace
} // namespace kv::agent

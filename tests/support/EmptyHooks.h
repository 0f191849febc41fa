/*
 * Finds the unset hooks of a struct and returns their dotted paths, with the language offering no
 * reflection. The number of members is worked out at compile time by trying ever longer brace
 * initialisers. That number selects the structured binding that takes the struct apart, and the
 * name table must have the same length. The walk at run time pairs the n-th member with the n-th
 * name, tests hooks for emptiness, enters nested structs that have a table and passes over other
 * members.
 */
#pragma once
// The hooks an aggregate leaves empty: every member that is a std::function, a pointer, a smart
// pointer or a map (of makers) and holds nothing, and the members of nested aggregates alike. A test
// names the members of each type it reads (MemberNames<T>, checked against the aggregate's member
// count when it compiles, so that a member added later cannot go unseen).

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv::test {

// Specialised by a test for each aggregate it reads: `static constexpr std::string_view names[]`.
template <class T> struct MemberNames;

namespace detail {

// Converts to any member type; only ever named in unevaluated contexts.
struct AnyMember {
    // Has no body because only the signature matters: the compiler checks that a conversion to the
    // member's type exists. It is not explicit, since brace initialisation needs an implicit
    // conversion.
    template <class T> operator T() const;
};

// Holds when T accepts this many initialisers in braces. An aggregate accepts fewer than it has
// members and refuses more; inside a requires-expression the refusal yields false instead of a
// compile error.
template <class T, class... A>
concept bracedFrom = requires {
    T{std::declval<A>()...};
};

// Adds one AnyMember to the pack at each step. For a struct of two members the trials with one and
// two initialisers succeed and the one with three fails, so 2 is returned. The first refusal ends
// the count, and the first trial leaves out all members but one, so the later members must be able
// to go without an initialiser.
template <class T, class... A> consteval std::size_t countMembers() {
    // Must be if constexpr: a plain if would instantiate both branches, and the recursion would
    // never end.
    if constexpr (bracedFrom<T, A..., AnyMember>)
        return countMembers<T, A..., AnyMember>();
    else
        return sizeof...(A);
}

// A type that matches none of the specialisations below is no hook, so an empty std::string or
// std::vector is not reported although it has empty(). The match is on the unqualified type, which
// is why emptyHooks strips const and references first.
template <class M> struct IsHook : std::false_type {};
template <class R, class... A> struct IsHook<std::function<R(A...)>> : std::true_type {};
template <class P> struct IsHook<std::shared_ptr<P>> : std::true_type {};
template <class P, class D> struct IsHook<std::unique_ptr<P, D>> : std::true_type {};
template <class P> struct IsHook<P*> : std::true_type {};
template <class K, class V, class C, class A> struct IsHook<std::map<K, V, C, A>> : std::true_type {};

// Called only for types that IsHook accepts. Of those, std::map is the one with empty(); a
// std::function without a target and a null pointer both make !member true.
template <class M> bool emptyHook(const M& member) {
    if constexpr (requires { member.empty(); })
        return member.empty();
    else
        return !member;
}

} // namespace detail

// One constant for two users: forEachMember picks its branch by it and emptyHooks checks the name
// table against it, so the two cannot disagree.
template <class T> inline constexpr std::size_t memberCount = detail::countMembers<T>();

// Calls visit with each member of the aggregate, in declaration order.
template <class T, class F> void forEachMember(const T& value, F&& visit) {
    constexpr std::size_t count = memberCount<T>;
    // A structured binding must name exactly as many variables as there are members, so each count
    // needs its own branch. The branches not taken are discarded uninstantiated; otherwise their
    // bindings would not compile.
    if constexpr (count == 1) {
        // The binding refers to the members of value itself and copies nothing, so move-only
        // members such as std::unique_ptr work. They are const because value is.
        auto& [m0] = value;
        visit(m0);
    } else if constexpr (count == 2) {
        auto& [m0, m1] = value;
        visit(m0);
        visit(m1);
    } else if constexpr (count == 3) {
        auto& [m0, m1, m2] = value;
        // The order of these calls matters: emptyHooks counts them to find the name that belongs
        // to each member.
        visit(m0);
        visit(m1);
        visit(m2);
    } else if constexpr (count == 4) {
        auto& [m0, m1, m2, m3] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
    } else if constexpr (count == 5) {
        auto& [m0, m1, m2, m3, m4] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
    } else if constexpr (count == 6) {
        auto& [m0, m1, m2, m3, m4, m5] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
    } else if constexpr (count == 7) {
        auto& [m0, m1, m2, m3, m4, m5, m6] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
    } else if constexpr (count == 8) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
    } else if constexpr (count == 9) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
    } else if constexpr (count == 10) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
    } else if constexpr (count == 11) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
    } else if constexpr (count == 12) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
    } else if constexpr (count == 13) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
    } else if constexpr (count == 14) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
    } else if constexpr (count == 15) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
    } else if constexpr (count == 16) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
    } else if constexpr (count == 17) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
    } else if constexpr (count == 18) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
    } else if constexpr (count == 19) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
    } else if constexpr (count == 20) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19] =
            value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
        visit(m19);
    } else if constexpr (count == 21) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19,
               m20] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
        visit(m19);
        visit(m20);
    } else if constexpr (count == 22) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
        visit(m19);
        visit(m20);
        visit(m21);
    } else if constexpr (count == 23) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
        visit(m19);
        visit(m20);
        visit(m21);
        visit(m22);
    } else if constexpr (count == 24) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23] = value;
        visit(m0);
        visit(m1);
        visit(m2);
        visit(m3);
        visit(m4);
        visit(m5);
        visit(m6);
        visit(m7);
        visit(m8);
        visit(m9);
        visit(m10);
        visit(m11);
        visit(m12);
        visit(m13);
        visit(m14);
        visit(m15);
        visit(m16);
        visit(m17);
        visit(m18);
        visit(m19);
        visit(m20);
        visit(m21);
        visit(m22);
        visit(m23);
    } else {
        // Reached with 0 members, where the condition holds and nothing is visited, and with 25 or
        // more, where it stops the build. Raising the limit without adding the matching branch
        // would let a larger struct compile with none of its members visited.
        static_assert(count <= 24, "add branches for larger aggregates");
    }
}

// The names ("admin.plannerModel") of the empty hooks of value; nested aggregates that have names
// are read too.
template <class T> std::vector<std::string> emptyHooks(const T& value, const std::string& prefix = {}) {
    // Compares lengths only. Two swapped names still compile and would be reported for each
    // other's member, so the table has to follow declaration order.
    static_assert(std::size(MemberNames<T>::names) == memberCount<T>,
                  "MemberNames<T> must name every member");
    std::vector<std::string> empty;
    std::size_t index = 0;
    forEachMember(value, [&](const auto& member) {
        using M = std::remove_cvref_t<decltype(member)>;
        // Runs before the type is looked at, so that members that are no hooks use up their name
        // too. With the names a, b, c and only the third member a hook, index is 2 when it is
        // reached; advancing on hooks alone would report it as a.
        const std::string name = prefix + std::string(MemberNames<T>::names[index++]);
        // A hook is judged by its own emptiness; what a set pointer points to or what a filled map
        // holds is not examined.
        if constexpr (detail::IsHook<M>::value) {
            if (detail::emptyHook(member))
                empty.push_back(name);
        } else if constexpr (requires { MemberNames<M>::names; }) {
            // Each level hands down its name and a dot: the member admin passes "admin." on, and
            // an unset plannerModel inside it comes back as "admin.plannerModel". A nested
            // struct's name table must be declared before this function is instantiated for the
            // outer type, or the condition above cannot see it.
            for (auto& inner : emptyHooks(member, name + "."))
                empty.push_back(std::move(inner));
        }
    });
    // In declaration order, with the hooks of a nested struct at that struct's place.
    return empty;
}

} // namespace kv::test

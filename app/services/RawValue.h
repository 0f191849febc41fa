#pragma once
// Enumerations whose stored and wire form is a text of their own (their raw value). Each such
// enumeration E specialises RawValues<E> with one row per case, in declaration order; rawValue and
// fromRawValue then read that one table. The parse is exact: case-sensitive and over the whole
// text, so "GPT-4o" or "gpt-4o " name no case.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kv::app {

template <class E> struct RawValues; // static constexpr std::array<std::pair<E, std::string_view>, N> rows

template <class E> constexpr std::string_view rawValue(E value) {
    for (const auto& [item, text] : RawValues<E>::rows)
        if (item == value)
            return text;
    return {};
}

template <class E> constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, raw] : RawValues<E>::rows)
        if (raw == text)
            return item;
    return std::nullopt;
}

// Every case, in declaration order.
template <class E> constexpr auto allCases() {
    std::array<E, RawValues<E>::rows.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = RawValues<E>::rows[i].first;
    return cases;
}

} // namespace kv::app

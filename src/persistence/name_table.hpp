// Names indexed by an enum: the keys of one kind of JSON object in the order
// they are written, or the tags of a tagged union. One table serves both the
// writer and the reader, so the two cannot disagree on a name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pelun {

// Enumerator i is named names[i].
template <class Enum, std::size_t N>
struct NameTable {
    std::array<std::string_view, N> names;

    static constexpr std::size_t size() { return N; }

    constexpr std::string_view operator[](Enum value) const { return names[static_cast<std::size_t>(value)]; }

    // The enumerator called `name`, if any.
    constexpr std::optional<Enum> find(std::string_view name) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return static_cast<Enum>(i);
        return std::nullopt;
    }
};

// The table of `names` for Enum, sized by the names given:
// name_table<Kind>({"a", "b"}).
template <class Enum, std::size_t N>
consteval NameTable<Enum, N> name_table(std::string_view (&&names)[N]) {
    NameTable<Enum, N> table;
    for (std::size_t i = 0; i < N; ++i) table.names[i] = names[i];
    return table;
}

// Whether `table` gives every enumerator from the first to `last` one
// distinct, non-empty name; checked by a static_assert beside each table.
template <class Enum, std::size_t N>
consteval bool names_each_once(const NameTable<Enum, N>& table, Enum last) {
    if (static_cast<std::size_t>(last) + 1 != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (table.names[i].empty()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (table.names[j] == table.names[i]) return false;
    }
    return true;
}

}  // namespace pelun

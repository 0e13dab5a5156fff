// Walking the JSON of a stored fit: objects whose keys are a NameTable
// (written with every key in table order, read with the keys in any order,
// each once, unknown ones skipped or refused), and arrays.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "persistence/json_errors.hpp"
#include "persistence/name_table.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

// Writes an object holding every key of `keys` in table order, the value of
// each written by `write_field(field)`.
template <class Field, std::size_t N, class WriteField>
void write_object(JsonWriter& w, const NameTable<Field, N>& keys, WriteField&& write_field) {
    w.begin_object();
    for (std::size_t i = 0; i < N; ++i) {
        w.key(keys.names[i]);
        write_field(static_cast<Field>(i));
    }
    w.end_object();
}

enum class UnknownKeys { Skip, Refuse };

// Reads the members of the object next in `r`: `read_field(field)` reads the
// value of the key keys[field]. Other keys are skipped, or refused with
// "unknown field …". Every key is required ("missing field …", at the closing
// brace) and may appear once ("duplicate field …", at the second key).
// Returns the offset of the closing brace.
template <class Field, std::size_t N, class ReadField>
JsonResult<std::size_t> walk_object(JsonReader& r, const NameTable<Field, N>& keys, UnknownKeys unknown,
                                    ReadField&& read_field) {
    if (auto begun = r.begin_object(); !begun) return propagate(begun);
    std::array<bool, N> seen{};
    while (true) {
        auto key = r.next_key();
        if (!key) return propagate(key);
        if (!*key) break;
        const std::size_t key_offset = r.token_offset();
        const auto field = keys.find(**key);
        if (!field) {
            if (unknown == UnknownKeys::Refuse)
                return fail_at(r, key_offset,
                               "unknown field " + quoted(**key) + ", expected one of " + name_list(keys.names));
            if (auto skipped = r.skip_value(); !skipped) return propagate(skipped);
            continue;
        }
        bool& field_seen = seen[static_cast<std::size_t>(*field)];
        if (field_seen) return fail_at(r, key_offset, "duplicate field `" + std::string(keys[*field]) + "`");
        field_seen = true;
        if (auto read = read_field(*field); !read) return propagate(read);
    }
    const std::size_t end = r.token_offset();
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i]) return fail_at(r, end, "missing field `" + std::string(keys.names[i]) + "`");
    return end;
}

// Reads the array next in `r`, each element by `read_element()`.
template <class ReadElement>
JsonResult<void> walk_array(JsonReader& r, ReadElement&& read_element) {
    if (auto begun = r.begin_array(); !begun) return begun;
    while (true) {
        auto more = r.next_element();
        if (!more) return propagate(more);
        if (!*more) return {};
        if (auto read = read_element(); !read) return propagate(read);
    }
}

}  // namespace pelun

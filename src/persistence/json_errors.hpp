// The reader's errors while reading a stored fit: passing one on, making one
// at a byte offset, and quoting text from the frame in a message.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/json_reader.hpp"

namespace pelun {

// The error of a failed `result`, for a function returning another JsonResult.
template <class T>
std::unexpected<JsonError> propagate(JsonResult<T>& result) {
    return std::unexpected(std::move(result.error()));
}

// `message` at byte `offset` of the text `r` reads.
inline std::unexpected<JsonError> fail_at(const JsonReader& r, std::size_t offset, std::string_view message) {
    return std::unexpected(r.error_at(offset, message));
}

// A string from the frame for a message: quoted, escaped, and cut to a
// readable length at a character boundary.
std::string quoted(std::string_view text);

// "`a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

}  // namespace pelun

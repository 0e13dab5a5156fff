// The memory a design and its fit will need, estimated before any of the
// design's matrices is allocated, and the refusal of a design that cannot fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pelun {

// Bytes of doubles held at the peak of building and fitting a design of n
// rows, p coefficients and m penalties: the n × p model matrix and the block
// it is assembled from, the m p × p penalties, and the p × p working matrices
// of the fit (cross-products, total penalty, factors, H⁻¹: ten of them).
// Empty when the count does not fit in 64 bits.
std::optional<std::uint64_t> design_bytes(std::size_t n, std::size_t p, std::size_t m);

// This machine's physical memory in bytes, or empty when it cannot be told.
std::optional<std::uint64_t> physical_memory_bytes();

// A byte count for messages, in binary units with at most one decimal:
// 512 -> "512 B", 1536 -> "1.5 KiB", 2^40 -> "1 TiB".
std::string format_bytes(std::uint64_t bytes);

// Succeeds when design_bytes(n, p, m) is at most `memory` (any count that
// fits in 64 bits when the memory is unknown). Otherwise InvalidParameter
// "{what} needs about {size} for its model matrix, penalties and fit at {n}
// rows; this machine has {memory} of memory", with "more than 16 EiB" for a
// count beyond 64 bits and "more than any machine has" for an unknown memory.
// `what` names the term, e.g. "cr term (column 0) with k = 20".
Result<void> check_design_size(std::string_view what, std::size_t n, std::size_t p, std::size_t m,
                               std::optional<std::uint64_t> memory);

// The same against physical_memory_bytes().
Result<void> check_design_size(std::string_view what, std::size_t n, std::size_t p, std::size_t m);

}  // namespace pelun

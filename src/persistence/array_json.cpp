/*
 * Writes vectors and matrices as JSON objects with a version, a dim list and a flat data list, and
 * reads them back through ArrayReader. Reading takes the keys in any order and refuses unknown
 * ones. Each field's handler fills one ArrayData. The element count implied by dim is checked
 * against the data twice: while data is read, if dim came first, and again once the object ends.
 * read_vector and read_matrix then move or copy the checked contents out.
 */
#include "persistence/array_json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "persistence/json_numbers.hpp"
#include "persistence/json_walk.hpp"

namespace pelun {

namespace {

constexpr std::uint64_t array_format_version = 1;

enum class ArrayField { v, dim, data };
constexpr auto array_keys = name_table<ArrayField>({"v", "dim", "data"});
static_assert(names_each_once(array_keys, ArrayField::data));

void write_array(JsonWriter& w, std::span<const std::uint64_t> dim, std::span<const double> data) {
    write_object(w, array_keys, [&](ArrayField field) {
        switch (field) {
            case ArrayField::v: return w.unsigned_value(array_format_version);
            case ArrayField::dim:
                w.begin_array();
                for (const std::uint64_t d : dim) w.unsigned_value(d);
                return w.end_array();
            case ArrayField::data: return write_float_list(w, data);
        }
    });
}

// An array object's contents, before they become a Vector or a Matrix.
struct ArrayData {
    std::array<std::uint64_t, 2> dim{};
    std::vector<double> data;
};

// The reading of one array object of `ndim` dimensions: ArrayReader(r, ndim).read().
class ArrayReader {
public:
    ArrayReader(JsonReader& r, std::size_t ndim) : r_(r), ndim_(ndim) {}

    // Rvalue-qualified, because read moves out_ away, so a reader serves a single read as a
    // temporary.
    JsonResult<ArrayData> read() && {
        auto kind = r_.peek();
        if (!kind) return propagate(kind);
        if (*kind != JsonKind::Object) return std::unexpected(r_.type_error("an array object"));
        // The object's start offset is remembered so that a size mismatch, which may be found only
        // at the end, is reported there.
        start_ = r_.token_offset();
        auto end = walk_object(r_, array_keys, UnknownKeys::Refuse, [&](ArrayField field) -> JsonResult<void> {
            switch (field) {
                case ArrayField::v: return read_version();
                case ArrayField::dim: return read_dim();
                case ArrayField::data: return read_data();
            }
            std::unreachable();
        });
        if (!end) return propagate(end);
        // This catches a missing dim (no size_), an overflowing product, too few elements, and
        // data that arrived before dim.
        if (!size_ || *size_ != out_.data.size()) return size_mismatch();
        return std::move(out_);
    }

private:
    JsonResult<void> read_version() {
        auto version = r_.read_unsigned();
        if (!version) return propagate(version);
        if (*version != array_format_version)
            return fail_at(r_, r_.token_offset(), "unknown array version: " + std::to_string(*version));
        return {};
    }

    JsonResult<void> read_dim() {
        auto next = r_.peek();
        if (!next) return propagate(next);
        const std::size_t dim_start = r_.token_offset();
        std::size_t count = 0;
        auto read = walk_array(r_, [&]() -> JsonResult<void> {
            // Checked before reading each entry, so an extra entry fails at once rather than
            // writing past the two slots of out_.dim.
            if (count == ndim_) return wrong_dim_count(dim_start);
            auto d = r_.read_unsigned();
            if (!d) return propagate(d);
            out_.dim[count++] = *d;
            return {};
        });
        if (!read) return read;
        if (count != ndim_) return wrong_dim_count(dim_start);
        std::uint64_t product = 1;
        bool overflow = false;
        // Overflow is sticky across the dimensions. For example, dims 2³² and 2³² overflow 64
        // bits, which leaves size_ empty.
        for (std::size_t i = 0; i < ndim_; ++i) overflow |= __builtin_mul_overflow(product, out_.dim[i], &product);
        if (!overflow) size_ = product;
        // Set even on overflow, so read_data then rejects the first element that arrives.
        dim_known_ = true;
        return {};
    }

    JsonResult<void> read_data() {
        return walk_array(r_, [&]() -> JsonResult<void> {
            // With dim read first, too many elements are caught as they come.
            if (dim_known_ && (!size_ || out_.data.size() == *size_)) return size_mismatch();
            // read_float fills an element that has just been appended. If it fails, the error ends
            // the whole read.
            return read_float(r_, out_.data.emplace_back());
        });
    }

    std::unexpected<JsonError> wrong_dim_count(std::size_t at) const {
        return fail_at(r_, at, "dim of a " + std::to_string(ndim_) + "-D array must have " + std::to_string(ndim_) +
                                   (ndim_ == 1 ? " entry" : " entries"));
    }

    std::unexpected<JsonError> size_mismatch() const {
        return fail_at(r_, start_, "data and dimension must match in size");
    }

    JsonReader& r_;
    std::size_t ndim_;
    std::size_t start_ = 0;
    ArrayData out_;
    // Records that dim was read. This is kept apart from size_, which stays empty on overflow.
    bool dim_known_ = false;
    std::optional<std::uint64_t> size_;  // product of dim; none when it overflows
};

}  // namespace

void write_vector(JsonWriter& w, const Vector& v) {
    const std::array<std::uint64_t, 1> dim = {v.size()};
    write_array(w, dim, v);
}

// Row-major, which is the storage order of Matrix.
void write_matrix(JsonWriter& w, const Matrix& m) {
    const std::array<std::uint64_t, 2> dim = {m.rows(), m.cols()};
    write_array(w, dim, m.values());
}

JsonResult<void> read_vector(JsonReader& r, Vector& out) {
    // ArrayReader has already checked that dim has one entry and that data holds exactly that many
    // elements.
    auto array = ArrayReader(r, 1).read();
    if (!array) return propagate(array);
    out = std::move(array->data);
    return {};
}

JsonResult<void> read_matrix(JsonReader& r, Matrix& out) {
    auto array = ArrayReader(r, 2).read();
    if (!array) return propagate(array);
    // The element count was checked against the data read, so this allocates
    // no more than what the text held.
    out = Matrix(array->dim[0], array->dim[1]);
    // The flat list is copied straight into storage, in the same row-major order that write_matrix
    // writes it.
    std::copy(array->data.begin(), array->data.end(), out.data());
    return {};
}

}  // namespace pelun

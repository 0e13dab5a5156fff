/*
 * Turns a fitted model into its stored frame and back. serialize_fit encodes the record as JSON
 * through write_record and puts the fixed header in front of it: the magic bytes, then the format
 * version and the body length, both little-endian. deserialize_fit first has checked_body check
 * that header and return a view of the body, then parses the body with read_record and requires
 * the reader to reach the end of the body. The body view borrows the caller's bytes, so `frame`
 * must stay alive while the record is read.
 */
#include "persistence/frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "persistence/record_json.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

namespace {

constexpr std::array<unsigned char, 5> magic = {'P', 'E', 'L', 'U', 'N'};
// Where the header fields start; the body follows at frame_header_size.
constexpr std::size_t version_at = magic.size();
// The version is a 4-byte field, so the length starts at offset 9 and the body at 17.
constexpr std::size_t length_at = version_at + 4;
// Changing the width of any header field without updating frame_header_size stops the build here.
static_assert(length_at + 8 == frame_header_size);

// Writes the low `bytes` bytes of `value`, least significant first; for example, 1 over 4 bytes
// becomes 01 00 00 00. `out` must already span at + bytes.
void put_le(std::string& out, std::size_t at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Inverse of put_le; the caller must already have checked that at + bytes lies inside `in`.
std::uint64_t get_le(std::span<const unsigned char> in, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return value;
}

// "[80, 69, …]"
std::string byte_list(std::span<const unsigned char> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

// The body of `frame` once the header checks pass.
Result<std::string_view> checked_body(std::span<const unsigned char> frame) {
    // This size check comes before every indexed read below, so the magic comparison and both
    // get_le calls stay inside the buffer.
    if (frame.size() < frame_header_size)
        return fail_invalid("FittedGam::deserialize: buffer too short (" + std::to_string(frame.size()) + " < " +
                            std::to_string(frame_header_size) + " header bytes)");
    if (!std::equal(magic.begin(), magic.end(), frame.begin()))
        return fail_invalid("FittedGam::deserialize: bad magic; expected " + byte_list(magic) + ", got " +
                            byte_list(frame.first(magic.size())));
    const auto version = static_cast<std::uint32_t>(get_le(frame, version_at, 4));
    if (version != frame_format_version)
        return fail_invalid("FittedGam::deserialize: unsupported format_version=" + std::to_string(version) +
                            " (this build expects " + std::to_string(frame_format_version) +
                            "). Re-serialize with a matching pelun release, or roll a migration.");
    const std::uint64_t length = get_le(frame, length_at, 8);
    // Refuses a declared length that would overflow when added to the header size.
    if (length > std::numeric_limits<std::uint64_t>::max() - frame_header_size)
        return fail_invalid("FittedGam::deserialize: length overflow");
    // frame.size() is at least 17 here, so the subtraction cannot wrap. A 20-byte frame declaring
    // 5 body bytes has only 3 and fails; extra bytes after the body are allowed.
    if (frame.size() - frame_header_size < length)
        return fail_invalid("FittedGam::deserialize: truncated body (have " +
                            std::to_string(frame.size() - frame_header_size) + " bytes, header says " +
                            std::to_string(length) + " payload bytes follow the " +
                            std::to_string(frame_header_size) + "-byte header)");
    // The view points into the caller's buffer and copies nothing.
    return std::string_view(reinterpret_cast<const char*>(frame.data()) + frame_header_size,
                            static_cast<std::size_t>(length));
}

}  // namespace

Result<std::string> serialize_fit(const FittedGam& fit) {
    JsonWriter w;
    write_record(w, fit);
    auto body = std::move(w).finish();
    if (!body) return fail_invalid("FittedGam::serialize: JSON encode failed: " + body.error());

    // The string is zero-filled to its final size first, because put_le writes by index and never
    // appends.
    std::string frame(frame_header_size + body->size(), '\0');
    std::memcpy(frame.data(), magic.data(), magic.size());
    put_le(frame, version_at, frame_format_version, 4);
    put_le(frame, length_at, body->size(), 8);
    std::memcpy(frame.data() + frame_header_size, body->data(), body->size());
    return frame;
}

Result<FittedGam> deserialize_fit(std::span<const unsigned char> frame) {
    auto body = checked_body(frame);
    if (!body) return fail(std::move(body.error()));
    JsonReader reader(*body);
    auto fit = read_record(reader);
    if (fit) {
        // Only whitespace may follow the record in the body.
        if (auto finished = reader.finish(); !finished) fit = std::unexpected(std::move(finished.error()));
    }
    // Both decode and trailing-text failures report the error's column as the byte position in the
    // body.
    if (!fit)
        return fail_invalid("FittedGam::deserialize: JSON decode failed at byte " +
                            std::to_string(fit.error().column) + ": " + fit.error().text);
    return std::move(*fit);
}

}  // namespace pelun

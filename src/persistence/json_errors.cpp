/*
 * Builds the text pieces of reader messages: quoted shortens long text to 64 bytes, and name_list
 * puts each name in backticks, separated by commas.
 */
#include "persistence/json_errors.hpp"

#include "util/format.hpp"

namespace pelun {

std::string quoted(std::string_view text) {
    constexpr std::size_t limit = 64;
    if (text.size() <= limit) return quote_name(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return quote_name(text.substr(0, cut)) + "...";
}

std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

}  // namespace pelun

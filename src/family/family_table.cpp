/*
 * Resolves family names to rows of family_table and builds the comma-separated lists used in
 * messages, walking the table in its declared order. find_additive_family narrows find_family to
 * the standard fit path, and both lists share one joiner.
 */
#include "family/family_table.hpp"

namespace pelun {

namespace family_table_detail {

Result<FamilyParams> no_parameters(const FamilyArguments&) { return FamilyParams{NoParams{}}; }

}  // namespace family_table_detail

const FamilyRow* find_family(std::string_view name) {
    // Without this check an empty name would match the "" alias held by rows such as gaussian.
    if (name.empty()) return nullptr;
    for (const FamilyRow& row : family_table)
        for (const std::string_view known : row.names)
            if (known == name) return &row;
    return nullptr;
}

const FamilyRow* find_additive_family(std::string_view name) {
    const FamilyRow* row = find_family(name);
    return row != nullptr && fits_additively(row->kind) ? row : nullptr;
}

namespace {

template <class Entry>
std::string joined(Entry entry) {
    std::string out;
    for (const FamilyRow& row : family_table) {
        const std::string_view text = entry(row);
        // A row whose chosen text is empty adds neither its text nor a separator.
        if (text.empty()) continue;
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

}  // namespace

std::string family_names_list() {
    return joined([](const FamilyRow& row) { return row.names[0]; });
}

std::string additive_families_list() {
    return joined([](const FamilyRow& row) { return row.additive_listing; });
}

}  // namespace pelun

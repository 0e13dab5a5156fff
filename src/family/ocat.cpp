#include "family/ocat.hpp"

namespace pelun {

Result<OcatParams> read_ocat_parameters(const FamilyArguments& arguments) {
    if (!arguments.r) return fail_invalid("family='ocat' requires r=K (number of ordered categories, K >= 3)");
    if (*arguments.r < 3) return fail_invalid("ocat requires r >= 3, got r=" + std::to_string(*arguments.r));
    return OcatParams{*arguments.r};
}

std::string describe_ocat_parameters() { return "r, the number of ordered categories, required"; }

}  // namespace pelun

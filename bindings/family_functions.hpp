// The module functions that read a family's facts and formulas: `family_facts`
// and `family_statistics`.
#pragma once

#include "py_ref.hpp"

namespace pelun::py {

// Method table with `family_facts` then `family_statistics`, terminated by a
// null entry.
PyMethodDef* family_function_table();

}  // namespace pelun::py

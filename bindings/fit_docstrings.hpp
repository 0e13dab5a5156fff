// The docstrings of `fit` and `fit_additive`, with the families and their
// optional arguments read from the family table.
#pragma once

#include <string>

namespace pelun::py {

// The text signature of `fit`, then one line per family: its names, its
// constructor and the optional arguments it reads with their defaults.
std::string fit_docstring();

// The text signature of `fit_additive`, its term grammar and the families it
// accepts.
std::string fit_additive_docstring();

}  // namespace pelun::py

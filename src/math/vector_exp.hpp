// e^x over a whole array, four values at a time: for the means of a log
// link, which a fit forms for every observation at every iteration.
#pragma once

#include <span>

namespace pelun {

// out[i] = e^{x[i]} to within an ulp or so of the correctly rounded value.
// Inputs beyond ±708 (where the result leaves the normal range), infinities
// and NaN go to std::exp, so overflow, underflow and NaN come out as it
// gives them. Precondition: out.size() == x.size(); they may be the same.
void exp_into(std::span<const double> x, std::span<double> out);

}  // namespace pelun

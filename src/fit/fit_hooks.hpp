// What a caller can hand a fit besides its data: a way to stop the outer
// search between iterations, and a report of which part of a returned fit did
// not converge (the record itself only says whether everything did).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "outer/newton_search.hpp"

namespace pelun {

// How a fit that returned its record ended.
struct FitReport {
    bool search_converged = false;     // the outer smoothing-parameter search
    bool final_fit_converged = false;  // the inner fit at the returned parameters
    std::size_t iterations = 0;        // outer iterations begun
    double grad_norm = 0.0;            // criterion gradient max-norm where the search stopped
    // What the data leave doubtful in the record, one sentence each (the
    // caller warns with them).
    std::vector<std::string> cautions;
};

struct FitHooks {
    InterruptCheck interrupted;   // polled between outer iterations; empty: never
    FitReport* report = nullptr;  // when set, filled by a fit that returns a record
};

// Fills the convergence part of `report` (when set) from the search and the
// final inner fit; its cautions stay.
void report_convergence(FitReport* report, const NewtonOutcome& search, bool final_fit_converged);

// What did not converge, e.g. "the outer smoothing-parameter search did not
// converge (3 iterations, last gradient max-norm = 1.234e-1)"; the parts
// joined by "; ", empty when everything converged.
std::string describe_non_convergence(const FitReport& report);

}  // namespace pelun

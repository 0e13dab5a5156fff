/*
 * Copies the outer search's outcome and the final inner fit's convergence into a caller's report,
 * and turns that report into text naming each stage that did not converge.
 */
#include "fit/fit_hooks.hpp"

#include "util/format.hpp"

namespace pelun {

void report_convergence(FitReport* report, const NewtonOutcome& search, bool final_fit_converged) {
    if (report == nullptr) return;
    report->search_converged = search.converged;
    report->final_fit_converged = final_fit_converged;
    report->iterations = search.iterations;
    report->grad_norm = search.grad_norm;
}

std::string describe_non_convergence(const FitReport& report) {
    std::string text;
    if (!report.search_converged)
        text = "the outer smoothing-parameter search did not converge (" + std::to_string(report.iterations) +
               " iterations, last gradient max-norm = " + format_sci3(report.grad_norm) + ")";
    // When both stages failed, the two parts are joined by "; " into one message; the text stays
    // empty only when both converged.
    if (!report.final_fit_converged) {
        if (!text.empty()) text += "; ";
        text += "the final inner fit did not converge";
    }
    return text;
}

}  // namespace pelun

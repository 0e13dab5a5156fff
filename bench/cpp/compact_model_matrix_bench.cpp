// Building a design in compact form against the dense form (a cr term with
// k = 20 and an additive model of four cr terms with k = 10); then XᵀWX + XᵀWz
// and Xβ from the compact model matrix against the same products from the
// dense matrix (the BLAS paths the inner fits use today), side by side for cr
// terms of growing k, a tensor-product term and the four cr terms. Usage:
// compact_model_matrix_bench [n] (default 10⁶).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "design/additive_design.hpp"
#include "design/compact_design.hpp"
#include "design/cr_design.hpp"
#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"

#include "bench_timing.hpp"

namespace {

using pelun::Matrix;
using pelun::Vector;
using pelun::bench::median_seconds;

Matrix uniform_covariates(std::size_t n, std::size_t cols) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Matrix x(n, cols);
    for (std::size_t i = 0; i < x.size(); ++i) x.data()[i] = uniform(rng);
    return x;
}

double max_relative_difference(std::span<const double> a, std::span<const double> b) {
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::abs(b[i]));
        diff = std::max(diff, std::abs(a[i] - b[i]));
    }
    return scale > 0.0 ? diff / scale : diff;
}

// A field of /proc/self/status in MiB (Linux), or -1.
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return -1.0;
}

// How far the resident set grows above its current size while `fn` runs:
// the peak is reset to the current size first (Linux clear_refs), or -1.
template <class Fn>
double peak_growth_mib(Fn&& fn) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_mib("VmRSS");
    fn();
    const double peak = status_mib("VmHWM");
    return before < 0.0 || peak < 0.0 ? -1.0 : peak - before;
}

// The growth of the resident set from one build in each form, then the
// median build times, taken in turns; false if a build fails.
bool time_build(const char* label, const std::function<pelun::Result<pelun::Design>(pelun::ModelForm)>& build) {
    using pelun::ModelForm;
    bool ok = true;
    const auto run = [&](ModelForm form) { return [&ok, &build, form] { ok &= build(form).has_value(); }; };
    const double compact_mib = peak_growth_mib(run(ModelForm::Compact));
    const double dense_mib = peak_growth_mib(run(ModelForm::Dense));
    const auto [dense, compact] = pelun::bench::interleaved_medians(5, run(ModelForm::Dense), run(ModelForm::Compact));
    if (!ok) {
        std::printf("%s: design failed\n", label);
        return false;
    }
    std::printf("%-22s | %8.1f %8.1f %6.1fx | %9.0f %9.0f\n", label, dense * 1e3, compact * 1e3, dense / compact,
                dense_mib, compact_mib);
    return true;
}

// Times both forms of one design and prints a row; false if a build fails.
bool time_case(const char* label, const pelun::Result<pelun::Design>& design, const Matrix& x) {
    using namespace pelun;
    if (!design) {
        std::printf("%s: design failed: %s\n", label, design.error().text.c_str());
        return false;
    }
    const auto compact = compact_model_matrix(design->predictor, x);
    if (!compact) {
        std::printf("%s: compact form failed: %s\n", label, compact.error().text.c_str());
        return false;
    }
    const Matrix& xd = design->x;
    const std::size_t n = xd.rows(), p = xd.cols();
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Vector w(n), z(n), beta(p), eta(n), eta_compact(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 + uniform(rng);
        z[i] = uniform(rng);
    }
    for (double& b : beta) b = uniform(rng) - 0.5;

    Matrix scratch;
    WeightedCrossproducts dense_cross, compact_cross;
    const double dense_xtwx = median_seconds(5, [&] { dense_cross = weighted_crossproducts(xd, w, z, scratch); });
    const double compact_xtwx = median_seconds(5, [&] { compact_cross = compact->crossproducts(w, z); });
    // Xβ as the inner fit forms it: block by block through the BLAS.
    const double dense_eta = median_seconds(5, [&] {
        for (std::size_t first = 0; first < n; first += matvec_block_rows) {
            const std::size_t count = std::min(matvec_block_rows, n - first);
            matvec_rows_into(xd, first, beta, std::span<double>(eta).subspan(first, count));
        }
    });
    const double compact_eta = median_seconds(5, [&] { compact->times_into(beta, eta_compact); });

    std::printf("%-22s %5zu | %9.2f %9.2f %6.1fx | %8.2f %8.2f %6.1fx | %8.1e %8.1e %8.1e\n", label, p,
                dense_xtwx * 1e3, compact_xtwx * 1e3, dense_xtwx / compact_xtwx, dense_eta * 1e3, compact_eta * 1e3,
                dense_eta / compact_eta, max_relative_difference(compact_cross.xtwx.values(), dense_cross.xtwx.values()),
                max_relative_difference(compact_cross.xtwz, dense_cross.xtwz),
                max_relative_difference(eta_compact, eta));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelun;
    set_blas_single_threaded();  // as inside the Python module
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;

    const Matrix one = uniform_covariates(n, 1);
    const Matrix two = uniform_covariates(n, 2);
    const Matrix four = uniform_covariates(n, 4);
    const std::vector<TermSpec> four_cr{CrTermSpec{0, 10}, CrTermSpec{1, 10}, CrTermSpec{2, 10}, CrTermSpec{3, 10}};

    std::printf("n = %zu; design build in ms (medians of 5); growth of the resident set in MiB\n", n);
    std::printf("%-22s | %8s %8s %7s | %9s %9s\n", "design", "dense", "compact", "ratio", "dense", "compact");
    bool ok = time_build("cr k = 20", [&](ModelForm form) { return build_cr_design(one, 20, form); });
    ok &= time_build("additive 4 x cr k = 10",
                     [&](ModelForm form) { return build_additive_design(four_cr, four, form); });

    std::printf("\nn = %zu; medians of 5 runs in ms; differences relative to the largest dense entry\n", n);
    std::printf("%-22s %5s | %9s %9s %7s | %8s %8s %7s | %8s %8s %8s\n", "design", "p", "XtWX+XtWz", "compact",
                "ratio", "X beta", "compact", "ratio", "d XtWX", "d XtWz", "d eta");
    for (const std::size_t k : {10, 20, 40}) {
        const std::string label = "cr k = " + std::to_string(k);
        ok &= time_case(label.c_str(), build_cr_design(one, k), one);
    }
    const std::vector<TermSpec> tensor{TensorTermSpec{0, 1, 10, 10}};
    ok &= time_case("te 10 x 10", build_additive_design(tensor, two), two);
    ok &= time_case("additive 4 x cr k = 10", build_additive_design(four_cr, four), four);
    return ok ? 0 : 1;
}

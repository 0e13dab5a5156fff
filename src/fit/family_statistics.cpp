/*
 * Computes a standard family's deviance and working weights at the caller's η, along with the
 * deviance of a model of an intercept plus the offset, found by Fisher scoring. The entry point
 * checks, in turn, the family, the lengths, the data, the offset and η. It fills ones for absent
 * weights and zeros for an absent offset. It then dispatches to the family's traits through
 * visit_standard_family, which does the work.
 */
#include "fit/family_statistics.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "family/family.hpp"
#include "family/visit_family.hpp"
#include "fit/data_checks.hpp"
#include "util/format.hpp"

namespace pelun {

namespace {

// Fisher scoring of the one coefficient of η = β₀ + offset, from the
// family's starting means; a step that raises the deviance is halved.
template <class F>
double null_model_deviance(const F& family, VectorView y, std::span<const double> w,
                           std::span<const double> offset) {
    const std::size_t n = y.size();
    Vector mu(n), eta(n), weights(n), response(n);
    // Starting means come from the family, and η comes from them through the link.
    initial_mean(family, y, w, mu);
    initial_eta(family, mu, eta);
    double previous = std::numeric_limits<double>::infinity();
    double beta = 0.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        working_values(family, y, mu, eta, w, weights, response);
        double weighted = 0.0, total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // The offset is taken off the working response, so the weighted mean estimates β₀
            // alone.
            weighted += weights[i] * (response[i] - offset[i]);
            total += weights[i];
        }
        // With no positive working weight no step is taken; on the first pass this returns
        // infinity.
        if (!(total > 0.0)) break;
        // The start has no coefficient yet: the first step goes all the way.
        const double base = iteration == 0 ? 0.0 : beta;
        // base + step is the weighted mean, the full scoring update of the intercept.
        double step = weighted / total - base;
        double current = previous;
        // At most 30 halvings are tried; a step is accepted once the deviance is finite and not
        // above the previous one.
        for (int halving = 0; halving < 30; ++halving) {
            for (std::size_t i = 0; i < n; ++i) eta[i] = base + step + offset[i];
            inverse_link(family, eta, mu);
            current = deviance(family, y, mu, w);
            if (std::isfinite(current) && current <= previous) break;
            step *= 0.5;
        }
        beta = base + step;
        // Converged when the change is within 1e-12·(|deviance| + 0.1); a deviance of 100 allows
        // about 1e-10.
        if (std::abs(previous - current) <= 1e-12 * (std::abs(current) + 0.1)) return current;
        previous = current;
    }
    // After 100 iterations without convergence, the last recorded deviance is returned.
    return previous;
}

}  // namespace

Result<FamilyStatistics> family_statistics(std::string_view family_name, VectorView y,
                                           std::span<const double> eta, const std::optional<Vector>& weights,
                                           std::optional<std::span<const double>> offset) {
    const FamilyRow* row = find_family(family_name);
    if (row == nullptr)
        return fail_invalid("unknown family " + quote_name(family_name) + "; supported: " + family_names_list());
    // Only families fitted additively are accepted, which is why default FamilyArguments suffice
    // to build them.
    if (!fits_additively(row->kind))
        return fail_invalid("family " + quote_name(family_name) +
                            " has shape parameters or its own fit path; its deviance and working weights are "
                            "available for: " + additive_families_list());
    auto family = make_family(*row, FamilyArguments{});
    if (!family) return fail(std::move(family.error()));
    const std::size_t n = y.size();
    if (eta.size() != n)
        return fail_invalid("eta and y must have the same length; got eta.len()=" + std::to_string(eta.size()) +
                            ", y.len()=" + std::to_string(n));
    if (auto checked = check_fit_data(*family, n, y, weights); !checked) return fail(std::move(checked.error()));
    // The offset's messages name y as what its length must match.
    if (auto checked = check_offset(offset, n, "y"); !checked) return fail(std::move(checked.error()));
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(eta[i]))
            return fail_invalid("eta must be finite (got eta[" + std::to_string(i) + "] = " + format_double(eta[i]) +
                                ")");

    // The empty vectors are placeholders when the caller supplies weights or an offset; the spans
    // then point at the caller's data.
    const Vector ones = weights ? Vector() : Vector(n, 1.0);
    const std::span<const double> prior = weights ? std::span<const double>(*weights) : std::span<const double>(ones);
    const Vector no_offset = offset ? Vector() : Vector(n, 0.0);
    const std::span<const double> shift = offset ? *offset : std::span<const double>(no_offset);
    FamilyStatistics out;
    out.working_weights.resize(n);
    Vector mu(n), working_response(n);
    // The lambda returns 0 only to give every traits instance the same result type; its results
    // reach out and mu through the captures.
    visit_standard_family(*family, [&](const auto& traits) {
        inverse_link(traits, eta, mu);
        out.deviance = deviance(traits, y, mu, prior);
        working_values(traits, y, mu, eta, prior, out.working_weights, working_response);
        out.null_deviance = null_model_deviance(traits, y, prior, shift);
        return 0;
    });
    return out;
}

}  // namespace pelun

// The extended log-F loss of smooth quantile regression: the check loss of
// level τ smoothed over a width λ and divided by a scale σ, with the
// per-observation quantities its Newton fit reads. Written with the stable
// logistic and softplus so that a residual far beyond λ neither overflows
// nor loses its sign.
#pragma once

#include <cmath>

namespace pelun {

// 1/(1 + e^{−z}), by the form whose exponential cannot overflow.
inline double stable_logistic(double z) {
    if (z < 0.0) {
        const double e = std::exp(z);
        return e / (1.0 + e);
    }
    return 1.0 / (1.0 + std::exp(-z));
}

// log(1 + e^{z}), likewise.
inline double stable_softplus(double z) { return z > 0.0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z)); }

struct ElfLoss {
    double tau;     // quantile level, 0 < τ < 1
    double sigma;   // scale σ > 0
    double lambda;  // smoothing width λ > 0

    // ρ(r) = λ·softplus(r/λ) − (1 − τ)·r.
    double loss(double r) const { return lambda * stable_softplus(r / lambda) - (1.0 - tau) * r; }

    // d(r) = (2/σ)·[ρ(r) + λ·(τ log τ + (1 − τ) log(1 − τ))], zero at the
    // minimum of ρ.
    double unit_deviance(double r) const {
        return 2.0 / sigma * (loss(r) + lambda * (tau * std::log(tau) + (1.0 - tau) * std::log(1.0 - tau)));
    }

    // ρ′(r)/σ and ρ″(r)/σ at residual r = y − η.
    struct Slopes {
        double gradient;  // (s + τ − 1)/σ, s = logistic(r/λ)
        double weight;    // s(1 − s)/(σλ)
    };
    Slopes slopes(double r) const {
        const double s = stable_logistic(r / lambda);
        return {(s + tau - 1.0) / sigma, s * (1.0 - s) / (sigma * lambda)};
    }
};

// The weights below which an observation's working response is its η.
inline constexpr double elf_weight_floor = 1e-12;

// κ = a·log τ + b·log(1 − τ) − log λ′ − (logΓ(a) + logΓ(b) − logΓ(a + b)) with
// σ′ = max(σ, 1e-12), λ′ = max(λ, 1e-12), a = λ′τ/σ′, b = λ′(1 − τ)/σ′: the log
// normalising constant of the density exp(−ρ(r)/σ)/normaliser, so that
// −log p(y) = d(r)/2 − κ.
double elf_log_normaliser(double tau, double sigma, double lambda);

}  // namespace pelun

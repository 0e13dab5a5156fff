"""Smooth quantile regression: `fit("elf" | "quantile", ..., tau=...)`.

The loss is the smoothed check loss rho(r) = lam*softplus(r/lam) - (1 - tau)*r over a scale sigma; the
fitted curve is the tau-quantile on the response scale. The checks run against things computed here:
simulated data with a known conditional quantile, the fit of duplicated rows, the first-order conditions
of the loss, the closed-form minimiser for a constant response and the automatic scale from its formula.
"""

import math
import pickle
import warnings
from statistics import NormalDist

import numpy as np
import pytest

import pelun
from pelun import FittedGam

TAUS = (0.1, 0.5, 0.9)


def simulate(n, seed):
    """x ~ U(0, 1), y = sin(2 pi x) + (0.3 + 0.5 x) e with standard normal e."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 1))
    y = np.sin(2 * np.pi * x[:, 0]) + (0.3 + 0.5 * x[:, 0]) * rng.normal(size=n)
    return x, y


def true_quantile(x, tau):
    return np.sin(2 * np.pi * x[:, 0]) + (0.3 + 0.5 * x[:, 0]) * NormalDist().inv_cdf(tau)


def pointwise_variance(fit, grid):
    lp = fit.evaluate_lpmatrix(grid)
    return np.einsum("ij,jk,ik->i", lp, fit.vcov(), lp)


def automatic_sigma(s2, tau):
    """The automatic loss scale from the residual mean square s2 of the least-squares start."""
    return 0.05 * math.sqrt(2 * math.pi * max(s2, 1e-6)) / (2 * math.log(2)) * max(1 / (4 * tau * (1 - tau)), 1)


def sigmoid(z):
    return 1 / (1 + np.exp(-z))


# --- calibration on heteroscedastic data ------------------------------------------------------

@pytest.fixture(scope="module")
def hetero():
    x, y = simulate(4000, 1)
    return x, y


@pytest.fixture(scope="module")
def automatic_fits(hetero):
    x, y = hetero
    return {tau: pelun.fit("quantile", x, y, tau=tau) for tau in TAUS}


@pytest.fixture(scope="module")
def narrow_fits(hetero, automatic_fits):
    # The automatic scale, with a loss ten times sharper than the automatic width lam = sigma.
    x, y = hetero
    return {tau: pelun.fit("quantile", x, y, tau=tau, elf_sigma=automatic_fits[tau].scale,
                           elf_lambda=automatic_fits[tau].scale / 10) for tau in TAUS}


@pytest.fixture(scope="module")
def inner_grid():
    return np.linspace(0.02, 0.98, 200)[:, None]


# The automatic width lam = sigma, enlarged by 1/(4 tau (1 - tau)) away from the median, pulls the
# extreme curves towards the median. Measured shares of y below the curve (seed 1, n = 4000):
# automatic 0.0758 / 0.4973 / 0.9273; lam = sigma/10: 0.0993 / 0.4995 / 0.9008.
# Further out the pull is worse: tau = 0.05 gives 0.013 and tau = 0.01 gives 0.0 with the automatic width.
@pytest.mark.parametrize("tau, low, high", [(0.1, 0.05, 0.10), (0.5, 0.47, 0.53), (0.9, 0.90, 0.95)])
def test_share_below_the_automatic_curve(hetero, automatic_fits, tau, low, high):
    x, y = hetero
    fit = automatic_fits[tau]
    assert fit.converged
    assert low <= np.mean(y < fit.predict(x)) <= high


@pytest.mark.parametrize("tau", TAUS)
def test_a_sharper_loss_lands_closer_to_tau(hetero, automatic_fits, narrow_fits, tau):
    x, y = hetero
    fit = narrow_fits[tau]
    assert fit.converged and fit.scale == automatic_fits[tau].scale
    share = np.mean(y < fit.predict(x))
    assert abs(share - tau) <= 0.015
    if tau != 0.5:
        assert abs(share - tau) < abs(np.mean(y < automatic_fits[tau].predict(x)) - tau) - 0.01


# Measured RMSE against the true quantile on [0.02, 0.98]: automatic 0.086 / 0.031 / 0.072,
# lam = sigma/10: 0.037 / 0.031 / 0.040.
@pytest.mark.parametrize("tau, automatic_rmse, narrow_rmse", [(0.1, 0.12, 0.06), (0.5, 0.05, 0.05),
                                                              (0.9, 0.11, 0.06)])
def test_curve_is_close_to_the_true_quantile(automatic_fits, narrow_fits, inner_grid, tau, automatic_rmse,
                                             narrow_rmse):
    truth = true_quantile(inner_grid, tau)
    for fit, bound in ((automatic_fits[tau], automatic_rmse), (narrow_fits[tau], narrow_rmse)):
        assert np.sqrt(np.mean((fit.predict(inner_grid) - truth) ** 2)) < bound


def test_fits_at_three_levels_do_not_cross(hetero, automatic_fits, narrow_fits):
    # Measured smallest gaps on the data range, 0.1 to 0.5 and 0.5 to 0.9: 0.47 and 0.44 with the
    # automatic width, 0.34 and 0.29 with lam = sigma/10.
    x, _ = hetero
    grid = np.linspace(x.min(), x.max(), 200)[:, None]
    for fits in (automatic_fits, narrow_fits):
        low, mid, high = (fits[tau].predict(grid) for tau in TAUS)
        assert np.all(low < mid) and np.all(mid < high)


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_small_samples_do_not_cross_either(seed):
    # Measured smallest gaps: 0.40 to 0.57.
    x, y = simulate(300, seed)
    grid = np.linspace(x.min(), x.max(), 200)[:, None]
    low, mid, high = (pelun.fit("elf", x, y, tau=tau).predict(grid) for tau in TAUS)
    assert np.all(low < mid) and np.all(mid < high)


# Known undercoverage of the 95 % pointwise intervals of the curve: measured mean coverage of the true
# quantile over 20 replicates (n = 1000, 50 points in [0.05, 0.95]) is 0.62 at tau = 0.5 and 0.73 at
# tau = 0.9 (with lam = sigma/10: 0.54 and 0.81). Only a loose band is asserted.
@pytest.mark.parametrize("tau", [0.5, 0.9])
def test_pointwise_interval_coverage_is_below_nominal_but_not_absent(tau):
    grid = np.linspace(0.05, 0.95, 50)[:, None]
    truth = true_quantile(grid, tau)
    covered = []
    for seed in range(20):
        x, y = simulate(1000, 500 + seed)
        _, lo, hi = pelun.fit("quantile", x, y, tau=tau).predict_ci(grid)
        covered.append(np.mean((lo <= truth) & (truth <= hi)))
    assert 0.3 < np.mean(covered) < 0.99


# --- the loss itself ----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def moderate():
    x, y = simulate(500, 3)
    weights = np.random.default_rng(4).integers(0, 4, size=500).astype(float)
    return x, y, weights


# (tau, elf_sigma, elf_lambda); 0 selects the automatic value
LOSS_SETTINGS = [(0.1, 0, 0), (0.5, 0, 0), (0.9, 0, 0), (0.25, 0.2, 0.05), (0.75, 0.5, 0), (0.75, 0.1, 0.03)]


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("tau, sigma, lam", LOSS_SETTINGS)
def test_unpenalized_directions_solve_the_first_order_conditions(moderate, tau, sigma, lam, weighted):
    # Intercept and linear trend carry no penalty, so at the optimum the weighted mean of
    # sigmoid(r / lam), alone and times x, equals 1 - tau; lam, not sigma, sets the width.
    # Measured: within 4e-8.
    x, y, weights = moderate
    w = weights if weighted else np.ones_like(y)
    fit = pelun.fit("elf", x, y, tau=tau, elf_sigma=sigma, elf_lambda=lam, weights=w if weighted else None)
    assert fit.converged
    width = lam if lam > 0 else fit.scale
    excess = sigmoid((y - fit.predict(x)) / width) - (1 - tau)
    assert abs(np.sum(w * excess) / np.sum(w)) < 1e-6
    assert abs(np.sum(w * x[:, 0] * excess) / np.sum(w)) < 1e-6


@pytest.mark.parametrize("tau", [0.1, 0.3, 0.8])
@pytest.mark.parametrize("sigma, lam", [(1.0, 0.0), (2.0, 0.5), (0.3, 0.1)])
def test_constant_response_sits_at_the_minimiser_of_the_smoothed_loss(tau, sigma, lam):
    # Every residual equal: the flat curve c + lam*logit(tau) minimises the loss and carries no penalty.
    # Measured: flat to 2e-16, off the minimiser by at most 0.006 lam (the error grows with |c|).
    x = np.random.default_rng(6).uniform(size=(500, 1))
    c = 1.0
    fit = pelun.fit("elf", x, np.full(500, c), tau=tau, elf_sigma=sigma, elf_lambda=lam)
    width = lam if lam > 0 else sigma
    prediction = fit.predict(np.linspace(0, 1, 30)[:, None])
    assert np.ptp(prediction) < 1e-10
    assert prediction[0] == pytest.approx(c + width * math.log(tau / (1 - tau)), abs=0.03 * width)


@pytest.mark.parametrize("c", [3.0, -2.5, 0.0])
def test_constant_response_with_the_automatic_scale(c):
    # s2 = 0 is floored at 1e-6, so the loss is very narrow and the curve is the constant itself.
    # Measured: within 1.1e-4 of it, about lam*|logit(0.3)|.
    x = np.random.default_rng(7).uniform(size=(300, 1))
    fit = pelun.fit("elf", x, np.full(300, c), tau=0.3)
    prediction = fit.predict(np.linspace(0, 1, 30)[:, None])
    assert np.all(np.isfinite(prediction)) and np.all(np.isfinite(fit.vcov()))
    np.testing.assert_allclose(prediction, c, rtol=0, atol=1e-3)
    assert fit.scale == pytest.approx(automatic_sigma(0.0, 0.3), rel=1e-12)


@pytest.mark.parametrize("tau", [0.2, 0.5, 0.9])
def test_mirrored_response_gives_the_mirrored_curve(moderate, tau):
    # rho_tau(-r) is rho_{1 - tau}(r): fitting -y at 1 - tau is fitting y at tau. The start takes the
    # residual at sorted position round((n - 1) tau), which is not mirrored exactly, so the two fits
    # agree to the convergence tolerance. Measured: 5e-8 at tau = 0.5, 1e-12 elsewhere.
    x, y, _ = moderate
    grid = np.linspace(0, 1, 40)[:, None]
    fit = pelun.fit("elf", x, y, tau=tau)
    mirrored = pelun.fit("elf", x, -y, tau=1 - tau)
    np.testing.assert_allclose(mirrored.predict(grid), -fit.predict(grid), rtol=0, atol=1e-6)
    assert mirrored.scale == pytest.approx(fit.scale, rel=1e-12)
    np.testing.assert_allclose(pointwise_variance(mirrored, grid), pointwise_variance(fit, grid), rtol=1e-5)


# --- weights --------------------------------------------------------------------------------------

@pytest.mark.parametrize("tau", [0.2, 0.9])
@pytest.mark.parametrize("design", ["cr", "re", "cr_stable"])
def test_integer_weights_give_the_fit_of_duplicated_rows(design, tau):
    # Weights of 1-3 keep the distinct x, and so the knots. The centring of the cr basis follows the
    # rows, so beta differs (by up to 5e-3) and the fits are compared through what they predict.
    # Measured: predictions 1e-7, rho 2.4e-5 (re at tau = 0.2, a flat optimum; 2e-8 elsewhere),
    # scale 4e-13 relative, edf 7e-7, variances 1.2e-7 relative.
    x, y = simulate(400, 7)
    grid = np.linspace(x.min(), x.max(), 60)[:, None]
    if design == "re":
        x = np.round(9 * x) / 9
        grid = np.unique(x)[:, None]
    weights = np.random.default_rng(8).integers(1, 4, size=400).astype(float)
    rows = np.repeat(np.arange(400), weights.astype(int))
    weighted = pelun.fit("elf", x, y, tau=tau, k=8, design=design, weights=weights)
    repeated = pelun.fit("elf", x[rows], y[rows], tau=tau, k=8, design=design)
    assert weighted.converged and repeated.converged
    assert (weighted.n, repeated.n) == (400, len(rows))
    np.testing.assert_allclose(weighted.predict(grid), repeated.predict(grid), rtol=0, atol=1e-6)
    np.testing.assert_allclose(weighted.rho, repeated.rho, rtol=0, atol=2e-4)
    assert weighted.scale == pytest.approx(repeated.scale, rel=1e-10)
    assert weighted.edf_total == pytest.approx(repeated.edf_total, abs=1e-5)
    np.testing.assert_allclose(pointwise_variance(weighted, grid), pointwise_variance(repeated, grid), rtol=1e-5)
    # and the weights matter
    plain = pelun.fit("elf", x, y, tau=tau, k=8, design=design)
    assert np.abs(plain.predict(grid) - weighted.predict(grid)).max() > 0.01


@pytest.mark.parametrize("tau", TAUS)
def test_responses_of_rows_of_zero_weight_change_nothing(moderate, tau):
    x, y, _ = moderate
    weights = np.ones(len(y))
    weights[::4] = 0.0
    moved = y.copy()
    moved[::4] += 1000.0
    a = pelun.fit("elf", x, y, tau=tau, weights=weights)
    b = pelun.fit("elf", x, moved, tau=tau, weights=weights)
    np.testing.assert_array_equal(a.beta, b.beta)
    assert a.scale == b.scale and np.array_equal(a.rho, b.rho)


# --- scale and location of y ------------------------------------------------------------------------

@pytest.mark.parametrize("tau", [0.25, 0.9])
@pytest.mark.parametrize("c", [10.0, 0.1])
def test_scaling_y_scales_curve_scale_and_variances(moderate, c, tau):
    # The loss of (c y, c sigma, c lam) is the loss of (y, sigma, lam), so beta scales by c, vcov by c^2
    # and the penalty weight by 1/c^2. Both fits stop within the search tolerance of that optimum.
    # Measured: predictions 5.5e-4 c, variances 2.6e-3 relative, interval widths 1.3e-3, rho 0.016.
    x, y, _ = moderate
    grid = np.linspace(0, 1, 60)[:, None]
    fit = pelun.fit("elf", x, y, tau=tau)
    scaled = pelun.fit("elf", x, c * y, tau=tau)
    assert scaled.scale == pytest.approx(c * fit.scale, rel=1e-12)
    np.testing.assert_allclose(scaled.predict(grid), c * fit.predict(grid), rtol=0, atol=2e-3 * c)
    np.testing.assert_allclose(pointwise_variance(scaled, grid), c**2 * pointwise_variance(fit, grid), rtol=1e-2)
    np.testing.assert_allclose(scaled.rho, fit.rho - 2 * math.log(c), rtol=0, atol=0.05)
    _, lo, hi = scaled.predict_ci(grid)
    _, lo1, hi1 = fit.predict_ci(grid)
    np.testing.assert_allclose(hi - lo, c * (hi1 - lo1), rtol=1e-2)


def test_scaling_y_with_user_sigma_and_lambda(moderate):
    # Measured: predictions 1.8e-3 (of a curve of size 10), variances 3e-4 relative.
    x, y, _ = moderate
    grid = np.linspace(0, 1, 60)[:, None]
    fit = pelun.fit("elf", x, y, tau=0.75, elf_sigma=0.3, elf_lambda=0.05)
    scaled = pelun.fit("elf", x, 10 * y, tau=0.75, elf_sigma=3.0, elf_lambda=0.5)
    assert scaled.scale == 3.0 and fit.scale == 0.3
    np.testing.assert_allclose(scaled.predict(grid), 10 * fit.predict(grid), rtol=0, atol=1e-2)
    np.testing.assert_allclose(pointwise_variance(scaled, grid), 100 * pointwise_variance(fit, grid), rtol=1e-2)


@pytest.mark.parametrize("tau", [0.1, 0.5])
def test_shifting_y_shifts_the_curve(moderate, tau):
    # Measured for a shift of 5: predictions 9e-7, scale 4e-13 relative, variances 2e-6 relative.
    x, y, _ = moderate
    grid = np.linspace(0, 1, 60)[:, None]
    fit = pelun.fit("elf", x, y, tau=tau)
    shifted = pelun.fit("elf", x, y + 5.0, tau=tau)
    assert shifted.scale == pytest.approx(fit.scale, rel=1e-10)
    np.testing.assert_allclose(shifted.predict(grid), fit.predict(grid) + 5.0, rtol=0, atol=1e-5)
    np.testing.assert_allclose(pointwise_variance(shifted, grid), pointwise_variance(fit, grid), rtol=1e-4)


# --- the scale sigma and the width lam ----------------------------------------------------------------

@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("k", [5, 10])
@pytest.mark.parametrize("design", ["cr", "cr_stable"])
def test_automatic_sigma_from_a_known_residual_mean_square(design, k, weighted):
    # y = 1 + 2x + e with e W-orthogonal to the basis: a line carries no penalty, so the penalized
    # least-squares start reproduces the line and leaves exactly e, with s2 = sum(w e^2) / sum(w).
    # Measured: within 3e-12.
    rng = np.random.default_rng(9)
    x = rng.uniform(size=(300, 1))
    w = rng.integers(0, 4, size=300).astype(float) if weighted else np.ones(300)
    basis = pelun.fit("gaussian", x, rng.normal(size=300), k=k, design=design).evaluate_lpmatrix(x)
    z = rng.normal(size=300)
    e = 0.4 * (z - basis @ np.linalg.solve(basis.T @ (w[:, None] * basis), basis.T @ (w * z)))
    y = 1 + 2 * x[:, 0] + e
    s2 = np.sum(w * e**2) / np.sum(w)
    for tau in (0.5, 0.2):
        fit = pelun.fit("elf", x, y, tau=tau, k=k, design=design, weights=w if weighted else None)
        assert fit.scale == pytest.approx(automatic_sigma(s2, tau), rel=1e-9)


def test_automatic_sigma_grows_as_tau_leaves_the_median(moderate):
    # The start does not depend on tau, so the ratios are those of max(1/(4 tau (1 - tau)), 1) exactly.
    x, y, _ = moderate
    median = pelun.fit("elf", x, y, tau=0.5).scale
    assert median > 0
    for tau in (0.05, 0.1, 0.3, 0.7, 0.95):
        assert pelun.fit("elf", x, y, tau=tau).scale / median == pytest.approx(1 / (4 * tau * (1 - tau)), rel=1e-12)


def test_user_sigma_and_lambda(moderate):
    x, y, _ = moderate
    automatic = pelun.fit("elf", x, y, tau=0.3)
    fixed = pelun.fit("elf", x, y, tau=0.3, elf_sigma=2.0, elf_lambda=0)
    assert fixed.scale == 2.0
    # lam = 0 is lam = sigma
    same = pelun.fit("elf", x, y, tau=0.3, elf_sigma=2.0, elf_lambda=2.0)
    assert np.array_equal(fixed.beta, same.beta) and np.array_equal(fixed.rho, same.rho)
    # sigma <= 0 and lam <= 0 select the automatic values
    for sigma, lam in ((0.0, 0.0), (-3.0, -1.0), (None, None)):
        again = pelun.fit("elf", x, y, tau=0.3, elf_sigma=sigma, elf_lambda=lam)
        assert again.scale == automatic.scale and np.array_equal(again.beta, automatic.beta)
    # a user width leaves the automatic scale alone, yet changes the fit
    narrow = pelun.fit("elf", x, y, tau=0.3, elf_lambda=automatic.scale / 10)
    assert narrow.scale == automatic.scale
    assert not np.array_equal(narrow.beta, automatic.beta)
    assert fixed.scale != automatic.scale and not np.array_equal(fixed.beta, automatic.beta)


# --- argument checks ----------------------------------------------------------------------------------

TAU = "elf/quantile tau must be in (0, 1); got tau={}"
SIGMA = "elf_sigma must be a finite number (0 or less selects the automatic scale); got elf_sigma={}"
LAMBDA = "elf_lambda must be a finite number (0 or less selects the automatic width); got elf_lambda={}"
ROWS = "x and y must have the same number of rows; got x.nrows()=30, y.len()=29"
WEIGHTS_LENGTH = "prior_weights length must match x rows; got weights.len()=29, x.nrows()=30"
DESIGN_ZZ = "design must be 'cr', 're', or 'cr_stable'; got \"zz\""

# (family, keyword arguments, rows of y kept, y[row] replaced, expected message)
ARGUMENT_ERRORS = [
    ("elf", {"tau": math.nan}, 30, {}, TAU.format("NaN")),
    ("quantile", {"tau": -0.5}, 30, {}, TAU.format("-0.5")),
    ("elf", {"tau": -math.inf}, 30, {}, TAU.format("-inf")),
    ("quantile", {"tau": 1.5}, 30, {}, TAU.format("1.5")),
    # tau is checked first: before the design, the row counts, sigma and the response
    ("elf", {"tau": math.nan, "design": "zz"}, 30, {}, TAU.format("NaN")),
    ("quantile", {"tau": 1.0, "design": "zz"}, 29, {}, TAU.format("1")),
    ("elf", {"tau": 0.0, "elf_sigma": math.inf}, 30, {4: math.nan}, TAU.format("0")),
    ("quantile", {}, 29, {}, ROWS),
    ("elf", {"weights": np.ones(29)}, 30, {}, WEIGHTS_LENGTH),
    ("elf", {"elf_sigma": math.inf}, 30, {}, SIGMA.format("inf")),
    ("quantile", {"elf_sigma": -math.inf}, 30, {}, SIGMA.format("-inf")),
    ("elf", {"elf_sigma": math.nan}, 30, {}, SIGMA.format("NaN")),
    ("elf", {"elf_lambda": math.inf}, 30, {}, LAMBDA.format("inf")),
    ("quantile", {"elf_lambda": -math.inf}, 30, {}, LAMBDA.format("-inf")),
    ("elf", {"elf_sigma": 2.0, "elf_lambda": math.nan}, 30, {}, LAMBDA.format("NaN")),
    # sigma before lam, both before the data
    ("elf", {"elf_sigma": math.inf, "elf_lambda": math.nan}, 30, {}, SIGMA.format("inf")),
    ("elf", {"elf_lambda": math.nan}, 30, {3: math.nan}, LAMBDA.format("NaN")),
    ("elf", {"elf_sigma": math.inf, "design": "zz"}, 30, {}, DESIGN_ZZ),
    ("elf", {}, 30, {5: math.nan}, "y must be finite (got y[5] = NaN)"),
    ("quantile", {}, 30, {5: math.inf}, "y must be finite (got y[5] = inf)"),
    ("elf", {"tau": 0.1}, 30, {17: math.nan, 9: -math.inf}, "y must be finite (got y[9] = -inf)"),
    ("quantile", {"weights": -np.ones(30)}, 30, {0: -math.inf}, "y must be finite (got y[0] = -inf)"),
]


@pytest.mark.parametrize("family, kwargs, rows, edits, message", ARGUMENT_ERRORS,
                         ids=[f"{i}-{m[:24]}" for i, (_, _, _, _, m) in enumerate(ARGUMENT_ERRORS)])
def test_argument_errors_have_exact_messages(xy, family, kwargs, rows, edits, message):
    x, y = xy
    y = y.copy()
    for row, value in edits.items():
        y[row] = value
    with pytest.raises(ValueError) as info:
        pelun.fit(family, x, y[:rows], **kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == message


# --- names, designs and the record --------------------------------------------------------------------

@pytest.mark.parametrize("design", ["cr", "re", "cr_stable"])
def test_elf_and_quantile_are_the_same_family(moderate, design):
    x, y, weights = moderate
    if design == "re":
        x = np.round(6 * x) / 6
    a = pelun.fit("elf", x, y, tau=0.7, design=design, weights=weights, k=7)
    b = pelun.fit("quantile", x, y, tau=0.7, design=design, weights=weights, k=7)
    assert a.serialize() == b.serialize()


@pytest.mark.parametrize("tau", [0.25, 0.5, 0.75])
def test_random_effect_design_fits_each_level_quantile(tau):
    # About 250 rows a level; measured: within 0.026 of the empirical level quantiles.
    rng = np.random.default_rng(5)
    level = rng.integers(0, 8, size=2000)
    x = (level / 7.0)[:, None]
    y = np.sin(2 * np.pi * level / 7) + 0.5 * rng.normal(size=2000)
    fit = pelun.fit("quantile", x, y, tau=tau, design="re")
    assert fit.converged
    empirical = np.array([np.quantile(y[level == j], tau) for j in range(8)])
    np.testing.assert_allclose(fit.predict((np.arange(8) / 7.0)[:, None]), empirical, rtol=0, atol=0.06)


@pytest.mark.parametrize("tau", TAUS)
def test_stable_parameterisation_gives_the_same_curve(moderate, tau):
    # Measured: predictions 4e-13, rho 9e-12.
    x, y, _ = moderate
    grid = np.linspace(0, 1, 50)[:, None]
    cr = pelun.fit("elf", x, y, tau=tau)
    stable = pelun.fit("elf", x, y, tau=tau, design="cr_stable")
    assert stable.converged and stable.scale == pytest.approx(cr.scale, rel=1e-12)
    np.testing.assert_allclose(stable.predict(grid), cr.predict(grid), rtol=0, atol=1e-8)
    np.testing.assert_allclose(stable.rho, cr.rho, rtol=0, atol=1e-6)


def test_record_of_a_quantile_fit(automatic_fits, inner_grid):
    for fit in automatic_fits.values():
        assert fit.n == 4000 and fit.shape_params.shape == (0,)
        assert fit.scale > 0 and 1 < fit.edf_total < 11
        np.testing.assert_array_equal(fit.predict_response(inner_grid), fit.predict(inner_grid))
        link = fit.predict_ci(inner_grid, scale="link")
        response = fit.predict_ci(inner_grid)
        for a, b in zip(link, response):
            np.testing.assert_array_equal(a, b)
        vcov = fit.vcov()
        np.testing.assert_allclose(vcov, vcov.T, rtol=0, atol=1e-14 * np.abs(vcov).max())
        assert np.all(np.linalg.eigvalsh(vcov) > 0)


# --- saving -------------------------------------------------------------------------------------------

@pytest.fixture(scope="module", params=["cr", "re", "cr_stable"])
def saved(request, moderate):
    x, y, weights = moderate
    if request.param == "re":
        x = np.round(6 * x) / 6
    return pelun.fit("quantile", x, y, tau=0.85, elf_lambda=0.01, weights=weights, design=request.param, k=7)


def assert_same_fit(a, b):
    grid = np.concatenate([np.linspace(-0.2, 1.2, 31), np.arange(7) / 6.0])[:, None]
    assert type(b) is FittedGam
    assert (a.n, a.n_iters, a.converged, a.term_col_ranges()) == (b.n, b.n_iters, b.converged, b.term_col_ranges())
    for name in ("beta", "rho", "lambda", "edf_per_term", "shape_params"):
        assert getattr(a, name).tobytes() == getattr(b, name).tobytes(), name
    for name in ("scale", "edf_total", "reml_value"):
        assert np.float64(getattr(a, name)).tobytes() == np.float64(getattr(b, name)).tobytes(), name
    assert a.vcov().tobytes() == b.vcov().tobytes()
    for part_a, part_b in zip(a.predict_ci(grid, level=0.9), b.predict_ci(grid, level=0.9)):
        assert part_a.tobytes() == part_b.tobytes()


def test_serialize_round_trip_is_bit_for_bit(saved):
    frame = saved.serialize()
    loaded = FittedGam.deserialize(frame)
    assert loaded.serialize() == frame
    assert_same_fit(saved, loaded)


@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_pickle_round_trip_is_bit_for_bit(saved, protocol):
    loaded = pickle.loads(pickle.dumps(saved, protocol=protocol))
    assert loaded.serialize() == saved.serialize()
    assert_same_fit(saved, loaded)


# --- small samples ------------------------------------------------------------------------------------

@pytest.mark.parametrize("tau", TAUS)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_eight_rows_with_four_knots(seed, tau):
    # The outer search often stops early on so few rows; the record then says so with a warning.
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(8, 1))
    y = rng.normal(size=8)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = pelun.fit("elf", x, y, tau=tau, k=4)
    assert fit.n == 8 and fit.beta.shape == (4,)
    assert any(issubclass(w.category, pelun.ConvergenceWarning) for w in caught) == (not fit.converged)
    grid = np.linspace(x.min(), x.max(), 20)[:, None]
    mean, lo, hi = fit.predict_ci(grid)
    assert np.all(np.isfinite(mean)) and np.all(lo <= mean) and np.all(mean <= hi)
    assert 0 < fit.scale < math.inf and 0 < fit.edf_total <= 4 + 1e-9

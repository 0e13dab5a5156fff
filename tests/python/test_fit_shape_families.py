"""The families with estimated shape parameters — negative binomial, scaled t and Tweedie — seen from Python.

Every numerical claim is checked against something computed here: data simulated with known truth, the
score equations and Fisher information of the family written out in NumPy, a refit on duplicated rows or on
rescaled responses.
"""

import math
import pickle
import re
import warnings

import numpy as np
import pytest

import pelun
from fixture_data import compound_poisson_gamma
from pelun import FittedGam

FAMILIES = ["negbin", "tdist", "tweedie"]
ALIASES = {"negbin": "nb", "tdist": "scat", "tweedie": "tw"}

# The truth every simulation uses: f(x) = sin 2πx on [0, 1]; the link is log for the negative binomial and
# Tweedie (η = 1 + f) and the identity for the scaled t (μ = f).
OFFSET = {"negbin": 1.0, "tdist": 0.0, "tweedie": 1.0}
THETA = 3.0
T_NU, T_SIGMA = 4.0, 0.5
TW_P, TW_PHI = 1.5, 1.2

# Where ν is held in the fit: ν = 2 + min(exp(s), 998).
NU_CAP = 1000.0
TWEEDIE_POWER_RANGE = (1.05, 1.95)

GRID = np.linspace(0.0, 1.0, 101)[:, None]


def true_link(family, x):
    return OFFSET[family] + np.sin(2.0 * np.pi * x[:, 0])


def simulate(family, n, seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 1))
    eta = true_link(family, x)
    if family == "negbin":
        y = rng.negative_binomial(THETA, THETA / (THETA + np.exp(eta))).astype(float)
    elif family == "tdist":
        y = eta + T_SIGMA * rng.standard_t(T_NU, size=n)
    else:
        y = compound_poisson_gamma(rng, np.exp(eta), TW_P, TW_PHI)
    return x, y


def link_rmse(fit, family):
    return math.sqrt(np.mean((fit.predict(GRID) - true_link(family, GRID)) ** 2))


def family_values(family, fit):
    """The shape values the final fit runs with, read from the unclamped shape_params as the fit reads them."""
    s = fit.shape_params
    if family == "negbin":
        return {"theta": math.exp(s[0])}
    if family == "tdist":
        return {"sigma2": math.exp(s[0]), "nu": 2.0 + min(math.exp(s[1]), NU_CAP - 2.0)}
    power = 1.0 + 1.0 / (1.0 + math.exp(-s[1]))
    return {"phi": max(math.exp(s[0]), 1e-6), "p": min(max(power, TWEEDIE_POWER_RANGE[0]), TWEEDIE_POWER_RANGE[1])}


def score_per_row(family, fit, x, y, values):
    """∂ log f(y_i) / ∂η_i, the score of each row in its linear predictor."""
    if family == "negbin":
        mu = fit.predict_response(x)
        return (y - mu) / (1.0 + mu / values["theta"])
    if family == "tdist":
        e = y - fit.predict(x)
        return (values["nu"] + 1.0) * e / (values["nu"] * values["sigma2"] + e * e)
    mu = fit.predict_response(x)
    return mu ** (1.0 - values["p"]) * (y - mu)


def fisher_weights(family, fit, x, values):
    """Expected information per row in η, and the dispersion vcov carries (vcov = φ·H⁻¹)."""
    if family == "negbin":
        mu = fit.predict_response(x)
        return mu / (1.0 + mu / values["theta"]), 1.0
    if family == "tdist":
        nu = values["nu"]
        return np.full(len(x), (nu + 1.0) / ((nu + 3.0) * values["sigma2"])), 1.0
    return fit.predict_response(x) ** (2.0 - values["p"]), values["phi"]


def unpenalised_score_residual(family, fit, x, y, weights, values):
    """The weighted score along the constant and the linear function of x, neither of which the smooth
    penalises, relative to the size of its terms: zero at a converged penalised fit."""
    u = weights * score_per_row(family, fit, x, y, values)
    directions = np.column_stack([np.ones(len(x)), x[:, 0]])
    return np.max(np.abs(directions.T @ u) / (directions.T @ np.abs(u)))


def pointwise_variance(fit, x):
    X = fit.evaluate_lpmatrix(x)
    return np.einsum("ij,jk,ik->i", X, fit.vcov(), X)


# --- recovery of the truth --------------------------------------------------------------------------------

# (family, seed, true shape_params, allowed distance). The distances are four standard deviations of each
# estimate, measured over 30–40 replicate fits with n = 4000.
RECOVERY = [
    ("negbin", 11, [math.log(THETA)], [0.14]),
    ("tdist", 12, [math.log(T_SIGMA ** 2), math.log(T_NU - 2.0)], [0.14, 0.45]),
    ("tweedie", 13, [math.log(TW_PHI), math.log((TW_P - 1.0) / (2.0 - TW_P))], [0.07, 0.16]),
]


@pytest.fixture(scope="module")
def recovered():
    return {family: pelun.fit(family, *simulate(family, 4000, seed)) for family, seed, _, _ in RECOVERY}


@pytest.mark.parametrize("family, seed, truth, band", RECOVERY, ids=[r[0] for r in RECOVERY])
def test_shape_parameters_and_mean_are_recovered(recovered, family, seed, truth, band):
    fit = recovered[family]
    assert fit.converged
    assert fit.shape_params.shape == (len(truth),)
    assert np.all(np.abs(fit.shape_params - truth) <= band), (fit.shape_params, truth)
    # The mean over 40 replicates is 0.03–0.04 on the link scale, the worst 0.07.
    assert link_rmse(fit, family) < 0.08


# --- what the record says about its fit -------------------------------------------------------------------

@pytest.fixture(scope="module")
def weighted_fits():
    """Each family fitted with and without integer prior weights (n = 600)."""
    out = {}
    for seed, family in enumerate(FAMILIES):
        x, y = simulate(family, 600, 40 + seed)
        weights = np.random.default_rng(50 + seed).integers(1, 4, size=600).astype(float)
        out[family, False] = (x, y, np.ones(600), pelun.fit(family, x, y))
        out[family, True] = (x, y, weights, pelun.fit(family, x, y, weights=weights))
    return out


FIT_CASES = [(family, weighted) for family in FAMILIES for weighted in (False, True)]
FIT_IDS = [f"{family}-{'weighted' if weighted else 'unweighted'}" for family, weighted in FIT_CASES]


@pytest.mark.parametrize("family, weighted", FIT_CASES, ids=FIT_IDS)
def test_coefficients_solve_the_score_equations_at_the_reported_shape(weighted_fits, family, weighted):
    x, y, weights, fit = weighted_fits[family, weighted]
    assert fit.converged
    values = family_values(family, fit)
    assert unpenalised_score_residual(family, fit, x, y, weights, values) < 1e-6
    # The check tells shape values apart: 10 % off in θ, ν or p leaves a residual far above that.
    key = {"negbin": "theta", "tdist": "nu", "tweedie": "p"}[family]
    nudged = {**values, key: values[key] * 1.1}
    assert unpenalised_score_residual(family, fit, x, y, weights, nudged) > 1e-5


@pytest.mark.parametrize("family, weighted", FIT_CASES, ids=FIT_IDS)
def test_scale_vcov_and_edf_agree_with_the_fisher_information(weighted_fits, family, weighted):
    x, y, weights, fit = weighted_fits[family, weighted]
    values = family_values(family, fit)
    expected_scale = {"negbin": 1.0, "tdist": values.get("sigma2"), "tweedie": values.get("phi")}[family]
    assert fit.scale == pytest.approx(expected_scale, rel=1e-15)
    # edf = tr(H⁻¹ XᵀWX) with vcov = φ·H⁻¹: a vcov that lost or doubled φ, or that carries other
    # working weights, gives a different trace.
    w_fisher, phi = fisher_weights(family, fit, x, values)
    X = fit.evaluate_lpmatrix(x)
    information = X.T @ (X * (weights * w_fisher)[:, None])
    assert np.trace(fit.vcov() @ information) / phi == pytest.approx(fit.edf_total, rel=1e-6)
    assert fit.edf_total == pytest.approx(1.0 + fit.edf_per_term.sum(), rel=1e-12)
    if family == "tdist":
        np.testing.assert_array_equal(fit.predict_response(GRID), fit.predict(GRID))
    else:
        np.testing.assert_allclose(fit.predict_response(GRID), np.exp(fit.predict(GRID)), rtol=1e-15)


# --- prior weights are frequency weights ------------------------------------------------------------------

def assert_same_model(a, b):
    """Two fits of the same model whose designs may differ by the centring of the smooth (it is built from
    the rows of x, not the weights), so beta and reml_value are compared through what they imply."""
    np.testing.assert_allclose(a.shape_params, b.shape_params, rtol=0, atol=1e-5)
    np.testing.assert_allclose(a.rho, b.rho, rtol=0, atol=1e-4)
    assert a.scale == pytest.approx(b.scale, rel=1e-5)
    assert a.edf_total == pytest.approx(b.edf_total, abs=1e-5)
    np.testing.assert_allclose(a.predict(GRID), b.predict(GRID), rtol=0, atol=1e-6)
    np.testing.assert_allclose(pointwise_variance(a, GRID), pointwise_variance(b, GRID), rtol=1e-5)


@pytest.mark.parametrize("family", FAMILIES)
def test_integer_weights_are_the_same_as_repeated_rows(weighted_fits, family):
    x, y, weights, fit = weighted_fits[family, True]
    times = weights.astype(int)
    repeated = pelun.fit(family, np.repeat(x, times, axis=0), np.repeat(y, times))
    assert fit.converged and repeated.converged
    assert_same_model(fit, repeated)


# (family, the response given to the rows of weight zero)
ZERO_WEIGHT_RESPONSES = [
    ("negbin", 1e4),
    ("tdist", 1e6),
    ("tweedie", 1e4),
]


@pytest.mark.parametrize("family, wild", ZERO_WEIGHT_RESPONSES)
def test_rows_of_weight_zero_do_not_enter_the_fit(family, wild):
    x, y = simulate(family, 400, 60)
    rng = np.random.default_rng(61)
    weights = rng.integers(1, 4, size=400).astype(float)
    dropped = rng.choice(400, size=40, replace=False)
    weights[dropped] = 0.0
    reference = pelun.fit(family, x, y, weights=weights)
    y_wild = y.copy()
    y_wild[dropped] = wild
    fit = pelun.fit(family, x, y_wild, weights=weights)
    assert fit.converged
    assert fit.reml_value == pytest.approx(reference.reml_value, abs=1e-6)
    assert_same_model(fit, reference)


# --- the scaled t -----------------------------------------------------------------------------------------

def gaussian_data(seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(1000, 1))
    return x, np.sin(2.0 * np.pi * x[:, 0]) + rng.normal(scale=0.3, size=1000)


def test_scaled_t_resists_gross_outliers():
    x, y = gaussian_data(70)
    rng = np.random.default_rng(71)
    spoiled = y.copy()
    rows = rng.choice(len(y), size=len(y) // 20, replace=False)
    spoiled[rows] += rng.choice([-1.0, 1.0], size=rows.size) * rng.uniform(5.0, 10.0, size=rows.size)
    t_fit = pelun.fit("tdist", x, spoiled)
    gaussian_fit = pelun.fit("gaussian", x, spoiled)
    assert t_fit.converged
    # About 0.3 over five data sets; the t fit stays near its error on the clean data (0.03–0.04).
    assert link_rmse(t_fit, "tdist") <= 0.5 * link_rmse(gaussian_fit, "tdist")
    assert link_rmse(t_fit, "tdist") < 0.06


# Gaussian data: whether the t likelihood prefers a finite ν follows the kurtosis of the residuals; below 3
# (about half of all data sets) ν runs up the saturation of its map and stops just short of 1000. (seed, residual kurtosis range, ν̂ range, agreement of
# the fitted curves)
GAUSSIAN_CASES = [
    pytest.param(70, (2.0, 2.95), (0.97 * NU_CAP, NU_CAP), 1e-3, id="light-tails-nu-at-the-cap"),
    pytest.param(30, (3.15, 4.0), (10.0, 100.0), 2e-2, id="heavy-tails-finite-nu"),
]


@pytest.mark.parametrize("seed, kurtosis, nu_range, agreement", GAUSSIAN_CASES)
def test_scaled_t_of_gaussian_data_is_close_to_the_gaussian_fit(seed, kurtosis, nu_range, agreement):
    x, y = gaussian_data(seed)
    t_fit = pelun.fit("tdist", x, y)
    gaussian_fit = pelun.fit("gaussian", x, y)
    residuals = y - gaussian_fit.predict(x)
    assert kurtosis[0] < np.mean(residuals ** 4) / np.mean(residuals ** 2) ** 2 < kurtosis[1]
    assert t_fit.converged
    nu = 2.0 + min(math.exp(t_fit.shape_params[1]), NU_CAP - 2.0)
    assert nu_range[0] <= 2.0 + math.exp(t_fit.shape_params[1]) <= nu_range[1]
    np.testing.assert_allclose(t_fit.predict(GRID), gaussian_fit.predict(GRID), rtol=0, atol=agreement)
    assert t_fit.edf_total == pytest.approx(gaussian_fit.edf_total, abs=10 * agreement)
    # The t variance σ²·ν/(ν − 2) estimates the Gaussian variance.
    assert t_fit.scale * nu / (nu - 2.0) == pytest.approx(gaussian_fit.scale, rel=5e-3)


@pytest.fixture(scope="module")
def t_reference():
    x, y = simulate("tdist", 1000, 82)
    return x, y, pelun.fit("tdist", x, y)


@pytest.mark.parametrize("factor", [0.1, 3.0, 10.0, 100.0])
def test_rescaling_the_response_rescales_the_scaled_t_fit(t_reference, factor):
    x, y, reference = t_reference
    fit = pelun.fit("tdist", x, factor * y)
    assert fit.converged
    # ν is free of units and σ² carries their square.
    np.testing.assert_allclose(fit.shape_params, reference.shape_params + [2.0 * math.log(factor), 0.0],
                               rtol=0, atol=1e-3)
    np.testing.assert_allclose(fit.predict(GRID), factor * reference.predict(GRID), rtol=0, atol=1e-4 * factor)
    np.testing.assert_allclose(pointwise_variance(fit, GRID), factor ** 2 * pointwise_variance(reference, GRID),
                               rtol=1e-3)
    _, lo, hi = fit.predict_ci(GRID)
    _, ref_lo, ref_hi = reference.predict_ci(GRID)
    np.testing.assert_allclose((hi - lo) ** 2, factor ** 2 * (ref_hi - ref_lo) ** 2, rtol=1e-3)


@pytest.mark.parametrize("factor", [0.1, 1000.0])
def test_rescaling_the_response_rescales_the_tweedie_fit(factor):
    # c·Y is Tweedie with mean c·μ, the same p and dispersion c^(2−p)·φ. On these data fits from other
    # starting values agree to 3e-4 in the shape coordinates.
    x, y = simulate("tweedie", 1000, 0)
    reference = pelun.fit("tweedie", x, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pelun.ConvergenceWarning)
        fit = pelun.fit("tweedie", x, factor * y)
    power = family_values("tweedie", reference)["p"]
    np.testing.assert_allclose(fit.shape_params, reference.shape_params + [(2.0 - power) * math.log(factor), 0.0],
                               rtol=0, atol=1e-3)
    np.testing.assert_allclose(fit.predict(GRID), reference.predict(GRID) + math.log(factor), rtol=0, atol=1e-4)
    assert fit.converged


# t data (ν = 4) and starting values that lead the search up the saturation of the ν map, where the fit
# hardly depends on ν any more; it must find its way back rather than stop there: (data seed, n, starting ν).
PAST_THE_CAP = [
    pytest.param(81, 1000, 2000.0, id="start-beyond-the-cap"),
    pytest.param(80, 1000, None, id="default-start"),
    pytest.param(29, 4000, None, id="default-start-large-n"),
    pytest.param(81, 1000, 1500.0, id="start-just-beyond-the-cap"),
]


@pytest.mark.parametrize("seed, n, nu", PAST_THE_CAP)
def test_scaled_t_search_does_not_stop_past_the_nu_cap(seed, n, nu):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 1))
    y = np.sin(2.0 * np.pi * x[:, 0]) + T_SIGMA * rng.standard_t(T_NU, size=n)
    fit = pelun.fit("tdist", x, y, nu=nu)
    best = min(pelun.fit("tdist", x, y, nu=start).reml_value for start in (3.0, 10.0, 30.0))
    assert fit.reml_value <= best + 1e-3
    assert 2.0 + math.exp(fit.shape_params[1]) < 20.0


# --- the Tweedie power held to its range ------------------------------------------------------------------

@pytest.mark.parametrize("seed", [90, 91])
def test_tweedie_power_beyond_its_range_is_held_at_the_bound_in_the_fit(seed):
    # Poisson counts: the criterion keeps improving as p falls towards 1; over 20 data sets like these the
    # search ends at p between 1.000 and 1.022, below the 1.05 the fit is held to.
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(800, 1))
    y = rng.poisson(np.exp(np.sin(2.0 * np.pi * x[:, 0]))).astype(float)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pelun.ConvergenceWarning)
        fit = pelun.fit("tweedie", x, y)
    unclamped = 1.0 + 1.0 / (1.0 + math.exp(-fit.shape_params[1]))
    assert unclamped < TWEEDIE_POWER_RANGE[0]
    assert np.all(np.isfinite(fit.beta)) and np.all(np.isfinite(fit.vcov()))
    for part in fit.predict_ci(GRID):
        assert np.all(np.isfinite(part))
    # The coefficients solve the score equations at p = 1.05, not at the unclamped p.
    weights = np.ones(len(y))
    values = family_values("tweedie", fit)
    assert values["p"] == TWEEDIE_POWER_RANGE[0]
    assert unpenalised_score_residual("tweedie", fit, x, y, weights, values) < 1e-6
    assert unpenalised_score_residual("tweedie", fit, x, y, weights, {**values, "p": unclamped}) > 1e-5
    # A power this close to 1 gives nearly the Poisson fit.
    np.testing.assert_allclose(fit.predict(GRID), pelun.fit("poisson", x, y).predict(GRID), rtol=0, atol=0.05)
    assert fit.scale == pytest.approx(1.0, abs=0.15)


# --- pointwise intervals ----------------------------------------------------------------------------------

@pytest.mark.parametrize("family", FAMILIES)
def test_pointwise_intervals_cover_the_true_mean_at_about_the_nominal_rate(family):
    grid = np.linspace(0.02, 0.98, 50)[:, None]
    eta = true_link(family, grid)
    truth = eta if family == "tdist" else np.exp(eta)
    covered = []
    for replicate in range(25):
        x, y = simulate(family, 1000, 1000 + replicate)
        _, lo, hi = pelun.fit(family, x, y).predict_ci(grid, level=0.95)
        covered.append(np.mean((lo <= truth) & (truth <= hi)))
    assert 0.85 <= np.mean(covered) <= 0.99, np.mean(covered)


# --- argument checks --------------------------------------------------------------------------------------

ROWS = "x and y must have the same number of rows; got x.nrows()=30, y.len()={}"
WEIGHTS_LENGTH = "prior_weights length must match x rows; got weights.len()={}, x.nrows()=30"
DESIGN = "design must be 'cr', 're', or 'cr_stable'; got \"zz\""
THETA_START = ("NegBin overdispersion init_theta must be a positive finite scalar (small θ → high variance, "
               "large θ → Poisson limit); got init_theta={}")
NU_START = "scat/TDist degrees-of-freedom init_nu must be > 2 (finite variance); got init_nu={}"
SIGMA2_START = "scat/TDist scale init_sigma2 must be a positive finite scalar; got init_sigma2={}"
PHI_START = "Tweedie dispersion init_phi must be a positive finite scalar; got init_phi={}"
POWER = "tweedie p must be in (1, 2); got tweedie_p={}"
FINITE = "y must be finite (got y[4] = {})"
NEGATIVE_WEIGHT = "weights must be finite and non-negative (got weights[6] = -1)"

# (family, keyword arguments, {row of y: value}, expected ValueError message). "rows" drops the last
# response and "weights" passes that many weights; the order of the checks shows where two are broken.
ARGUMENT_ERRORS = [
    ("negbin", {"theta": math.inf}, {}, THETA_START.format("inf")),
    ("nb", {"theta": math.nan}, {}, THETA_START.format("NaN")),
    ("negbin", {"theta": math.inf, "rows": True}, {}, ROWS.format(29)),
    ("negbin", {"theta": math.nan, "weights": 3}, {}, WEIGHTS_LENGTH.format(3)),
    ("negbin", {}, {4: -1.0}, "NegBin requires y ≥ 0; got y=-1 at row 4"),
    ("nb", {}, {4: -0.5, 2: -2.0}, "NegBin requires y ≥ 0; got y=-2 at row 2"),
    ("negbin", {}, {4: -math.inf}, "NegBin requires y ≥ 0; got y=-inf at row 4"),
    ("negbin", {"theta": math.inf}, {4: -1.0}, THETA_START.format("inf")),
    ("negbin", {}, {4: math.nan}, FINITE.format("NaN")),
    ("negbin", {}, {4: math.inf}, FINITE.format("inf")),
    ("negbin", {"negative_weight": True}, {4: -1.0}, "NegBin requires y ≥ 0; got y=-1 at row 4"),
    ("negbin", {"negative_weight": True}, {}, NEGATIVE_WEIGHT),
    ("tdist", {"nu": 2.0}, {}, NU_START.format("2")),
    ("scat", {"nu": 1.9999999999999998}, {}, NU_START.format("1.9999999999999998")),
    ("tdist", {"nu": -3}, {}, NU_START.format("-3")),
    ("tdist", {"nu": math.inf}, {}, NU_START.format("inf")),
    ("tdist", {"nu": math.nan}, {}, NU_START.format("NaN")),
    ("tdist", {"sigma2": 0.0}, {}, SIGMA2_START.format("0")),
    ("scat", {"sigma2": -2.5e-10}, {}, SIGMA2_START.format("-2.5e-10")),
    ("tdist", {"sigma2": math.inf}, {}, SIGMA2_START.format("inf")),
    ("tdist", {"sigma2": math.nan}, {}, SIGMA2_START.format("NaN")),
    ("tdist", {"nu": 1.0, "sigma2": 0.0}, {}, NU_START.format("1")),
    ("tdist", {"nu": 1.0, "rows": True}, {}, ROWS.format(29)),
    ("tdist", {"nu": 1.0, "weights": 29}, {}, WEIGHTS_LENGTH.format(29)),
    ("tdist", {"nu": 1.0, "design": "zz"}, {}, DESIGN),
    ("tdist", {"sigma2": 0.0}, {4: math.nan}, SIGMA2_START.format("0")),
    ("tdist", {}, {4: math.nan}, FINITE.format("NaN")),
    ("scat", {}, {4: -math.inf}, FINITE.format("-inf")),
    ("tdist", {"nu": 1.0, "negative_weight": True}, {}, NU_START.format("1")),
    ("tdist", {"negative_weight": True}, {}, NEGATIVE_WEIGHT),
    ("tweedie", {"tweedie_phi": 0.0}, {}, PHI_START.format("0")),
    ("tw", {"tweedie_phi": -1e21}, {}, PHI_START.format("-1e+21")),
    ("tweedie", {"tweedie_phi": math.inf}, {}, PHI_START.format("inf")),
    ("tweedie", {"tweedie_phi": math.nan}, {}, PHI_START.format("NaN")),
    ("tweedie", {"tweedie_p": math.inf}, {}, POWER.format("inf")),
    ("tw", {"tweedie_p": 1.0, "design": "zz"}, {}, POWER.format("1")),
    ("tweedie", {"tweedie_p": 2.0, "tweedie_phi": 0.0}, {}, POWER.format("2")),
    ("tweedie", {"tweedie_phi": 0.0, "design": "zz"}, {}, DESIGN),
    ("tweedie", {"tweedie_phi": 0.0, "rows": True}, {}, ROWS.format(29)),
    ("tweedie", {"tweedie_phi": 0.0, "weights": 31}, {}, WEIGHTS_LENGTH.format(31)),
    ("tweedie", {}, {4: -1.0}, "Tweedie requires y ≥ 0; got y=-1 at row 4"),
    ("tweedie", {}, {4: -math.inf}, "Tweedie requires y ≥ 0; got y=-inf at row 4"),
    ("tweedie", {"tweedie_phi": 0.0}, {4: -1.0}, PHI_START.format("0")),
    ("tweedie", {}, {4: math.nan}, FINITE.format("NaN")),
    ("tw", {}, {4: math.inf}, FINITE.format("inf")),
    ("tweedie", {"negative_weight": True}, {4: -1.0}, "Tweedie requires y ≥ 0; got y=-1 at row 4"),
    ("tweedie", {"negative_weight": True}, {}, NEGATIVE_WEIGHT),
    ("tweedie", {"zero_weights": True}, {}, "weights must not all be zero (got 30 zero weights)"),
    ("negbin", {"zero_weights": True}, {}, "weights must not all be zero (got 30 zero weights)"),
    ("tdist", {"zero_weights": True}, {}, "weights must not all be zero (got 30 zero weights)"),
]


def build_call(xy, kwargs, edits):
    x, y = xy
    y = y.copy()
    for row, value in edits.items():
        y[row] = value
    kwargs = dict(kwargs)
    if kwargs.pop("rows", False):
        y = y[:-1]
    weights = None
    if "weights" in kwargs:
        weights = np.ones(kwargs.pop("weights"))
    if kwargs.pop("negative_weight", False):
        weights = np.ones(len(x))
        weights[6] = -1.0
    if kwargs.pop("zero_weights", False):
        weights = np.zeros(len(x))
    return x, y, weights, kwargs


@pytest.mark.parametrize("family, kwargs, edits, message", ARGUMENT_ERRORS,
                         ids=[f"{f}-{sorted(k)}-{sorted(e)}-{m[:24]}" for f, k, e, m in ARGUMENT_ERRORS])
def test_argument_errors_and_their_order(xy, family, kwargs, edits, message):
    x, y, weights, kwargs = build_call(xy, kwargs, edits)
    with pytest.raises(ValueError) as info:
        pelun.fit(family, x, y, weights=weights, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("family, kwargs, edits", [
    ("tdist", {"nu": 2.5}, {}),
    ("tdist", {}, {4: -30.0, 7: -1e3}),  # the t has no response domain
    ("negbin", {}, {4: 0.0}),
    ("tweedie", {}, {4: 0.0}),
])
def test_values_at_the_edge_of_the_checks_are_accepted(xy, family, kwargs, edits):
    x, y, weights, kwargs = build_call(xy, kwargs, edits)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pelun.ConvergenceWarning)
        fit = pelun.fit(family, x, y, weights=weights, **kwargs)
    assert np.all(np.isfinite(fit.beta))


# --- defaults, aliases and persistence --------------------------------------------------------------------

# (family, argument, documented default)
DEFAULTS = [("negbin", "theta", 2.0), ("tdist", "nu", 5.0), ("tdist", "sigma2", 1.0),
            ("tweedie", "tweedie_p", 1.5), ("tweedie", "tweedie_phi", 1.0)]


@pytest.fixture(scope="module")
def small_fits():
    out = {}
    for seed, family in enumerate(FAMILIES):
        x, y = simulate(family, 200, 100 + seed)
        weights = np.random.default_rng(110 + seed).uniform(0.5, 2.0, size=200)
        out[family] = (x, y, weights, pelun.fit(family, x, y, weights=weights, k=8))
    return out


@pytest.mark.parametrize("family, argument, default", DEFAULTS)
def test_documented_defaults_are_the_ones_used(small_fits, family, argument, default):
    line = next(line for line in pelun.fit.__doc__.splitlines() if line.strip().startswith(f'"{family}"'))
    assert f'"{ALIASES[family]}"' in line
    assert re.search(rf"\b{argument}={default:g}\b", line), line
    x, y, weights, fit = small_fits[family]
    frame = fit.serialize()
    for value in (default, None):
        assert pelun.fit(family, x, y, weights=weights, k=8, **{argument: value}).serialize() == frame


@pytest.mark.parametrize("family", FAMILIES)
def test_aliases_give_the_same_fit(small_fits, family):
    x, y, weights, fit = small_fits[family]
    assert pelun.fit(ALIASES[family], x, y, weights=weights, k=8).serialize() == fit.serialize()


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def everything(fit):
    grid = np.linspace(-0.2, 1.2, 29)[:, None]
    out = {name: getattr(fit, name) for name in ("beta", "rho", "lambda", "edf_per_term", "shape_params")}
    out.update(scale=np.float64(fit.scale), edf_total=np.float64(fit.edf_total),
               reml_value=np.float64(fit.reml_value), n=np.int64(fit.n), n_iters=np.int64(fit.n_iters),
               converged=np.bool_(fit.converged), vcov=fit.vcov(), lpmatrix=fit.evaluate_lpmatrix(grid),
               link=fit.predict(grid), response=fit.predict_response(grid))
    for scale in ("link", "response"):
        for i, part in enumerate(fit.predict_ci(grid, level=0.9, scale=scale)):
            out[f"ci-{scale}-{i}"] = part
    for i, part in enumerate(fit.predict_diff(grid, grid[:1])):
        out[f"diff-{i}"] = part
    return out


def assert_same_fit(a, b):
    assert type(b) is FittedGam
    expected, actual = everything(a), everything(b)
    for name in expected:
        assert same_bits(expected[name], actual[name]), name


@pytest.mark.parametrize("family", FAMILIES)
def test_serialize_round_trip_is_bit_for_bit(small_fits, family):
    fit = small_fits[family][3]
    frame = fit.serialize()
    copy = FittedGam.deserialize(frame)
    assert copy.serialize() == frame
    assert_same_fit(fit, copy)


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("family", FAMILIES)
def test_pickle_round_trip_is_bit_for_bit(small_fits, family, protocol):
    fit = small_fits[family][3]
    copy = pickle.loads(pickle.dumps(fit, protocol=protocol))
    assert copy.serialize() == fit.serialize()
    assert_same_fit(fit, copy)

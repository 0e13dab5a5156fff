"""Ordered categorical fits from Python: recovery of a simulated latent-logistic model, the category
probabilities and cut-points at new x, the checks made before fitting, the three designs, prior weights
and saving."""

import json
import pickle
import struct
import warnings

import numpy as np
import pytest

import pelun
from pelun import FittedGam

# The simulated model has R = 4 categories: finite cut-points -1, 0.5, 2, so
# both log-gaps are log 1.5.
CUTS = np.array([-1.0, 0.5, 2.0])
THETA = np.log(np.diff(CUTS))
R = len(CUTS) + 1
FLOOR = 2.2250738585072014e-308  # the smallest normal double
Z975 = 1.959963984540054


def smooth(x):
    return 0.5 + np.sin(2.0 * np.pi * x)


def categories(eta, rng, cuts=CUTS):
    """Codes 1..len(cuts)+1 of eta + standard logistic noise: category r when cut r-1 < latent <= cut r."""
    latent = eta + rng.logistic(size=eta.shape)
    return 1.0 + np.searchsorted(cuts, latent).astype(float)


def simulate(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 1))
    return x, categories(smooth(x[:, 0]), rng)


def logistic_cdf(t):
    return 0.5 * (1.0 + np.tanh(0.5 * t))


def log_interval_probability(lower, upper):
    """log(F(upper) - F(lower)) for the logistic F, lower < upper, from
    F(b) - F(a) = (1 - e^(a-b)) F(b) (1 - F(a)), which has no cancellation anywhere."""
    with np.errstate(divide="ignore"):
        return (np.log(-np.expm1(lower - upper)) - np.logaddexp(0.0, -upper) - np.logaddexp(0.0, lower))


def categories_share(y, r):
    return np.bincount(np.round(y).astype(int), minlength=r + 1)[1:] / len(y)


# --- recovery of a simulated model -------------------------------------------------------------

N_RECOVERY = 3000
RECOVERY_SEEDS = [11, 12, 13, 14, 15]


@pytest.fixture(scope="module")
def replicates():
    """Fits of independent data sets from the same model, with their data."""
    out = []
    for seed in RECOVERY_SEEDS:
        x, y = simulate(N_RECOVERY, seed)
        out.append((x, y, pelun.fit("ocat", x, y, r=R)))
    return out


@pytest.fixture(scope="module")
def grid():
    return np.linspace(0.0, 1.0, 101)[:, None]


def test_fits_converge_with_the_record_of_an_identity_link_family(replicates, grid):
    for _, _, fit in replicates:
        assert fit.converged
        assert fit.n == N_RECOVERY
        assert fit.scale == 1.0
        assert fit.shape_params.shape == (R - 2,)
        assert np.all(np.isfinite(fit.shape_params))
        assert 2.0 < fit.edf_total < len(fit.beta)
        np.testing.assert_array_equal(fit.predict_response(grid), fit.predict(grid))
        link, response = fit.predict_ci(grid, scale="link"), fit.predict_ci(grid, scale="response")
        for a, b in zip(link, response):
            np.testing.assert_array_equal(a, b)
        v = fit.vcov()
        np.testing.assert_array_equal(v, v.T)
        assert np.linalg.eigvalsh(v).min() > 0.0


def test_log_gaps_are_recovered(replicates):
    # Measured over these five data sets: errors within 0.045 of log 1.5, replicate sd 0.029 and 0.021;
    # 40 other data sets gave sd 0.031 and 0.035, mean errors -0.010 and 0.005.
    errors = np.array([fit.shape_params - THETA for _, _, fit in replicates])
    assert np.all(np.abs(errors) < 0.15), errors
    assert np.all(np.abs(errors.mean(axis=0)) < 0.05), errors.mean(axis=0)
    # The gaps are estimated, not left at their start of 0 (gap 1).
    assert np.all(np.abs(np.array([fit.shape_params for _, _, fit in replicates])) > 0.2)


def test_latent_curve_is_recovered(replicates, grid):
    # Measured: RMSE 0.05-0.09 over these data sets, 0.06-0.15 (mean 0.09) over 20 others; a constant
    # would score 0.71.
    truth = smooth(grid[:, 0])
    rmse = np.array([np.sqrt(np.mean((fit.predict(grid) - truth) ** 2)) for _, _, fit in replicates])
    assert np.all(rmse < 0.25), rmse
    assert rmse.mean() < 0.15, rmse


def test_intervals_cover_the_latent_curve(replicates, grid):
    # Across-the-function coverage of the 95% intervals from vcov; measured 0.98 over these data sets,
    # 0.92 over 20 others.
    truth = smooth(grid[:, 0])
    coverage = []
    for _, _, fit in replicates:
        _, lo, hi = fit.predict_ci(grid, level=0.95, scale="link")
        coverage.append(np.mean((lo <= truth) & (truth <= hi)))
    assert 0.8 < np.mean(coverage) <= 1.0, coverage
    # Intervals are mean +- z se with se from the lpmatrix and vcov.
    _, _, fit = replicates[0]
    lp = fit.evaluate_lpmatrix(grid)
    se = np.sqrt(np.einsum("ij,jk,ik->i", lp, fit.vcov(), lp))
    mean, lo, hi = fit.predict_ci(grid, level=0.95, scale="link")
    np.testing.assert_allclose(mean, lp @ fit.beta, rtol=0, atol=1e-12)
    np.testing.assert_allclose(hi - mean, Z975 * se, rtol=1e-9)
    np.testing.assert_allclose(mean - lo, Z975 * se, rtol=1e-9)


def log_likelihood_derivatives(cuts, y, eta):
    """First and minus second derivatives in eta of log P(category y | eta), from the logistic density."""
    def density(t):
        return np.where(np.isinf(t), 0.0, logistic_cdf(t) * logistic_cdf(-t))

    def density_slope(t):
        return np.where(np.isinf(t), 0.0, density(t) * np.tanh(-0.5 * t))

    r = np.round(y).astype(int)
    upper, lower = cuts[r] - eta, cuts[r - 1] - eta
    p = logistic_cdf(upper) - logistic_cdf(lower)
    dp = density(lower) - density(upper)
    d2p = density_slope(upper) - density_slope(lower)
    return dp / p, (dp * dp - p * d2p) / (p * p)


def test_vcov_is_the_inverse_of_the_penalized_hessian(replicates):
    # inverse(vcov) less X'WX, with W the curvature of the log-likelihood computed here, must leave a
    # penalty: symmetric, semi-definite, with the intercept unpenalized and a null space of dimension 2
    # (constant and linear). The fit must also solve the penalized score equations S beta = X'u.
    # Measured: intercept row 5e-16 of |H|, score equations to 4e-13.
    x, y, fit = replicates[0]
    model = fit.evaluate_lpmatrix(x)
    score, curvature = log_likelihood_derivatives(pelun.ocat_cut_points(fit), y, fit.predict(x))
    hessian = np.linalg.inv(fit.vcov())
    penalty = hessian - model.T @ (curvature[:, None] * model)
    size = np.abs(hessian).max()
    np.testing.assert_allclose(penalty, penalty.T, rtol=0, atol=1e-12 * size)
    np.testing.assert_allclose(penalty[0], 0.0, rtol=0, atol=1e-10 * size)
    eigenvalues = np.linalg.eigvalsh(penalty) / size
    assert np.all(np.abs(eigenvalues[:2]) < 1e-10) and np.all(eigenvalues[2:] > 1e-6), eigenvalues
    np.testing.assert_allclose(penalty @ fit.beta, model.T @ score, rtol=0, atol=1e-8)


def test_predicted_category_shares_match_the_observed_ones(replicates):
    # Measured: largest difference 0.0014 (observed shares are about 0.2-0.3 each).
    for x, y, fit in replicates:
        predicted = pelun.ocat_probabilities(fit, x).mean(axis=0)
        np.testing.assert_allclose(predicted, categories_share(y, R), rtol=0, atol=0.006)


# --- cut-points and category probabilities -----------------------------------------------------

def test_cut_points_from_the_log_gaps(replicates):
    _, _, fit = replicates[0]
    cuts = pelun.ocat_cut_points(fit)
    expected = [-np.inf, -1.0, -1.0 + np.exp(fit.shape_params[0]),
                -1.0 + np.exp(fit.shape_params[0]) + np.exp(fit.shape_params[1]), np.inf]
    assert cuts.shape == (R + 1,)
    np.testing.assert_allclose(cuts, expected, rtol=1e-15, atol=0)
    assert np.all(np.diff(cuts) > 0)


def test_probabilities_at_moderate_eta_match_the_logistic_formula(replicates, grid):
    _, _, fit = replicates[0]
    x = np.concatenate([grid, [[-0.3], [1.3]]])
    probabilities = pelun.ocat_probabilities(fit, x)
    assert probabilities.shape == (len(x), R)
    eta = fit.predict(x)[:, None]
    cdf = logistic_cdf(pelun.ocat_cut_points(fit)[None, :] - eta)
    np.testing.assert_allclose(probabilities, np.diff(cdf, axis=1), rtol=1e-12, atol=0)
    np.testing.assert_allclose(probabilities.sum(axis=1), 1.0, rtol=0, atol=1e-15)


def test_probabilities_far_outside_the_data(replicates):
    # The cr smooth continues linearly beyond the data (slope about 2 pi), so
    # x of a few hundred puts eta in the hundreds, x of 1e4 beyond any double's exponent.
    _, _, fit = replicates[0]
    x = np.concatenate([-np.logspace(0, 4, 25), 1.0 + np.logspace(0, 4, 25)])[:, None]
    eta = fit.predict(x)
    assert np.all(np.isfinite(eta)) and np.abs(eta).max() > 5e4 and np.abs(eta[[0, 25]]).max() < 20
    probabilities = pelun.ocat_probabilities(fit, x)
    assert np.all(np.isfinite(probabilities))
    assert np.all(probabilities >= FLOOR)
    np.testing.assert_allclose(probabilities.sum(axis=1), 1.0, rtol=0, atol=1e-15)
    cuts = pelun.ocat_cut_points(fit)
    log_p = log_interval_probability(cuts[:-1][None, :] - eta[:, None], cuts[1:][None, :] - eta[:, None])
    expected = np.maximum(np.exp(log_p), FLOOR)
    np.testing.assert_allclose(probabilities, expected, rtol=1e-10, atol=0)
    # Both regimes occur: entries far below 1 but still above the floor, and entries at the floor.
    assert np.any((probabilities > FLOOR) & (probabilities < 1e-200))
    assert np.count_nonzero(probabilities == FLOOR) > 20
    # The certain category is the first far to the left, the last far to the right.
    assert probabilities[24, 0] == 1.0 and probabilities[-1, -1] == 1.0


class _LatentValues:
    """A stand-in holding shape_params whose predict returns column 0 of x as eta."""
    shape_params = THETA

    def predict(self, x):
        return x[:, 0].copy()


def test_probabilities_at_infinite_eta_are_certain():
    probabilities = pelun.ocat_probabilities(_LatentValues(), np.array([[np.inf], [-np.inf]]))
    np.testing.assert_array_equal(probabilities, [[FLOOR, FLOOR, FLOOR, 1.0], [1.0, FLOOR, FLOOR, FLOOR]])


@pytest.mark.parametrize("helper", [lambda fit, x: pelun.ocat_cut_points(fit), pelun.ocat_probabilities],
                         ids=["ocat_cut_points", "ocat_probabilities"])
def test_a_fit_without_log_gaps_is_refused(helper):
    rng = np.random.default_rng(2)
    x = rng.uniform(size=(80, 1))
    fit = pelun.fit("gaussian", x, np.sin(6 * x[:, 0]) + rng.normal(scale=0.2, size=80))
    assert fit.shape_params.shape == (0,)
    with pytest.raises(ValueError) as info:
        helper(fit, x)
    assert str(info.value) == (
        "ocat_cut_points needs a fit of the 'ocat' family (one finite log-gap per category above the "
        "second in shape_params); got shape_params=[]")


# --- checks made before fitting ----------------------------------------------------------------

DESIGN_ZZ = "design must be 'cr', 're', or 'cr_stable'; got \"zz\""
CATEGORY = "Ocat requires y to be an integer in 1..={}; got y={} at row {}"


@pytest.fixture(scope="module")
def small():
    """30 rows, each of the categories 1, 2, 3 ten times."""
    rng = np.random.default_rng(0)
    return rng.uniform(size=(30, 1)), np.tile([1.0, 2.0, 3.0], 10)


def with_edits(vector, edits):
    out = vector.copy()
    for row, value in edits.items():
        out[row] = value
    return out


# (name, keyword arguments or edits of the small data set, exact message); each case breaks the
# check it names and every check after it, so that the first one must win.
ORDERED_CHECKS = [
    ("r_missing", {"r": None, "design": "zz", "rows": 29},
     "family='ocat' requires r=K (number of ordered categories, K >= 3)"),
    ("r_two", {"r": 2, "design": "zz", "rows": 29}, "ocat requires r >= 3, got r=2"),
    ("r_one", {"r": 1, "design": "zz"}, "ocat requires r >= 3, got r=1"),
    ("design", {"design": "zz", "rows": 29, "w_len": 28}, DESIGN_ZZ),
    ("design_before_y", {"design": "zz", "y": {0: 0.0}}, DESIGN_ZZ),
    ("rows", {"rows": 29, "w_len": 28, "y": {0: 0.0}},
     "x and y must have the same number of rows; got x.nrows()=30, y.len()=29"),
    ("weights_length", {"w_len": 29, "y": {3: 0.0}},
     "prior_weights length must match x rows; got weights.len()=29, x.nrows()=30"),
    ("y_before_weights", {"y": {3: 0.0}, "w": {0: -1.0}}, CATEGORY.format(3, 0, 3)),
    ("weights", {"w": {12: -1.0}}, "weights must be finite and non-negative (got weights[12] = -1)"),
]


@pytest.mark.parametrize("case, message", [c[1:] for c in ORDERED_CHECKS], ids=[c[0] for c in ORDERED_CHECKS])
def test_checks_run_in_order_with_exact_messages(small, case, message):
    x, y = small
    y = with_edits(y, case.get("y", {}))[: case.get("rows", 30)]
    weights = None
    if "w_len" in case or "w" in case:
        weights = with_edits(np.ones(case.get("w_len", 30)), case.get("w", {}))
    with pytest.raises(ValueError) as info:
        pelun.fit("ocat", x, y, r=case.get("r", 3), design=case.get("design", "cr"), weights=weights)
    assert str(info.value) == message


# (value put in row 7 of y, r, message or None when the value is accepted). Rounding takes halves
# away from zero: 0.5 is category 1, 3.5 category 4.
RESPONSES = [
    (0.4, 3, CATEGORY.format(3, "0.4", 7)),
    (-0.4, 3, CATEGORY.format(3, "-0.4", 7)),
    (0.49999999999999994, 3, CATEGORY.format(3, "0.49999999999999994", 7)),
    (0.0, 3, CATEGORY.format(3, "0", 7)),
    (-0.0, 3, CATEGORY.format(3, "-0", 7)),
    (3.5, 3, CATEGORY.format(3, "3.5", 7)),
    (4.0, 3, CATEGORY.format(3, "4", 7)),
    (6.5, 6, CATEGORY.format(6, "6.5", 7)),
    (1.0 / 3.0, 3, CATEGORY.format(3, "0.3333333333333333", 7)),
    (1e300, 3, CATEGORY.format(3, "1e+300", 7)),
    (np.nan, 3, CATEGORY.format(3, "NaN", 7)),
    (np.inf, 3, CATEGORY.format(3, "inf", 7)),
    (-np.inf, 3, CATEGORY.format(3, "-inf", 7)),
    (0.5, 3, None),
    (3.4, 3, None),
    (3.4999999999999996, 3, None),
    (6.4, 6, None),
]


@pytest.mark.parametrize("value, r, message", RESPONSES, ids=[f"{v!r}-r{r}" for v, r, _ in RESPONSES])
def test_responses_are_rounded_into_the_categories(small, value, r, message):
    x, y = small
    y = with_edits(y, {7: value})
    if message is None:
        # With r = 6 the small data leave categories empty: that is warned about separately.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            assert isinstance(pelun.fit("ocat", x, y, r=r, k=5), FittedGam)
    else:
        with pytest.raises(ValueError) as info:
            pelun.fit("ocat", x, y, r=r, k=5)
        assert str(info.value) == message


def test_the_first_response_out_of_range_is_reported(small):
    x, y = small
    y = with_edits(y, {21: np.nan, 9: 3.5, 14: 0.2})
    with pytest.raises(ValueError) as info:
        pelun.fit("ocat", x, y, r=3)
    assert str(info.value) == CATEGORY.format(3, "3.5", 9)


# (edits of unit weights, the entry reported)
BAD_WEIGHTS = [
    ({0: np.nan}, "weights[0] = NaN"),
    ({29: np.inf}, "weights[29] = inf"),
    ({5: -np.inf}, "weights[5] = -inf"),
    ({17: -2.0, 12: -1e-300}, "weights[12] = -1e-300"),
]


@pytest.mark.parametrize("edits, shown", BAD_WEIGHTS, ids=[shown for _, shown in BAD_WEIGHTS])
def test_weights_that_are_not_finite_or_negative_are_refused(small, edits, shown):
    x, y = small
    with pytest.raises(ValueError) as info:
        pelun.fit("ocat", x, y, r=3, weights=with_edits(np.ones(30), edits))
    assert str(info.value) == f"weights must be finite and non-negative (got {shown})"


def test_the_fit_uses_the_rounded_categories():
    x, y = simulate(400, 31)
    rng = np.random.default_rng(32)
    jittered = y + rng.uniform(-0.49, 0.49, size=len(y))
    halves = np.where(y > 1.0, y - 0.5, y)  # 1.5 -> 2, 2.5 -> 3, 3.5 -> 4
    reference = pelun.fit("ocat", x, y, r=R, k=8)
    for other in (jittered, halves):
        fit = pelun.fit("ocat", x, other, r=R, k=8)
        np.testing.assert_array_equal(fit.beta, reference.beta)
        np.testing.assert_array_equal(fit.shape_params, reference.shape_params)


# --- designs and prior weights -----------------------------------------------------------------

LEVEL_EFFECTS = np.array([-1.0, 0.0, 0.8, 1.5, 0.3, 2.5])


def test_random_effect_design_recovers_level_values():
    # Measured over 30 data sets: level errors sd 0.09-0.14 with no bias, RMSE 0.06-0.16,
    # log-gap errors sd 0.03-0.04.
    rng = np.random.default_rng(41)
    levels = np.arange(len(LEVEL_EFFECTS), dtype=float)
    x = rng.integers(0, len(levels), size=(2000, 1)).astype(float)
    y = categories(LEVEL_EFFECTS[x[:, 0].astype(int)], rng)
    fit = pelun.fit("ocat", x, y, r=R, design="re")
    assert fit.converged
    assert fit.beta.shape == (1 + len(levels),)
    rmse = np.sqrt(np.mean((fit.predict(levels[:, None]) - LEVEL_EFFECTS) ** 2))
    assert rmse < 0.3, rmse
    assert np.all(np.abs(fit.shape_params - THETA) < 0.15), fit.shape_params - THETA
    probabilities = pelun.ocat_probabilities(fit, levels[:, None])
    np.testing.assert_allclose(probabilities.sum(axis=1), 1.0, rtol=0, atol=1e-15)
    for level in levels.astype(int):  # each level's observed shares against its fitted probabilities
        np.testing.assert_allclose(probabilities[level], categories_share(y[x[:, 0] == level], R), atol=0.08)


def test_stable_cr_design_fits_the_same_model_as_cr(grid):
    # Same spline space and penalty in another basis. Measured: predictions within 1e-7, log-gaps within 5e-9.
    x, y = simulate(1500, 42)
    cr = pelun.fit("ocat", x, y, r=R, k=8)
    stable = pelun.fit("ocat", x, y, r=R, k=8, design="cr_stable")
    assert cr.converged and stable.converged
    np.testing.assert_allclose(stable.shape_params, cr.shape_params, rtol=0, atol=1e-6)
    np.testing.assert_allclose(stable.predict(grid), cr.predict(grid), rtol=0, atol=1e-5)
    np.testing.assert_allclose(pelun.ocat_probabilities(stable, grid), pelun.ocat_probabilities(cr, grid),
                               rtol=0, atol=1e-5)
    assert stable.reml_value == pytest.approx(cr.reml_value, rel=1e-9)


@pytest.mark.parametrize("design", ["cr", "re", "cr_stable"])
def test_frequency_weights_act_as_repeated_rows(design, grid):
    # Weights of 1-3 leave the distinct x, and so the knots, unchanged. Measured differences:
    # log-gaps below 1e-8, predictions below 6e-8, rho below 6e-7.
    x, y = simulate(400, 43)
    if design == "re":
        x = np.round(9 * x) / 9
        grid = np.unique(x)[:, None]
    weights = np.random.default_rng(44).integers(1, 4, size=len(y)).astype(float)
    rows = np.repeat(np.arange(len(y)), weights.astype(int))
    weighted = pelun.fit("ocat", x, y, r=R, k=8, design=design, weights=weights)
    repeated = pelun.fit("ocat", x[rows], y[rows], r=R, k=8, design=design)
    assert weighted.converged and repeated.converged
    assert (weighted.n, repeated.n) == (len(y), len(rows))
    np.testing.assert_allclose(weighted.shape_params, repeated.shape_params, rtol=0, atol=1e-5)
    np.testing.assert_allclose(weighted.rho, repeated.rho, rtol=0, atol=1e-4)
    np.testing.assert_allclose(weighted.predict(grid), repeated.predict(grid), rtol=0, atol=1e-5)
    # The cr centring comes from column sums of the basis over the rows, which repetition changes; that
    # moves the criterion by a constant (measured 4.5e-5 of 1045) but not its optimum. re: 2e-11.
    assert weighted.reml_value == pytest.approx(repeated.reml_value, rel=1e-6 if design != "re" else 1e-12)
    # and the weights matter: unit weights give another fit
    plain = pelun.fit("ocat", x, y, r=R, k=8, design=design)
    assert np.abs(plain.shape_params - weighted.shape_params).max() > 1e-3


def test_responses_of_rows_of_zero_weight_change_almost_nothing(grid):
    # The inner fit starts every row in its category and floors the working weights
    # at 1e-12, so zero-weight rows are not dropped bit for bit. Measured: predictions
    # within 1.3e-8 of each other, log-gaps within 1.3e-9.
    x, y = simulate(1500, 45)
    weights = np.ones(len(y))
    weights[::4] = 0.0
    flipped = y.copy()
    flipped[::4] = R + 1 - flipped[::4]
    a = pelun.fit("ocat", x, y, r=R, k=8, weights=weights)
    b = pelun.fit("ocat", x, flipped, r=R, k=8, weights=weights)
    assert a.converged and b.converged
    assert 1.0 < a.rho[0] < 10.0  # an interior optimum, where rho is well determined
    np.testing.assert_allclose(b.shape_params, a.shape_params, rtol=0, atol=1e-6)
    np.testing.assert_allclose(b.predict(grid), a.predict(grid), rtol=0, atol=1e-5)
    unweighted = pelun.fit("ocat", x, flipped, r=R, k=8)
    assert np.abs(unweighted.predict(grid) - a.predict(grid)).max() > 0.05


# --- saving ------------------------------------------------------------------------------------

@pytest.fixture(scope="module", params=["cr", "re", "cr_stable"])
def saved_fit(request):
    design = request.param
    x, y = simulate(500, 51)
    if design == "re":
        x = np.round(7 * x) / 7
    return pelun.fit("ocat", x, y, r=R, k=8, design=design)


@pytest.fixture(scope="module")
def new_x():
    # inside and outside the data, the re levels, and values that are no level
    return np.concatenate([np.linspace(-0.5, 1.5, 41), np.arange(8) / 7.0, [-50.0, 80.0]])[:, None]


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def everything(fit, x):
    out = {name: getattr(fit, name) for name in ("beta", "rho", "lambda", "edf_per_term", "shape_params")}
    out.update(scale=np.float64(fit.scale), edf_total=np.float64(fit.edf_total), reml_value=np.float64(fit.reml_value),
               n=np.int64(fit.n), n_iters=np.int64(fit.n_iters), converged=np.bool_(fit.converged),
               vcov=fit.vcov(), predict=fit.predict(x), response=fit.predict_response(x),
               cuts=pelun.ocat_cut_points(fit), probabilities=pelun.ocat_probabilities(fit, x))
    for level in (0.5, 0.95):
        for i, part in enumerate(fit.predict_ci(x, level=level)):
            out[f"ci-{level}-{i}"] = part
    return out


def assert_same(a, b, x):
    assert type(b) is FittedGam
    assert a.term_col_ranges() == b.term_col_ranges()
    expected, actual = everything(a, x), everything(b, x)
    for name in expected:
        assert same_bits(expected[name], actual[name]), name


def test_serialize_round_trip_is_bit_for_bit(saved_fit, new_x):
    frame = saved_fit.serialize()
    loaded = FittedGam.deserialize(frame)
    assert loaded.serialize() == frame
    assert_same(saved_fit, loaded, new_x)


def test_the_saved_record_holds_the_log_gaps(saved_fit):
    frame = saved_fit.serialize()
    (length,) = struct.unpack("<Q", frame[9:17])
    record = json.loads(frame[17:17 + length])
    assert record["link_kind"] == "Identity"
    assert record["scale"] == 1.0
    assert record["shape_params"]["dim"] == [R - 2]
    assert same_bits(np.array(record["shape_params"]["data"]), saved_fit.shape_params)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip_is_bit_for_bit(saved_fit, new_x, protocol):
    loaded = pickle.loads(pickle.dumps(saved_fit, protocol=protocol))
    assert loaded.serialize() == saved_fit.serialize()
    assert_same(saved_fit, loaded, new_x)


@pytest.mark.parametrize("r, categories", [(5, [1, 2, 3, 4]), (4, [1, 3, 4])], ids=["top empty", "middle empty"])
def test_an_empty_category_warns_that_its_cut_point_is_not_estimated(r, categories):
    rng = np.random.default_rng(8)
    x = rng.uniform(size=(300, 1))
    y = rng.choice(categories, size=300).astype(float)
    missing = sorted(set(range(1, r + 1)) - set(categories))
    with pytest.warns(UserWarning, match=rf"categor(y|ies) {', '.join(map(str, missing))} of 1\.\.={r}"):
        pelun.fit("ocat", x, y, r=r)


def test_weight_zero_rows_do_not_count_as_observing_a_category():
    rng = np.random.default_rng(9)
    x = rng.uniform(size=(200, 1))
    y = rng.choice([1.0, 2.0, 3.0], size=200)
    weights = np.where(y == 2.0, 0.0, 1.0)
    with pytest.warns(UserWarning, match=r"category 2 of 1\.\.=3"):
        pelun.fit("ocat", x, y, r=3, weights=weights)

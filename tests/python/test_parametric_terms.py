"""Unpenalized linear and factor terms in additive models: the fixed-effect fits they make, their coding, their
checks at fitting and prediction, and their stored form."""

import pickle

import numpy as np
import pytest

import pelun


def parametric_data(n=400, seed=3):
    """A numeric covariate, a four-level factor with unsorted, negative and fractional codes, and a smooth one."""
    rng = np.random.default_rng(seed)
    levels = np.array([2.5, -1.0, 0.0, 7.0])
    x = np.column_stack([rng.normal(size=n), levels[rng.integers(0, 4, n)], rng.uniform(0, 1, n)])
    effects = {-1.0: 0.0, 0.0: 0.4, 2.5: -0.3, 7.0: 0.25}
    eta = 0.2 + 0.35 * x[:, 0] + np.array([effects[v] for v in x[:, 1]])
    return x, eta


def dense_design(x):
    """[1 | x₀ | indicators of the factor's levels after the smallest], as the terms are coded."""
    levels = np.unique(x[:, 1])
    return np.column_stack([np.ones(len(x)), x[:, 0]] + [(x[:, 1] == v).astype(float) for v in levels[1:]])


def test_gaussian_fixed_effects_are_ordinary_least_squares():
    x, eta = parametric_data()
    y = eta + np.random.default_rng(4).normal(0.0, 0.5, len(eta))
    fit = pelun.fit_additive("gaussian", x, y, [(0, "linear"), (1, "factor")])
    X = dense_design(x)
    beta, rss, rank, _ = np.linalg.lstsq(X, y, rcond=None)
    n, p = X.shape
    sigma2 = rss[0] / (n - p)
    np.testing.assert_allclose(fit.beta, beta, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(fit.vcov(), sigma2 * np.linalg.inv(X.T @ X), rtol=1e-8, atol=1e-14)
    np.testing.assert_allclose(fit.scale, sigma2, rtol=1e-10)
    assert fit.rho.size == 0 and getattr(fit, "lambda").size == 0 and fit.edf_per_term.size == 0
    assert fit.converged and fit.n_iters == 0
    assert fit.edf_total == pytest.approx(p, abs=1e-9)
    assert fit.term_col_ranges() == [(1, 2), (2, 5)]


def newton_poisson(X, y, offset):
    """The unpenalized Poisson GLM by Newton iterations on the log-likelihood."""
    beta = np.zeros(X.shape[1])
    beta[0] = np.log(y.mean()) - offset.mean()
    for _ in range(100):
        mu = np.exp(X @ beta + offset)
        step = np.linalg.solve(X.T @ (mu[:, None] * X), X.T @ (y - mu))
        beta += step
        if np.max(np.abs(step)) < 1e-13:
            break
    mu = np.exp(X @ beta + offset)
    return beta, np.linalg.inv(X.T @ (mu[:, None] * X))


@pytest.mark.parametrize("with_offset", [False, True], ids=["no-offset", "offset"])
def test_poisson_fixed_effects_are_the_unpenalized_glm(with_offset):
    x, eta = parametric_data(n=600, seed=5)
    rng = np.random.default_rng(6)
    exposure = rng.uniform(0.5, 4.0, len(eta)) if with_offset else np.ones(len(eta))
    y = rng.poisson(exposure * np.exp(eta)).astype(float)
    offset = np.log(exposure)
    fit = pelun.fit_additive("poisson", x, y, [(0, "linear"), (1, "factor")],
                             offset=offset if with_offset else None)
    beta, cov = newton_poisson(dense_design(x), y, offset)
    np.testing.assert_allclose(fit.beta, beta, rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(fit.vcov(), cov, rtol=1e-5, atol=1e-10)
    assert fit.converged and fit.rho.size == 0


def test_factor_beside_a_smooth_estimates_level_contrasts_with_fixed_effect_precision():
    """A fixed factor's contrasts come out near the truth with intervals of the usual size."""
    x, eta = parametric_data(n=3000, seed=7)
    rng = np.random.default_rng(8)
    f = np.sin(2 * np.pi * x[:, 2])
    y = eta + f + rng.normal(0.0, 0.4, len(eta))
    fit = pelun.fit_additive("gaussian", x, y, [(2, "cr"), (0, "linear"), (1, "factor")])
    first, last = fit.term_col_ranges()[2]
    contrasts = fit.beta[first:last]  # levels 0.0, 2.5, 7.0 against -1.0
    np.testing.assert_allclose(contrasts, [0.4, -0.3, 0.25], atol=0.06)
    se = np.sqrt(np.diag(fit.vcov())[first:last])
    assert np.all(se < 0.04)
    lo, hi = fit.term_col_ranges()[1]
    assert fit.beta[lo] == pytest.approx(0.35, abs=0.03)


def test_prediction_codes_levels_as_fitted():
    x, eta = parametric_data()
    y = eta + np.random.default_rng(9).normal(0.0, 0.3, len(eta))
    fit = pelun.fit_additive("gaussian", x, y, [(0, "linear"), (1, "factor")])
    new = np.array([[0.5, -1.0], [0.5, 0.0], [-2.0, 7.0], [1.0, -0.0]])
    X = fit.evaluate_lpmatrix(new)
    np.testing.assert_array_equal(X, [[1, 0.5, 0, 0, 0], [1, 0.5, 1, 0, 0], [1, -2.0, 0, 0, 1], [1, 1.0, 1, 0, 0]])
    np.testing.assert_allclose(fit.predict(new), X @ fit.beta, rtol=1e-15)


@pytest.mark.parametrize("new, message", [
    (np.array([[0.1, 3.0]]), "factor term on column 1: level 3 at row 0 was not seen in fitting "
                             "(levels: -1, 0, 2.5, 7)"),
    (np.array([[0.1, 0.0], [0.2, np.nan]]), "x must be finite (got x[1, 1] = NaN)"),
    (np.array([[np.inf, 0.0]]), "x must be finite (got x[0, 0] = inf)"),
], ids=["unseen-level", "nan-level", "infinite-linear"])
def test_prediction_refuses_what_the_terms_cannot_code(new, message):
    x, eta = parametric_data()
    fit = pelun.fit_additive("gaussian", x, eta + 0.1 * np.cos(np.arange(len(eta))), [(0, "linear"), (1, "factor")])
    for method in (fit.predict, fit.predict_response, fit.evaluate_lpmatrix, lambda z: fit.predict_ci(z)):
        with pytest.raises(ValueError) as caught:
            method(new)
        assert str(caught.value) == message


def test_fitting_refuses_terms_that_cannot_be_estimated():
    x, eta = parametric_data(n=50)
    y = eta.copy()
    constant = x.copy()
    constant[:, 0] = 2.0
    with pytest.raises(ValueError, match=r"^linear term on column 0 is constant \(2\); it cannot be told from the "
                                         r"intercept$"):
        pelun.fit_additive("gaussian", constant, y, [(0, "linear"), (1, "factor")])
    single = x.copy()
    single[:, 1] = 4.0
    with pytest.raises(ValueError, match=r"^factor term on column 1 has a single level \(4\); a factor needs at "
                                         r"least two$"):
        pelun.fit_additive("gaussian", single, y, [(0, "linear"), (1, "factor")])
    missing = x.copy()
    missing[7, 1] = np.nan
    with pytest.raises(ValueError, match=r"x must be finite \(got x\[7, 1\] = NaN\)"):
        pelun.fit_additive("gaussian", missing, y, [(1, "factor")])


@pytest.mark.parametrize("terms, message", [
    ([(0, "cr"), (0, "linear")], "column 0 enters both term 0 (cr) and term 1 (linear)"),
    ([(0, "linear"), (1, "cr"), (0, "cr_stable", 6)], "column 0 enters both term 0 (linear) and term 2 (cr_stable)"),
    ([(0, "cr"), (0, "cr", 6)], "column 0 enters both term 0 (cr) and term 1 (cr)"),
    ([(0, "linear"), (0, "linear")], "column 0 enters both term 0 (linear) and term 1 (linear)"),
    ([(1, "re"), (1, "factor")], "column 1 enters both term 0 (re) and term 1 (factor)"),
    ([(1, "factor"), (1, "linear")], "column 1 enters both term 0 (factor) and term 1 (linear)"),
    ([(0, "linear"), ((2, 0), "te", (4, 4))], "column 0 enters both term 0 (linear) and term 1 (te)"),
    ([((1, 2), "te", (4, 4)), (1, "factor")], "column 1 enters both term 0 (te) and term 1 (factor)"),
], ids=["cr-linear", "linear-cr_stable", "cr-cr", "linear-linear", "re-factor", "factor-linear", "linear-te",
        "te-factor"])
def test_one_covariate_in_two_overlapping_terms_is_refused(terms, message):
    x, eta = parametric_data(n=120)
    with pytest.raises(ValueError) as caught:
        pelun.fit_additive("poisson", x, np.exp(eta).round(), terms)
    assert str(caught.value) == message + "; the same covariate in two such terms is not identifiable"


def test_a_random_effect_beside_a_smooth_of_its_column_is_still_accepted():
    x, eta = parametric_data(n=300)
    rounded = x.copy()
    rounded[:, 2] = np.round(x[:, 2], 1)
    y = eta + np.sin(3 * rounded[:, 2]) + np.random.default_rng(10).normal(0.0, 0.3, len(eta))
    fit = pelun.fit_additive("gaussian", rounded, y, [(0, "linear"), (2, "cr", 5), (2, "re")])
    assert fit.beta.size == 1 + 1 + 4 + len(np.unique(rounded[:, 2]))


def test_parametric_fits_round_trip_bit_for_bit():
    x, eta = parametric_data(n=300, seed=11)
    rng = np.random.default_rng(12)
    exposure = rng.uniform(0.5, 2.0, len(eta))
    y = rng.poisson(exposure * np.exp(eta + np.sin(2 * np.pi * x[:, 2]))).astype(float)
    fits = [
        pelun.fit_additive("poisson", x, y, [(2, "cr"), (0, "linear"), (1, "factor")], offset=np.log(exposure)),
        pelun.fit_additive("poisson", x, y, [(0, "linear"), (1, "factor")]),
    ]
    grid = np.column_stack([np.linspace(-2, 2, 8), np.tile([-1.0, 0.0, 2.5, 7.0], 2), np.linspace(0, 1, 8)])
    for fit in fits:
        for copy in (pelun.FittedGam.deserialize(fit.serialize()), pickle.loads(pickle.dumps(fit))):
            np.testing.assert_array_equal(copy.beta, fit.beta)
            np.testing.assert_array_equal(copy.vcov(), fit.vcov())
            np.testing.assert_array_equal(copy.predict(grid), fit.predict(grid))
            assert copy.term_col_ranges() == fit.term_col_ranges()
            with pytest.raises(ValueError, match="level 5 at row 0 was not seen"):
                copy.predict(np.array([[0.0, 5.0, 0.5]]))

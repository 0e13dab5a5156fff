"""Offsets: a known part of the linear predictor, η = Xβ + offset, in every fit and in the predictions."""

import numpy as np
import pytest

import pelun

from fixture_data import simulate


def rate_data(n=4000, seed=21):
    """Poisson counts over exposures, with a smooth, a linear and a factor effect on the log rate."""
    rng = np.random.default_rng(seed)
    x = np.column_stack([rng.uniform(0, 1, n), rng.normal(size=n), rng.integers(0, 3, n).astype(float)])
    exposure = rng.uniform(0.2, 5.0, n)
    log_rate = -0.5 + np.sin(2 * np.pi * x[:, 0]) + 0.3 * x[:, 1] + np.array([0.0, 0.6, -0.4])[x[:, 2].astype(int)]
    y = rng.poisson(exposure * np.exp(log_rate)).astype(float)
    return x, y, exposure, log_rate


def test_poisson_rate_model_recovers_known_rates():
    x, y, exposure, log_rate = rate_data()
    fit = pelun.fit_additive("poisson", x, y, [(0, "cr"), (1, "linear"), (2, "factor")], offset=np.log(exposure))
    assert fit.converged
    # Without the offset the prediction is the log rate; with it, the log of the expected count.
    error = np.sqrt(np.mean((fit.predict(x) - log_rate) ** 2))
    assert error < 0.08
    np.testing.assert_allclose(fit.predict(x, offset=np.log(exposure)), fit.predict(x) + np.log(exposure),
                               rtol=0, atol=1e-12)
    lo, hi = fit.term_col_ranges()[1]
    assert fit.beta[lo] == pytest.approx(0.3, abs=0.03)
    lo, hi = fit.term_col_ranges()[2]
    np.testing.assert_allclose(fit.beta[lo:hi], [0.6, -0.4], atol=0.06)
    # Ignoring the exposure instead misses the rates badly.
    plain = pelun.fit_additive("poisson", x, y, [(0, "cr"), (1, "linear"), (2, "factor")])
    assert np.sqrt(np.mean((plain.predict(x) - log_rate) ** 2)) > 0.5


def test_the_done_example_fits_predicts_saves_and_reloads():
    x, y, exposure, _ = rate_data(n=800, seed=22)
    offset = np.log(exposure)
    fit = pelun.fit_additive("poisson", x, y, [(0, "cr"), (1, "linear"), (2, "factor")], offset=offset)
    again = pelun.FittedGam.deserialize(fit.serialize())
    np.testing.assert_array_equal(again.predict(x, offset=offset), fit.predict(x, offset=offset))
    mean, lo, hi = again.predict_ci(x[:20], offset=offset[:20])
    np.testing.assert_allclose(mean, fit.predict_response(x[:20], offset=offset[:20]), rtol=1e-14)
    assert np.all((lo < mean) & (mean < hi))


def test_intervals_shift_with_the_offset_on_the_link_scale():
    x, y, exposure, _ = rate_data(n=600, seed=23)
    fit = pelun.fit_additive("poisson", x, y, [(0, "cr"), (2, "factor")], offset=np.log(exposure))
    shift = np.linspace(-1.0, 2.0, 30)
    base = fit.predict_ci(x[:30], scale="link")
    moved = fit.predict_ci(x[:30], scale="link", offset=shift)
    for b, m in zip(base, moved):
        np.testing.assert_allclose(m, b + shift, rtol=0, atol=1e-12)
    response = fit.predict_ci(x[:30], offset=shift)
    for m, r in zip(moved, response):
        np.testing.assert_allclose(r, np.exp(m), rtol=1e-14)


def test_identity_link_offset_is_a_shifted_response():
    x, y, _ = simulate("gaussian", "cr")
    offset = np.cos(7 * x[:, 0]) * 3.0
    with_offset = pelun.fit("gaussian", x, y, offset=offset)
    shifted = pelun.fit("gaussian", x, y - offset)
    np.testing.assert_array_equal(with_offset.beta, shifted.beta)
    np.testing.assert_array_equal(with_offset.rho, shifted.rho)


# A constant offset c is absorbed by the intercept: the fit with it, predicted with it, is the fit without it.
FAMILY_CASES = {
    "gaussian": ({}, "gaussian"),
    "poisson": ({}, "poisson"),
    "quasipoisson": ({}, "poisson"),
    "bernoulli": ({}, "bernoulli"),
    "quasibinomial": ({}, "bernoulli"),
    "gamma": ({}, "gamma"),
    "inverse_gaussian": ({}, "inverse_gaussian"),
    "negbin": ({}, "poisson"),
    "tdist": ({}, "gaussian"),
    "tweedie": ({}, "tweedie"),
    "ocat": ({"r": 3}, "ocat"),
    "quantile": ({"tau": 0.5}, "gaussian"),
}


def family_response(kind, x, rng):
    f = np.sin(2 * np.pi * x[:, 0])
    if kind == "poisson":
        return rng.poisson(np.exp(1.0 + f)).astype(float)
    if kind == "bernoulli":
        return (rng.uniform(size=len(f)) < 1 / (1 + np.exp(-2 * f))).astype(float)
    if kind in ("gamma", "inverse_gaussian"):
        return rng.gamma(3.0, np.exp(f) / 3.0)
    if kind == "tweedie":  # compound Poisson-gamma: exact zeros and positive amounts
        claims = rng.poisson(np.exp(0.3 + f))
        return np.array([rng.gamma(2.0 * c, 0.5) if c else 0.0 for c in claims])
    if kind == "ocat":
        return np.digitize(f + rng.logistic(size=len(f)), [-0.5, 0.5]).astype(float) + 1.0
    return f + rng.normal(0.0, 0.3, len(f))


@pytest.mark.parametrize("family", sorted(FAMILY_CASES))
def test_a_constant_offset_is_absorbed_by_the_intercept(family):
    arguments, kind = FAMILY_CASES[family]
    rng = np.random.default_rng(31)
    x = rng.uniform(0, 1, (300, 1))
    y = family_response(kind, x, rng)
    c = 0.75
    plain = pelun.fit(family, x, y, k=8, **arguments)
    shifted = pelun.fit(family, x, y, k=8, offset=np.full(len(y), c), **arguments)
    grid = np.linspace(0.02, 0.98, 25)[:, None]
    np.testing.assert_allclose(shifted.predict(grid, offset=np.full(25, c)), plain.predict(grid), atol=2e-5)
    assert shifted.beta[0] == pytest.approx(plain.beta[0] - c, abs=2e-5)
    np.testing.assert_allclose(shifted.rho, plain.rho, atol=1e-3)


@pytest.mark.parametrize("offset, message", [
    (np.zeros(5), "offset length must match x rows; got offset.len()=5, x.nrows()=40"),
    (np.r_[np.zeros(39), np.inf], "offset must be finite (got offset[39] = inf)"),
    (np.r_[np.nan, np.zeros(39)], "offset must be finite (got offset[0] = NaN)"),
], ids=["length", "infinite", "nan"])
def test_fits_refuse_an_unusable_offset(offset, message):
    rng = np.random.default_rng(41)
    x = rng.uniform(0, 1, (40, 2))
    y = rng.poisson(2.0, 40).astype(float)
    calls = [
        lambda: pelun.fit("poisson", x[:, :1], y, k=5, offset=offset),
        lambda: pelun.fit("negbin", x[:, :1], y, k=5, offset=offset),
        lambda: pelun.fit("quantile", x[:, :1], y, k=5, offset=offset),
        lambda: pelun.fit_additive("poisson", x, y, [(0, "cr", 5), (1, "linear")], offset=offset),
    ]
    for call in calls:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == message


def test_predictions_refuse_an_unusable_offset():
    x, y, exposure, _ = rate_data(n=300, seed=24)
    fit = pelun.fit_additive("poisson", x, y, [(0, "cr", 5), (1, "linear")], offset=np.log(exposure))
    new = x[:4]
    for method in (fit.predict, fit.predict_response, fit.predict_ci):
        with pytest.raises(ValueError, match=r"^offset length must match x_new rows; got offset.len\(\)=3, "
                                             r"x_new.nrows\(\)=4$"):
            method(new, offset=np.zeros(3))
        with pytest.raises(ValueError, match=r"^offset must be finite \(got offset\[2\] = -inf\)$"):
            method(new, offset=np.array([0.0, 0.0, -np.inf, 0.0]))
    with pytest.raises(TypeError):
        fit.predict(new, offset="log exposure")

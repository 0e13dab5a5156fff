"""The summary of an estimator: the family statistics it reads from the native module, the tail
probabilities it computes without scipy, each term's edf and Wald test against dense textbook formulas, the
p-values' calibration under a null term, and how it prints and reads."""

import math
import warnings

import numpy as np
import pytest

import pelun
from pelun import GAMRegressor, _distributions, _pelun_native, s, te

scipy_stats = pytest.importorskip("scipy.stats")
optimize = pytest.importorskip("scipy.optimize")


# --- tail probabilities ---------------------------------------------------------------------------------

@pytest.mark.parametrize("df", [1, 2, 3, 7, 40, 250])
def test_chi_squared_tail_matches_scipy(df):
    for statistic in [0.0, 1e-9, 0.03, 0.7, 1.0, 4.0, 15.0, 80.0, 600.0]:
        expected = scipy_stats.chi2.sf(statistic, df)
        assert _distributions.chi2_sf(statistic, df) == pytest.approx(expected, rel=1e-12, abs=1e-300)


@pytest.mark.parametrize("df1", [1, 2, 5, 17])
@pytest.mark.parametrize("df2", [1.5, 8.25, 97.6, 1e5])
def test_f_tail_matches_scipy(df1, df2):
    for statistic in [0.0, 1e-7, 0.2, 1.0, 2.7, 12.0, 150.0, 1e4]:
        expected = scipy_stats.f.sf(statistic, df1, df2)
        assert _distributions.f_sf(statistic, df1, df2) == pytest.approx(expected, rel=1e-9, abs=1e-300)


def test_tail_probabilities_at_the_edges():
    assert _distributions.chi2_sf(math.inf, 3) == 0.0
    assert math.isnan(_distributions.chi2_sf(math.nan, 3))
    assert _distributions.f_sf(math.inf, 2, 10) == 0.0
    assert math.isnan(_distributions.f_sf(1.0, 2, 0.0))


# --- family facts and statistics -------------------------------------------------------------------------

def test_family_facts_read_the_family_table():
    assert _pelun_native.family_facts("binomial") == {"name": "Bernoulli", "link": "logit", "scale": "fixed",
                                                      "additive": True}
    assert _pelun_native.family_facts("gaussian")["scale"] == "estimated"
    assert _pelun_native.family_facts("gamma")["scale"] == "pearson"
    assert _pelun_native.family_facts("nb") == {"name": "NegBin", "link": "log", "scale": "family",
                                                "additive": False}
    with pytest.raises(ValueError, match='unknown family "possion"'):
        _pelun_native.family_facts("possion")


def _unit_deviances(family, y, mu):
    if family == "gaussian":
        return (y - mu) ** 2
    if family == "poisson":
        return 2 * (np.where(y > 0, y * np.log(np.where(y > 0, y, 1.0) / mu), 0.0) - (y - mu))
    if family == "bernoulli":
        return -2 * (y * np.log(mu) + (1 - y) * np.log1p(-mu))
    if family == "gamma":
        return 2 * (-np.log(y / mu) + (y - mu) / mu)
    if family == "inverse_gaussian":
        return (y - mu) ** 2 / (mu ** 2 * y)
    raise AssertionError(family)


_INVERSE_LINKS = {"gaussian": lambda e: e, "bernoulli": lambda e: 1 / (1 + np.exp(-e))}


def _family_data(family, rng, n):
    eta = rng.normal(0.0, 0.5, n)
    if family == "gaussian":
        return rng.normal(eta, 1.0), eta
    if family == "poisson":
        return rng.poisson(np.exp(1 + eta)).astype(float), 1 + eta
    if family == "bernoulli":
        return (rng.uniform(size=n) < 1 / (1 + np.exp(-eta))).astype(float), eta
    return rng.gamma(2.0, np.exp(eta) / 2.0), eta


@pytest.mark.parametrize("family", ["gaussian", "poisson", "bernoulli", "gamma", "inverse_gaussian"])
def test_family_statistics_against_direct_formulas_and_a_one_dimensional_search(family):
    rng = np.random.default_rng(70)
    n = 300
    y, eta = _family_data(family, rng, n)
    weights = rng.uniform(0.2, 2.0, n)
    offset = rng.normal(0.0, 0.4, n)
    inverse = _INVERSE_LINKS.get(family, np.exp)
    deviance, null_deviance, working = _pelun_native.family_statistics(family, y, eta, weights=weights,
                                                                        offset=offset)
    mu = inverse(eta)
    assert deviance == pytest.approx(np.sum(weights * _unit_deviances(family, y, mu)), rel=1e-12)
    # The null model has an intercept and the offset: its deviance is the least over the intercept.
    best = optimize.minimize_scalar(
        lambda b: np.sum(weights * _unit_deviances(family, y, inverse(b + offset))),
        bracket=(-1.0, 1.0), tol=1e-12)
    assert null_deviance == pytest.approx(best.fun, rel=1e-10)
    # Fisher weights w / (V(mu) g'(mu)^2) of the canonical links, and of the log link for the others.
    variance = {"gaussian": np.ones(n), "poisson": mu, "bernoulli": mu * (1 - mu), "gamma": mu ** 2,
                "inverse_gaussian": mu ** 3}[family]
    slope = {"gaussian": np.ones(n), "poisson": 1 / mu, "bernoulli": 1 / (mu * (1 - mu)), "gamma": 1 / mu,
             "inverse_gaussian": 1 / mu}[family]
    np.testing.assert_allclose(working, weights / (variance * slope ** 2), rtol=1e-12)


def _floats(*values):
    return np.array(values, dtype=float)


@pytest.mark.parametrize("arguments, error, message", [
    (("negbin", _floats(1, 2), _floats(0, 0)), ValueError, "has shape parameters"),
    (("poison", _floats(1, 2), _floats(0, 0)), ValueError, 'unknown family "poison"'),
    (("poisson", _floats(1, 2), _floats(0)), ValueError, r"eta and y must have the same length; got eta.len\(\)=1"),
    (("poisson", _floats(1, 2), _floats(0, np.nan)), ValueError, r"eta must be finite \(got eta\[1\] = NaN\)"),
    (("poisson", _floats(1, -2), _floats(0, 0)), ValueError, "Poisson requires y"),
    (("poisson", _floats(1, 2), _floats(0, 0), _floats(1, -1)), ValueError, "weights must be finite and non-neg"),
    (("poisson", _floats(1, 2), _floats(0, 0), None, _floats(0)), ValueError, "offset length must match"),
    (("poisson", _floats(1, 2), np.zeros(2, dtype=int)), TypeError, "eta"),
])
def test_family_statistics_refusals(arguments, error, message):
    with pytest.raises(error, match=message):
        _pelun_native.family_statistics(*arguments)


# --- the summary's terms ----------------------------------------------------------------------------------

def _additive_data(n=300, seed=71):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 4))
    signal = np.sin(2 * np.pi * x[:, 0]) + 0.8 * x[:, 1] + np.sin(3 * x[:, 2]) * np.cos(3 * x[:, 3])
    return x, signal, rng


def _dense_wald_statistic(x_j, covariance, beta, rank):
    """(X_j β_j)ᵀ pinv_rank(X_j V_j X_jᵀ) (X_j β_j) with the n × n matrix formed."""
    values, vectors = np.linalg.eigh(x_j @ covariance @ x_j.T)
    top = np.argsort(values)[::-1][:rank]
    fitted = x_j @ beta
    projected = vectors[:, top].T @ fitted
    return float(np.sum(projected ** 2 / values[top]))


@pytest.mark.parametrize("family", ["gaussian", "poisson"])
def test_term_rows_against_dense_formulas(family):
    x, signal, rng = _additive_data()
    y = signal + rng.normal(0, 0.4, len(signal)) if family == "gaussian" else rng.poisson(np.exp(signal)) * 1.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a te penalty may drift towards infinity without settling
        model = GAMRegressor(s(0, k=8) + s(1, k=6) + te(2, 3, k=(4, 4)), family=family).fit(x, y)
    fit = model.fit_
    summary = model.summary()
    design = fit.evaluate_lpmatrix(x)
    covariance = fit.vcov()
    _, _, weights = _pelun_native.family_statistics(family, y, fit.predict(x))
    # F = H⁻¹XᵀWX with H = XᵀWX + S_λ, so the edf of the intercept is 1 and the terms share the rest.
    influence = covariance / fit.scale @ (design.T * weights) @ design
    ranges = fit.term_col_ranges()
    for row, (a, b) in zip(summary.terms, ranges):
        assert row.edf == pytest.approx(np.trace(influence[a:b, a:b]), rel=1e-9)
    # Single-penalty terms: the record's own edf of the penalty.
    assert summary.terms[0].edf == pytest.approx(fit.edf_per_term[0], rel=1e-6)
    assert summary.terms[1].edf == pytest.approx(fit.edf_per_term[1], rel=1e-6)
    assert sum(row.edf for row in summary.terms) == pytest.approx(fit.edf_total - 1.0, rel=1e-8)
    for row, (a, b) in zip(summary.terms, ranges):
        rank = max(1, round(row.edf))
        assert row.ref_df == rank
        dense = _dense_wald_statistic(design[:, a:b], covariance[a:b, a:b], fit.beta[a:b], rank)
        if family == "gaussian":
            assert summary.test == "F"
            assert row.statistic == pytest.approx(dense / rank, rel=1e-7)
            assert row.p_value == pytest.approx(scipy_stats.f.sf(dense / rank, rank, fit.n - fit.edf_total),
                                                rel=1e-6)
        else:
            assert summary.test == "chi2"
            assert row.statistic == pytest.approx(dense, rel=1e-7)
            assert row.p_value == pytest.approx(scipy_stats.chi2.sf(dense, rank), rel=1e-6)


def test_fit_facts_of_a_gaussian_summary():
    x, signal, rng = _additive_data()
    y = signal + rng.normal(0, 0.4, len(signal))
    weights = rng.uniform(0.5, 1.5, len(y))
    model = GAMRegressor(s(0) + s(1) + s(2), family="gaussian").fit(x, y, sample_weight=weights)
    summary = model.summary()
    fitted = model.predict(x)
    residual = np.sum(weights * (y - fitted) ** 2)
    total = np.sum(weights * (y - np.average(y, weights=weights)) ** 2)
    assert summary.deviance == pytest.approx(residual, rel=1e-10)
    assert summary.null_deviance == pytest.approx(total, rel=1e-10)
    assert summary.deviance_explained == pytest.approx(1 - residual / total, rel=1e-10)
    residual_df = len(y) - model.fit_.edf_total
    assert summary.r_squared_adj == pytest.approx(1 - (residual / residual_df) / (total / (len(y) - 1)))
    assert (summary.family, summary.link, summary.n) == ("Gaussian", "identity", len(y))
    assert summary.scale == model.fit_.scale and summary.criterion == model.fit_.reml_value
    assert summary.converged == model.fit_.converged and summary.n_iters == model.fit_.n_iters


def test_families_with_shape_parameters_report_no_deviance():
    rng = np.random.default_rng(72)
    x = rng.uniform(size=(300, 1))
    y = rng.negative_binomial(3, 3 / (3 + np.exp(1 + np.sin(5 * x[:, 0])))).astype(float)
    summary = GAMRegressor(s(0, k=8), family="negbin").fit(x, y).summary()
    assert summary.deviance_explained is None and summary.r_squared_adj is None
    assert summary.test == "chi2"  # the negative binomial's scale is 1
    assert summary.terms[0].p_value < 1e-6
    assert "deviance explained" not in str(summary)


def test_summary_prints_and_reads_as_records_and_a_frame():
    pd = pytest.importorskip("pandas")
    x, signal, rng = _additive_data()
    y = signal + rng.normal(0, 0.4, len(signal))
    df = pd.DataFrame(x, columns=["age", "dose", "lon", "lat"])
    summary = GAMRegressor(s("age") + s("dose") + te("lon", "lat")).fit(df, y).summary()
    text = str(summary)
    assert "Gaussian family, identity link, n = 300" in text
    assert "te('lon', 'lat', k=(5, 5))" in text and "p-value" in text and "adjusted R²" in text
    records = summary.records()
    assert [r["term"] for r in records] == ["s('age', k=10)", "s('dose', k=10)", "te('lon', 'lat', k=(5, 5))"]
    assert set(records[0]) == {"term", "edf", "ref_df", "statistic", "p_value"}
    frame = summary.to_frame()
    assert list(frame.columns) == ["edf", "ref_df", "statistic", "p_value"]
    np.testing.assert_array_equal(frame["p_value"].to_numpy(), [r["p_value"] for r in records])


# --- calibration by simulation ----------------------------------------------------------------------------

@pytest.mark.parametrize("family", ["gaussian", "poisson"])
def test_p_values_of_a_null_term_are_roughly_uniform_and_a_real_effect_is_found(family):
    """200 replicates of y depending on x0 only, fitted with s(x0) + s(x1)."""
    rng = np.random.default_rng(73)
    n, replicates = 200, 200
    null_p, real_p = [], []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(replicates):
            x = rng.uniform(size=(n, 2))
            effect = np.sin(2 * np.pi * x[:, 0])
            if family == "gaussian":
                y = effect + rng.normal(size=n)
            else:
                y = rng.poisson(np.exp(0.5 + 0.5 * effect)).astype(float)
            terms = GAMRegressor(s(0) + s(1), family=family).fit(x, y).summary().terms
            real_p.append(terms[0].p_value)
            null_p.append(terms[1].p_value)
    null_p = np.array(null_p)
    # Seen here: Gaussian 0.080 and Poisson 0.045 below 0.05, 0.305 and 0.225 below 0.2; over 1000 replicates
    # 0.085 and 0.066 below 0.05 (the test is a little liberal, as Wald tests of penalized terms are).
    assert 0.015 <= np.mean(null_p < 0.05) <= 0.12
    assert 0.12 <= np.mean(null_p < 0.2) <= 0.36
    assert 0.3 <= np.median(null_p) <= 0.7
    assert np.max(real_p) < 0.01

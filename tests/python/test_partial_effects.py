"""Partial effects of an estimator's terms: the arrays against a computation from the model matrix and vcov, the
default grids, and the plots."""

import numpy as np
import pytest

from pelun import GAMRegressor, f, l, s, te

pd = pytest.importorskip("pandas")


@pytest.fixture(scope="module")
def model():
    rng = np.random.default_rng(71)
    n = 400
    df = pd.DataFrame({"age": rng.uniform(20, 80, n), "lon": rng.uniform(size=n), "lat": rng.uniform(size=n),
                       "dose": rng.normal(size=n), "site": rng.choice(["b", "a", "c"], n)})
    y = (np.sin(df.age / 10) + np.sin(3 * df.lon) * np.cos(2 * df.lat) + 0.3 * df.dose
         + df.site.map({"a": 0.0, "b": 0.5, "c": -0.5}) + rng.normal(0, 0.3, n))
    return GAMRegressor(s("age") + te("lon", "lat", k=(4, 4)) + l("dose") + f("site")).fit(df, y), df


@pytest.mark.parametrize("term, grid", [
    (0, np.linspace(25, 75, 7)),
    (te("lon", "lat", k=(4, 4)), np.array([[0.1, 0.2], [0.5, 0.5], [0.9, 0.3]])),
    (l("dose"), np.array([-1.0, 0.0, 2.0])),
    (3, np.array([0.0, 1.0, 2.0])),
], ids=["smooth", "tensor", "linear", "factor"])
def test_band_is_the_estimate_plus_minus_z_se_of_the_term_block(model, term, grid):
    estimator, df = model
    pd_ = estimator.partial_dependence(term, grid=grid)
    index = term if isinstance(term, int) else list(estimator.terms_).index(term)
    # The term's block of the model matrix at rows that differ only in the term's columns.
    rows = np.repeat(estimator._reference_row[None, :], len(pd_.grid), axis=0)
    rows[:, estimator._term_columns[index]] = pd_.grid
    first, last = estimator.fit_.term_col_ranges()[index]
    block = estimator.fit_.evaluate_lpmatrix(rows)[:, first:last]
    V = estimator.fit_.vcov()[first:last, first:last]
    se = np.sqrt(np.array([b @ V @ b for b in block]))
    np.testing.assert_allclose(pd_.effect, block @ estimator.fit_.beta[first:last], rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(pd_.se, se, rtol=1e-10, atol=1e-15)
    np.testing.assert_allclose(pd_.lower, pd_.effect - 1.959963984540054 * se, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(pd_.upper, pd_.effect + 1.959963984540054 * se, rtol=1e-12, atol=1e-14)


def test_partial_effect_is_the_change_in_the_prediction(model):
    estimator, df = model
    base = df.iloc[[0, 0]].copy()
    base["age"] = [30.0, 60.0]
    effect = estimator.partial_dependence(0, grid=[30.0, 60.0]).effect
    np.testing.assert_allclose(np.diff(estimator.predict(base)), np.diff(effect), rtol=1e-10)


def test_default_grids_span_the_data_and_its_levels(model):
    estimator, df = model
    smooth = estimator.partial_dependence(0)
    assert smooth.grid.shape == (100, 1)
    assert smooth.grid[0, 0] == df.age.min() and smooth.grid[-1, 0] == df.age.max()
    assert estimator.partial_dependence(1, points=12).grid.shape == (144, 2)
    factor = estimator.partial_dependence(3)
    np.testing.assert_array_equal(factor.grid[:, 0], [0.0, 1.0, 2.0])  # a, b, c
    # A column's name picks its one-column term.
    np.testing.assert_array_equal(estimator.partial_dependence("age").effect, smooth.effect)
    np.testing.assert_array_equal(estimator.partial_dependence("site").effect, factor.effect)
    assert factor.effect[0] == 0.0 and factor.se[0] == 0.0  # the reference level


def test_bad_requests_are_refused(model):
    estimator, _ = model
    with pytest.raises(ValueError, match="out of range for a model of 4 terms"):
        estimator.partial_dependence(4)
    with pytest.raises(ValueError, match=r"is not a term of the model"):
        estimator.partial_dependence(s("dose"))
    with pytest.raises(ValueError, match=r"is not a term of the model"):
        estimator.partial_dependence("lon")  # read by the tensor term only
    with pytest.raises(ValueError, match=r"must have 2 column\(s\)"):
        estimator.partial_dependence(1, grid=np.zeros(5))
    with pytest.raises(ValueError, match="level must be in"):
        estimator.partial_dependence(0, level=1.5)


def test_plots_draw_every_term(model, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    estimator, _ = model
    figure = estimator.plot()
    visible = [ax for ax in figure.axes if ax.get_visible() and ax.get_title()]
    assert [ax.get_title() for ax in visible] == [repr(t) for t in estimator.terms_]
    factor_axes = visible[3]
    assert [t.get_text() for t in factor_axes.get_xticklabels()] == ["a", "b", "c"]
    figure.savefig(tmp_path / "partial.png")
    assert (tmp_path / "partial.png").stat().st_size > 10_000

"""GAMRegressor, GAMClassifier and GAMOrdinalClassifier: the native fits they make, pandas in and NumPy out, scikit-learn's tools,
and their use without scikit-learn."""

import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pelun
from pelun import GAMClassifier, GAMOrdinalClassifier, GAMRegressor, f, l, s, te

pd = pytest.importorskip("pandas")


def frame(n=400, seed=61):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"age": rng.uniform(20, 80, n), "lon": rng.uniform(size=n), "lat": rng.uniform(size=n),
                       "site": rng.choice(["north", "south", "east"], n)})
    signal = (np.sin(df.age / 10) + np.sin(3 * df.lon) * np.cos(2 * df.lat)
              + df.site.map({"north": 0.0, "south": 0.6, "east": -0.4}).to_numpy())
    return df, signal.to_numpy() + rng.normal(0.0, 0.3, n)


def test_regressor_on_an_array_is_the_native_additive_fit():
    df, y = frame()
    x = df[["age", "lon", "lat"]].to_numpy()
    model = GAMRegressor(k=8).fit(x, y)
    native = pelun.fit_additive("gaussian", x, y, [(0, "cr", 8), (1, "cr", 8), (2, "cr", 8)])
    np.testing.assert_array_equal(model.predict(x), native.predict_response(x))
    assert model.n_features_in_ == 3 and not hasattr(model, "feature_names_in_")
    np.testing.assert_array_equal(model.lambda_, getattr(native, "lambda"))
    assert repr(model.terms_) == "s(0, k=8) + s(1, k=8) + s(2, k=8)"


def test_regressor_on_a_dataframe_keeps_names_and_codes_labels():
    df, y = frame()
    model = GAMRegressor(s("age") + te("lon", "lat") + f("site")).fit(df, y)
    assert list(model.feature_names_in_) == ["age", "lon", "lat", "site"]
    # Labels are coded in sorted order: east 0, north 1, south 2; the factor is coded against east.
    first, last = model.fit_.term_col_ranges()[2]
    np.testing.assert_allclose(model.fit_.beta[first:last], [0.4, 1.0], atol=0.12)
    assert model.score(df, y) > 0.8
    out = model.predict(df.iloc[:5])
    assert isinstance(out, np.ndarray) and out.shape == (5,)
    interval = model.predict_interval(df.iloc[:5])
    assert interval.shape == (5, 2) and np.all((interval[:, 0] < out) & (out < interval[:, 1]))
    with pytest.raises(ValueError, match=r"column 'site' holds the label 'west' at row 1, which was not seen"):
        model.predict(df.iloc[:3].assign(site=["north", "west", "east"]))
    with pytest.raises(ValueError, match="the model was fitted with"):
        model.predict(df[["lon", "age", "lat", "site"]])


def test_default_terms_treat_label_columns_as_random_effects():
    df, y = frame()
    model = GAMRegressor(k=6).fit(df, y)
    assert repr(model.terms_) == "s('age', k=6) + s('lon', k=6) + s('lat', k=6) + s('site', kind='re')"
    # A random effect predicts its mean, zero, for a label it never saw.
    seen = model.predict(df.iloc[:1].assign(site="north"))
    unseen = model.predict(df.iloc[:1].assign(site="west"))
    lo, hi = model.fit_.term_col_ranges()[3]
    x_seen = model.fit_.evaluate_lpmatrix(np.array([[df.age[0], df.lon[0], df.lat[0], 1.0]]))
    assert unseen[0] == pytest.approx(seen[0] - x_seen[0, lo:hi] @ model.fit_.beta[lo:hi], abs=1e-12)


def test_a_label_column_in_a_smooth_is_refused():
    df, y = frame(n=100)
    with pytest.raises(ValueError, match=r"column 'site' holds labels, not numbers"):
        GAMRegressor(s("age") + s("site")).fit(df, y)
    with pytest.raises(ValueError, match=r"unknown column 'height'"):
        GAMRegressor(s("height")).fit(df, y)


def test_families_with_shape_parameters_fit_one_smooth():
    rng = np.random.default_rng(62)
    x = rng.uniform(size=(400, 2))
    y = rng.negative_binomial(3, 3 / (3 + np.exp(1 + np.sin(5 * x[:, 0])))).astype(float)
    model = GAMRegressor(s(0, k=8), family="negbin").fit(x, y)
    native = pelun.fit("negbin", x[:, [0]], y, k=8)
    np.testing.assert_array_equal(model.predict(x), native.predict_response(x[:, [0]]))
    with pytest.raises(ValueError, match="fits one smooth term"):
        GAMRegressor(s(0) + s(1), family="negbin").fit(x, y)
    quantile = GAMRegressor(s(0), family="quantile", family_params={"tau": 0.8}).fit(x, y)
    assert np.mean(y <= quantile.predict(x)) == pytest.approx(0.8, abs=0.08)


def test_classifier_predicts_its_own_classes():
    df, y = frame()
    labels = np.where(y > np.median(y), "high", "low")
    model = GAMClassifier(s("age") + s("lon") + f("site")).fit(df, labels)
    assert list(model.classes_) == ["high", "low"]
    proba = model.predict_proba(df)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-15)
    np.testing.assert_array_equal(model.predict(df), model.classes_[np.argmax(proba, axis=1)])
    assert model.score(df, labels) > 0.75
    np.testing.assert_allclose(1 / (1 + np.exp(-model.decision_function(df))), proba[:, 1], rtol=1e-12)
    with pytest.raises(ValueError, match="Only binary classification is supported"):
        GAMClassifier().fit(df[["age"]], np.arange(len(df)) % 3)
    with pytest.raises(ValueError, match="two classes with positive weight; got 1"):
        GAMClassifier().fit(df[["age"]], labels, sample_weight=(labels == "high").astype(float))


def ordered_frame(n=500, seed=63):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"dose": rng.uniform(size=n), "noise": rng.uniform(size=n)})
    latent = 3.0 * np.sin(3.0 * df.dose.to_numpy()) + rng.logistic(size=n)
    grades = np.array(["a-mild", "b-moderate", "c-severe", "d-fatal"])
    return df, grades[np.digitize(latent, [0.5, 1.8, 2.6])]


def test_ordinal_classifier_is_the_native_ordered_categorical_fit():
    df, grades = ordered_frame()
    model = GAMOrdinalClassifier(s("dose", k=8)).fit(df, grades)
    assert list(model.classes_) == ["a-mild", "b-moderate", "c-severe", "d-fatal"]
    codes = np.searchsorted(model.classes_, grades) + 1.0
    x = df[["dose"]].to_numpy()
    native = pelun.fit("ocat", x, codes, k=8, r=4)
    proba = model.predict_proba(df)
    np.testing.assert_array_equal(proba, pelun.ocat_probabilities(native, x))
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-12)
    np.testing.assert_array_equal(model.predict(df), model.classes_[np.argmax(proba, axis=1)])
    assert model.score(df, grades) > 0.5
    # A higher latent value makes the later categories more likely.
    latent = model.predict_latent(df)
    expected_grade = proba @ np.arange(4)
    assert np.corrcoef(latent, expected_grade)[0, 1] > 0.99
    again = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(again.predict_proba(df), proba)


def test_ordinal_classifier_of_two_classes_is_the_logistic_model():
    df, grades = ordered_frame()
    two = np.where(np.isin(grades, ["a-mild", "b-moderate"]), "low", "high")
    model = GAMOrdinalClassifier(s("dose")).fit(df, two)
    logistic = GAMClassifier(s("dose")).fit(df, two)
    np.testing.assert_allclose(model.predict_proba(df), logistic.predict_proba(df), rtol=1e-12)


@pytest.mark.parametrize("build, message", [
    (lambda df, g: GAMOrdinalClassifier().fit(df, g), "X has 2 columns, but the 'ocat' family fits one smooth"),
    (lambda df, g: GAMOrdinalClassifier(s("dose") + s("noise")).fit(df, g), "fits one smooth term"),
    (lambda df, g: GAMOrdinalClassifier(s("dose")).fit(df, np.full(len(g), "a")), "at least two ordered classes"),
    (lambda df, g: GAMOrdinalClassifier(s("dose")).fit(df, g, sample_weight=np.zeros(len(g))), "all zero"),
])
def test_ordinal_classifier_refusals(build, message):
    df, grades = ordered_frame(n=200)
    with pytest.raises(ValueError, match=message):
        build(df, grades)


def test_offsets_reach_the_fit_and_every_prediction():
    rng = np.random.default_rng(64)
    n = 400
    x = rng.uniform(size=(n, 1))
    exposure = rng.uniform(0.5, 20.0, n)
    offset = np.log(exposure)
    y = rng.poisson(exposure * np.exp(np.sin(4 * x[:, 0]))).astype(float)
    model = GAMRegressor(s(0, k=8), family="poisson").fit(x, y, offset=offset)
    native = pelun.fit_additive("poisson", x, y, [(0, "cr", 8)], offset=offset)
    np.testing.assert_array_equal(model.fit_.beta, native.beta)
    np.testing.assert_allclose(model.predict(x, offset=offset), exposure * model.predict(x), rtol=1e-12)
    np.testing.assert_allclose(model.predict_interval(x, offset=offset),
                               exposure[:, None] * model.predict_interval(x), rtol=1e-12)
    with pytest.raises(ValueError, match="offset must be 1-D of length 400"):
        model.predict(x, offset=offset[:3])
    binary = (y > np.median(y)).astype(int)
    classifier = GAMClassifier(s(0)).fit(x, binary, offset=0.1 * offset)
    np.testing.assert_allclose(classifier.decision_function(x, offset=0.1 * offset),
                               classifier.decision_function(x) + 0.1 * offset, rtol=1e-12, atol=1e-12)
    df, grades = ordered_frame(n=300)
    shift = np.full(300, 0.7)
    ordinal = GAMOrdinalClassifier(s("dose")).fit(df, grades, offset=shift)
    np.testing.assert_allclose(ordinal.predict_latent(df, offset=shift), ordinal.predict_latent(df) + 0.7,
                               rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(ordinal.predict_proba(df, offset=shift),
                                  pelun.ocat_probabilities(ordinal.fit_, df[["dose"]].to_numpy(), offset=shift))


def test_estimators_work_in_pipelines_cross_validation_and_grid_searches():
    sklearn = pytest.importorskip("sklearn")
    from sklearn.model_selection import GridSearchCV, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    df, y = frame(n=300)
    x = df[["age", "lon", "lat"]].to_numpy()
    scores = cross_val_score(GAMRegressor(k=6), x, y, cv=3)
    assert scores.shape == (3,) and np.all(scores > 0.3)
    search = GridSearchCV(GAMRegressor(), {"k": [4, 8]}, cv=3).fit(x, y)
    assert search.best_params_["k"] in (4, 8)
    pipeline = make_pipeline(StandardScaler(), GAMRegressor(k=6)).fit(x, y)
    assert pipeline.score(x, y) > 0.5
    clone = sklearn.base.clone(GAMRegressor(s("age"), family="poisson", k=7))
    assert clone.get_params() == {"family": "poisson", "family_params": None, "k": 7, "terms": s("age")}


def test_fitted_estimators_pickle():
    df, y = frame(n=200)
    model = GAMRegressor(s("age") + l("lat") + f("site")).fit(df, y)
    again = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(again.predict(df), model.predict(df))
    assert str(again.summary()) == str(model.summary())


def test_an_unfitted_estimator_refuses_to_predict():
    with pytest.raises(Exception, match="is not fitted yet"):
        GAMRegressor().predict(np.zeros((2, 1)))


def test_estimators_fit_and_predict_without_scikit_learn():
    code = textwrap.dedent("""
        import sys
        sys.modules["sklearn"] = None  # as if it were not installed
        import numpy as np, pelun
        rng = np.random.default_rng(1)
        x = rng.uniform(size=(200, 1)); y = np.sin(4 * x[:, 0]) + rng.normal(0, 0.2, 200)
        model = pelun.GAMRegressor(k=6).fit(x, y)
        assert model.get_params() == {"family": "gaussian", "family_params": None, "k": 6, "terms": None}
        assert model.set_params(k=8) is model and model.k == 8
        print(round(model.score(x, y), 3), type(model).__mro__[-2].__module__)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    score, base_module = out.stdout.split()
    assert float(score) > 0.7 and base_module == "pelun._estimators"


# Checks of scikit-learn's suite that the estimators are expected to fail, with the reason.
EXPECTED_FAILED_CHECKS = {
    "check_sample_weight_equivalence_on_dense_data":
        "its data have 27 rows and 30 features: one smooth per feature has 31 unpenalized columns, more than "
        "the rows, so no penalized fit exists and the fit is refused as a singular system",
}


# The ordinal classifier has one smooth term, so it is checked with s(0): the checks' data then reach the model
# through their first column only.
ORDINAL_EXPECTED_FAILED_CHECKS = {
    "check_sample_weight_equivalence_on_dense_data":
        "the knots of a smooth sit at quantiles of the covariate's rows whatever their weights, so repeating a "
        "row moves the knots and the fit differs slightly from the weighted one (about 1e-3 here)",
    "check_classifiers_train":
        "its classes are separated by all the features together, and s(0) reads only the first one, so the "
        "training accuracy stays below the check's 0.83",
}


@pytest.mark.parametrize("estimator, expected", [
    (GAMRegressor(), EXPECTED_FAILED_CHECKS),
    (GAMClassifier(), EXPECTED_FAILED_CHECKS),
    (GAMOrdinalClassifier(s(0)), ORDINAL_EXPECTED_FAILED_CHECKS),
], ids=lambda e: type(e).__name__ if not isinstance(e, dict) else "")
def test_scikit_learn_estimator_checks(estimator, expected):
    pytest.importorskip("sklearn")
    import warnings

    from sklearn.utils.estimator_checks import check_estimator

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = check_estimator(estimator, expected_failed_checks=expected, on_fail=None)
    failed = [(r["check_name"], str(r["exception"])[:200]) for r in results if r["status"] == "failed"]
    assert failed == []
    assert sum(r["status"] == "passed" for r in results) >= 55

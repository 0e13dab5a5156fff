"""Terms written as s(), te(), l() and f(): their grammar, its resolution against named or positional columns, and its
refusals."""

import numpy as np
import pytest

import pelun
from pelun import f, l, resolve_terms, s, te

NAMES = ["age", "year", "lon", "lat", "dose", "site"]


def test_terms_add_up_in_model_order_and_print_as_written():
    terms = s("age") + s("year", k=20) + te("lon", "lat") + l("dose") + f("site")
    assert repr(terms) == ("s('age', k=10) + s('year', k=20) + te('lon', 'lat', k=(5, 5)) + l('dose') + "
                           "f('site')")
    assert len(terms) == 5 and terms[3] == l("dose")
    assert sum([s("age"), l("dose")]) == s("age") + l("dose")
    assert (s("age") + l("dose")) + (te("lon", "lat") + f("site")) == s("age") + l("dose") + te("lon", "lat") + \
        f("site")


@pytest.mark.parametrize("terms, names, expected", [
    (s("age") + s("year", k=20, kind="cr_stable") + te("lon", "lat", k=(4, 6)) + l("dose") + f("site"), NAMES,
     [(0, "cr", 10), (1, "cr_stable", 20), ((2, 3), "te", (4, 6)), (4, "linear"), (5, "factor")]),
    (s(2, kind="re") + l(0), None, [(2, "re"), (0, "linear")]),
    ([s("year"), f(5)], NAMES, [(1, "cr", 10), (5, "factor")]),
    (te("lat", "lon"), NAMES, [((3, 2), "te", (5, 5))]),
], ids=["by-name", "by-position", "list-mixed", "tensor-order-kept"])
def test_terms_resolve_to_the_tuples_of_fit_additive(terms, names, expected):
    assert resolve_terms(terms, names, 6) == expected


@pytest.mark.parametrize("make, message", [
    (lambda: resolve_terms(s("height"), NAMES, 6),
     "s('height', k=10): unknown column 'height'; the data's columns are 'age', 'year', 'lon', 'lat', 'dose', "
     "'site'"),
    (lambda: resolve_terms(s(7), None, 6), "s(7, k=10): column 7 is out of range for data with 6 columns"),
    (lambda: resolve_terms(s("age") + l("dose") + s("age"), NAMES, 6),
     "s('age', k=10): the same term as s('age', k=10)"),
    (lambda: resolve_terms(s("site") + l("age"), NAMES, 6, categorical=[5]),
     "s('site', k=10): column 'site' holds labels, not numbers; use s('site', kind='re') or f('site')"),
    (lambda: resolve_terms(te("lon", "site"), NAMES, 6, categorical=[5]),
     "te('lon', 'site', k=(5, 5)): column 'site' holds labels, not numbers; use s('site', kind='re') or f('site')"),
    (lambda: resolve_terms(l("site"), NAMES, 6, categorical=[5]),
     "l('site'): column 'site' holds labels, not numbers; use s('site', kind='re') or f('site')"),
    (lambda: resolve_terms([], NAMES, 6), "terms: at least one term is needed"),
    (lambda: s("age", kind="tp"), "s('age'): kind must be one of 'cr', 'cr_stable', 're'; got 'tp'"),
    (lambda: s("age", k=2), "s('age'): k must be an integer of at least 3; got 2"),
    (lambda: s("age", k=7.5), "s('age'): k must be an integer of at least 3; got 7.5"),
    (lambda: te("lon", "lat", k=5), "te('lon', 'lat'): k must be a pair (k_a, k_b); got 5"),
    (lambda: te("lon", "lon"), "te('lon', 'lon'): a tensor term needs two different columns"),
], ids=["unknown-name", "out-of-range", "duplicate", "labels-in-cr", "labels-in-te", "labels-in-linear", "empty",
        "bad-kind", "small-k", "fractional-k", "tensor-k", "tensor-same-column"])
def test_badly_written_terms_are_value_errors_naming_the_column(make, message):
    with pytest.raises(ValueError) as caught:
        make()
    assert str(caught.value) == message


def test_only_terms_combine():
    with pytest.raises(TypeError, match="a TermList holds terms"):
        pelun.TermList([s("age"), ("age", "cr")])
    with pytest.raises(TypeError):
        s("age") + ("age", "cr")
    with pytest.raises(TypeError, match="terms must be a term"):
        resolve_terms("s(age)", NAMES, 6)


def test_a_fit_from_resolved_terms_is_the_fit_from_tuples():
    rng = np.random.default_rng(51)
    x = np.column_stack([rng.uniform(size=300), rng.normal(size=300), rng.integers(0, 3, 300).astype(float)])
    y = rng.poisson(np.exp(np.sin(3 * x[:, 0]) + 0.2 * x[:, 1] + 0.3 * x[:, 2])).astype(float)
    named = pelun.fit_additive("poisson", x, y, resolve_terms(s("u", k=8) + l("z") + f("g"), ["u", "z", "g"], 3))
    plain = pelun.fit_additive("poisson", x, y, [(0, "cr", 8), (1, "linear"), (2, "factor")])
    np.testing.assert_array_equal(named.beta, plain.beta)

"""Inputs a fit refuses before it starts, with a message that says what is wrong: responses that are not
finite, prior weights that are negative, not finite or all zero, and designs too large for this machine."""

import re

import numpy as np
import pytest

import pelun

FAMILIES = ["gaussian", "poisson", "quasipoisson", "bernoulli", "quasibinomial", "gamma", "inverse_gaussian"]


def call(entry, family, x, y, weights=None):
    """One fit through `fit` (a cr smooth of column 0) or `fit_additive` (two cr terms)."""
    if entry == "fit":
        return pelun.fit(family, x, y, weights=weights)
    return pelun.fit_additive(family, x, y, [(0, "cr"), (1, "cr", 5)], weights=weights)


# y[5] replaced by the value: the family's domain check keeps its message where its domain excludes the
# value; every other non-finite response is refused by the finiteness check.
FINITE = "y must be finite (got y[5] = {})"
NON_FINITE_Y = [
    ("gaussian", np.nan, FINITE.format("NaN")),
    ("gaussian", np.inf, FINITE.format("inf")),
    ("gaussian", -np.inf, FINITE.format("-inf")),
    ("poisson", np.nan, FINITE.format("NaN")),
    ("poisson", np.inf, FINITE.format("inf")),
    ("poisson", -np.inf, "Poisson requires y \u2265 0; got y=-inf at row 5"),
    ("quasipoisson", np.nan, FINITE.format("NaN")),
    ("quasipoisson", np.inf, FINITE.format("inf")),
    ("quasipoisson", -np.inf, "QuasiPoisson requires y \u2265 0; got y=-inf at row 5"),
    ("bernoulli", np.nan, "Bernoulli requires y in [0, 1]; got y=NaN at row 5"),
    ("bernoulli", np.inf, "Bernoulli requires y in [0, 1]; got y=inf at row 5"),
    ("bernoulli", -np.inf, "Bernoulli requires y in [0, 1]; got y=-inf at row 5"),
    ("quasibinomial", np.nan, "QuasiBinomial requires y in [0, 1]; got y=NaN at row 5"),
    ("quasibinomial", np.inf, "QuasiBinomial requires y in [0, 1]; got y=inf at row 5"),
    ("quasibinomial", -np.inf, "QuasiBinomial requires y in [0, 1]; got y=-inf at row 5"),
    ("gamma", np.nan, FINITE.format("NaN")),
    ("gamma", np.inf, FINITE.format("inf")),
    ("gamma", -np.inf, "Gamma requires y > 0; got y=-inf at row 5"),
    ("inverse_gaussian", np.nan, FINITE.format("NaN")),
    ("inverse_gaussian", np.inf, FINITE.format("inf")),
    ("inverse_gaussian", -np.inf, "InverseGaussian requires y > 0; got y=-inf at row 5"),
]


@pytest.mark.parametrize("entry", ["fit", "fit_additive"])
@pytest.mark.parametrize("family, value, message", NON_FINITE_Y,
                         ids=[f"{f}-{v}" for f, v, _ in NON_FINITE_Y])
def test_non_finite_response_is_refused(xy, entry, family, value, message):
    x, y = xy
    y = y.copy()
    y[5] = value
    with pytest.raises(ValueError) as info:
        call(entry, family, x, y)
    assert str(info.value) == message


def test_the_first_non_finite_response_is_reported(xy):
    x, y = xy
    y = y.copy()
    y[[17, 9, 22]] = [np.nan, np.inf, -np.inf]
    with pytest.raises(ValueError) as info:
        pelun.fit("gamma", x, y)
    assert str(info.value) == "Gamma requires y > 0; got y=-inf at row 22"
    y[22] = 0.5
    with pytest.raises(ValueError) as info:
        pelun.fit("gamma", x, y)
    assert str(info.value) == "y must be finite (got y[9] = inf)"


# Weights of ones with the listed entries replaced (None: all zero).
BAD_WEIGHTS = [
    ("negative", {2: -1.0}, "weights must be finite and non-negative (got weights[2] = -1)"),
    ("nan", {7: np.nan}, "weights must be finite and non-negative (got weights[7] = NaN)"),
    ("inf", {0: np.inf}, "weights must be finite and non-negative (got weights[0] = inf)"),
    ("minus_inf", {29: -np.inf}, "weights must be finite and non-negative (got weights[29] = -inf)"),
    ("first_of_several", {20: np.nan, 11: -0.5}, "weights must be finite and non-negative (got weights[11] = -0.5)"),
    ("all_zero", None, "weights must not all be zero (got 30 zero weights)"),
]


@pytest.mark.parametrize("entry", ["fit", "fit_additive"])
@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("edits, message", [case[1:] for case in BAD_WEIGHTS], ids=[case[0] for case in BAD_WEIGHTS])
def test_bad_weights_are_refused(xy, entry, family, edits, message):
    x, y = xy
    weights = np.zeros(len(y)) if edits is None else np.ones(len(y))
    for row, value in (edits or {}).items():
        weights[row] = value
    with pytest.raises(ValueError) as info:
        call(entry, family, x, y, weights)
    assert str(info.value) == message


def test_the_response_is_checked_before_the_weights(xy):
    x, y = xy
    y = y.copy()
    y[3] = np.nan
    with pytest.raises(ValueError) as info:
        pelun.fit("poisson", x, y, weights=np.full(len(y), -1.0))
    assert str(info.value) == "y must be finite (got y[3] = NaN)"


def test_rows_of_zero_weight_do_not_enter_a_gaussian_fit():
    """Zero weights are allowed, and the responses of their rows change nothing."""
    rng = np.random.default_rng(4)
    x = rng.uniform(size=(200, 1))
    y = np.sin(5 * x[:, 0]) + rng.normal(scale=0.3, size=200)
    weights = np.ones(200)
    weights[::4] = 0.0
    other = y.copy()
    other[::4] = 1000.0
    a = pelun.fit("gaussian", x, y, weights=weights)
    b = pelun.fit("gaussian", x, other, weights=weights)
    assert a.converged and b.converged
    np.testing.assert_array_equal(a.beta, b.beta)
    assert a.edf_total == b.edf_total


def too_large(prefix):
    """The size guard's message for a design of `prefix`, whatever this machine's memory."""
    return "^" + re.escape(prefix) + " for its model matrix, penalties and fit at \\d+ rows; this machine has "


SMALL = np.random.default_rng(5).uniform(size=(30, 3))
DISTINCT = np.arange(100_000, dtype=float)[:, None]

# name: (call, the message up to "for its model matrix")
OVERSIZED = {
    "cr_k_two_to_forty": (lambda: pelun.fit("gaussian", SMALL, SMALL[:, 1], k=2**40),
                          "cr term (column 0) with k = 1099511627776 needs more than 16 EiB"),
    "cr_k_million": (lambda: pelun.fit("poisson", SMALL, SMALL[:, 1], k=10**6),
                     "cr term (column 0) with k = 1000000 needs about 80 TiB"),
    "cr_stable_k_million": (lambda: pelun.fit("gamma", SMALL, SMALL[:, 1], k=10**6, design="cr_stable"),
                            "cr_stable term (column 0) with k = 1000000 needs about 80 TiB"),
    "re_hundred_thousand_levels": (lambda: pelun.fit("gaussian", DISTINCT, DISTINCT[:, 0], design="re"),
                                   "re term (column 0) with 100000 levels needs about 968.6 GiB"),
    "additive_te_1000_by_1000": (
        lambda: pelun.fit_additive("gaussian", SMALL, SMALL[:, 2], [(2, "cr"), ((0, 1), "te", (1000, 1000))]),
        "te term 1 (columns 0, 1) with margins (1000, 1000) needs about 87.3 TiB"),
    "additive_cr_huge_k": (lambda: pelun.fit_additive("gaussian", SMALL, SMALL[:, 2], [(0, "cr", 10**7)]),
                           "cr term 0 (column 0) with k = 10000000 needs about 7.8 PiB"),
    "additive_re_hundred_thousand_levels": (
        lambda: pelun.fit_additive("poisson", DISTINCT, np.ones(100_000), [(0, "re")]),
        "re term 0 (column 0) with 100000 levels needs about 968.6 GiB"),
}


@pytest.mark.parametrize("name", sorted(OVERSIZED))
def test_a_design_too_large_for_memory_is_refused_before_it_is_built(name):
    attempt, prefix = OVERSIZED[name]
    with pytest.raises(ValueError, match=too_large(prefix)):
        attempt()

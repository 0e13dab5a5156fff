"""A fit whose record did not converge says so with a ConvergenceWarning."""

import sys
import warnings

import numpy as np
import pytest

import pelun

# Rare quasi-Poisson counts: the search's gradient leaves out how the working
# weights move with the smoothing parameter, and here that gap stalls the line
# search with a gradient about five times the stall tolerance.
STALL_X = np.array([85, 6, 25, 65, 57, 56, 54, 37, 98, 64, 3, 47, 35, 20, 56, 36, 52, 8, 12, 87,
                    14, 17, 41, 22, 89, 61, 63, 40, 77, 37, 12, 92, 67, 30, 2, 14, 39, 25, 28, 25],
                   dtype=float)[:, None] / 100
STALL_Y = np.zeros(40)
STALL_Y[[4, 5, 6, 10, 11, 15, 20, 21, 23, 27, 29]] = 1.0

# Complete separation: the final inner fit runs off towards infinite coefficients.
SEPARATED_X = np.linspace(0.0, 1.0, 100)[:, None]
SEPARATED_Y = (SEPARATED_X[:, 0] > 0.5).astype(float)

SEARCH = "the outer smoothing-parameter search did not converge"
FINAL = "the final inner fit did not converge"

NOT_CONVERGING = [
    pytest.param(lambda: pelun.fit("quasipoisson", STALL_X, STALL_Y, k=6), "fit", SEARCH, FINAL, id="search"),
    pytest.param(lambda: pelun.fit("bernoulli", SEPARATED_X, SEPARATED_Y), "fit", FINAL, SEARCH, id="final-fit"),
    pytest.param(lambda: pelun.fit_additive("bernoulli", SEPARATED_X, SEPARATED_Y, [(0, "cr")]),
                 "fit_additive", FINAL, SEARCH, id="additive-final-fit"),
]


def test_convergence_warning_is_a_runtime_warning_of_the_package():
    assert issubclass(pelun.ConvergenceWarning, RuntimeWarning)
    assert pelun.ConvergenceWarning.__module__ == "pelun._warnings"


@pytest.mark.parametrize("run, function, named, not_named", NOT_CONVERGING)
def test_non_converged_record_warns_once_naming_what_failed(run, function, named, not_named):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = run()
    assert not fit.converged
    assert [w.category for w in caught] == [pelun.ConvergenceWarning]
    message = str(caught[0].message)
    assert message.startswith(function + ": " + named)
    assert not_named not in message
    assert message.endswith("; the returned record has converged=False")
    if named == SEARCH:
        assert f"({fit.n_iters} iterations, last gradient max-norm = " in message
    # attributed to the caller's line, not to pelun
    assert caught[0].filename == __file__


@pytest.mark.parametrize("run, function, named, not_named", NOT_CONVERGING)
def test_error_filter_turns_the_warning_into_an_exception(run, function, named, not_named):
    with warnings.catch_warnings():
        warnings.simplefilter("error", pelun.ConvergenceWarning)
        with pytest.raises(pelun.ConvergenceWarning, match=f"^{function}: {named}"):
            run()


def test_converging_fits_do_not_warn():
    rng = np.random.default_rng(3)
    x = rng.uniform(size=(300, 2))
    y = rng.poisson(np.exp(1 + np.sin(2 * np.pi * x[:, 0]) + 0.5 * x[:, 1])).astype(float)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fits = [pelun.fit("poisson", x, y), pelun.fit_additive("poisson", x, y, [(0, "cr"), (1, "cr")])]
    assert all(fit.converged for fit in fits)


def test_runtime_warning_stands_in_when_the_warning_module_is_missing(monkeypatch):
    monkeypatch.setitem(sys.modules, "pelun._warnings", None)  # importing it now fails
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = pelun.fit("bernoulli", SEPARATED_X, SEPARATED_Y)
    assert not fit.converged
    assert [w.category for w in caught] == [RuntimeWarning]
    assert str(caught[0].message).startswith("fit: " + FINAL)

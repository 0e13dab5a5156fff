"""A fit whose record did not converge says so with a ConvergenceWarning."""

import sys
import warnings

import numpy as np
import pytest

import pelun

# Fifteen binary responses that a wiggly curve all but separates: the search
# drives λ towards 0, where the criterion flattens into a slope the line search
# cannot follow, and it stalls with a gradient far above the stall tolerance.
STALL_X = np.array([0.63, 0.12, 0.35, 0.24, 0.08, 0.48, 0.89, 0.44, 0.62, 0.53, 0.55, 0.41, 0.12, 1.0, 0.19])[:, None]
STALL_Y = np.array([0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0], dtype=float)

# Complete separation: the final inner fit runs off towards infinite coefficients.
SEPARATED_X = np.linspace(0.0, 1.0, 100)[:, None]
SEPARATED_Y = (SEPARATED_X[:, 0] > 0.5).astype(float)

SEARCH = "the outer smoothing-parameter search did not converge"
FINAL = "the final inner fit did not converge"

NOT_CONVERGING = [
    pytest.param(lambda: pelun.fit("bernoulli", STALL_X, STALL_Y, k=6), "fit", SEARCH, FINAL, id="search"),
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

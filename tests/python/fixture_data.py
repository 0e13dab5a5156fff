"""Deterministic data and comparison helpers for the committed numerical fixtures.

The data come from NumPy's legacy ``RandomState``, whose streams are frozen across NumPy releases, so a
fixture regenerated years from now still describes the same inputs.
"""

import json
from pathlib import Path

import numpy as np

FIXTURES = Path(__file__).parent / "fixtures"


def blas_kernel():
    """The OpenBLAS build and kernel in use: results are bit-for-bit only under the same kernel."""
    import scipy_openblas32

    return scipy_openblas32.get_openblas_config()


def simulate(family, design, n=240, seed=7, columns=1):
    """Covariates (n × columns) and a response of the family, from a frozen random stream."""
    rng = np.random.RandomState(seed)
    if design == "re":
        x = rng.randint(0, 9, size=(n, columns)) / 8.0
    else:
        x = rng.uniform(size=(n, columns))
    f = np.sin(2.0 * np.pi * x[:, 0])
    if columns > 1:
        f = f + 0.5 * np.cos(np.pi * x[:, 1])
    if columns > 2:
        f = f + 2.0 * np.sin(2.0 * np.pi * x[:, 1]) * x[:, 2]
    if family == "gaussian":
        y = f + rng.normal(scale=0.3, size=n)
    elif family in ("poisson", "quasipoisson"):
        y = rng.poisson(np.exp(1.0 + f)).astype(float)
    elif family in ("bernoulli", "binomial", "quasibinomial"):
        y = (rng.uniform(size=n) < 1.0 / (1.0 + np.exp(-2.0 * f))).astype(float)
    elif family == "gamma":
        y = rng.gamma(4.0, np.exp(f) / 4.0)
    else:  # inverse_gaussian
        y = rng.wald(np.exp(0.5 * f), 8.0)
    weights = rng.uniform(0.5, 2.0, size=n)
    return x, y, weights


def to_json(value):
    """Arrays as nested lists of Python floats (repr round-trips every double exactly)."""
    return np.asarray(value, dtype=float).tolist()


def load(name):
    return json.loads((FIXTURES / name).read_text())


def save(name, content):
    FIXTURES.mkdir(exist_ok=True)
    (FIXTURES / name).write_text(json.dumps(content, indent=1, sort_keys=True) + "\n")


def assert_matches(actual, expected, exact, what):
    """Bit for bit under the kernel that wrote the fixture; within rounding of a fit under another kernel."""
    actual = np.asarray(actual, dtype=float)
    expected = np.asarray(expected, dtype=float)
    assert actual.shape == expected.shape, f"{what}: shape {actual.shape} != {expected.shape}"
    if exact:
        same = (actual == expected) | (np.isnan(actual) & np.isnan(expected))
        assert same.all(), (f"{what}: {np.count_nonzero(~same)} values differ, largest by "
                            f"{np.nanmax(np.abs(actual - expected)):.3g}")
    else:
        # Another BLAS kernel rounds products differently; the smoothing search amplifies that a little.
        np.testing.assert_allclose(actual, expected, rtol=1e-6, atol=1e-9, err_msg=what)


def compound_poisson_gamma(rng, mu, p, phi):
    """Tweedie responses with mean mu, power p in (1, 2) and dispersion phi.

    A Poisson number N of gamma summands: N ~ Poisson(mu^(2-p) / (phi (2-p))), and given N > 0 the sum is
    Gamma(shape N (2-p)/(p-1), scale phi (p-1) mu^(p-1)); N = 0 gives an exact zero.
    """
    mu = np.asarray(mu, dtype=float)
    counts = rng.poisson(mu ** (2.0 - p) / (phi * (2.0 - p)))
    y = np.zeros_like(mu)
    some = counts > 0
    y[some] = rng.gamma(counts[some] * (2.0 - p) / (p - 1.0), phi * (p - 1.0) * mu[some] ** (p - 1.0))
    return y

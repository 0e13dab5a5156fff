"""Workloads of the side-by-side benchmark (bench/compare.py): simulated data with known truth.

Every workload draws its data from a fixed seed, knows its true mean function and has a fixed evaluation
grid on which the fitted mean and its 95 % pointwise interval are compared with the truth.
"""

from statistics import NormalDist

import numpy as np


def _logistic(eta):
    return 1.0 / (1.0 + np.exp(-eta))


def additive_truth(x):
    """Sum of the four classic additive test functions (the fourth is zero)."""
    f0 = 2.0 * np.sin(np.pi * x[:, 0])
    f1 = np.exp(2.0 * x[:, 1])
    f2 = 0.2 * x[:, 2] ** 11 * (10.0 * (1.0 - x[:, 2])) ** 6 + 10.0 * (10.0 * x[:, 2]) ** 3 * (1.0 - x[:, 2]) ** 10
    return f0 + f1 + f2


def surface_truth(x):
    return np.sin(3.0 * x[:, 0]) * np.cos(2.0 * x[:, 1]) + x[:, 0] * x[:, 1]


# name: (family, number of covariates, true mean of the response as a function of x, noise simulator)
WORKLOADS = {
    "gaussian": dict(family="gaussian", d=1, kind="single",
                     mean=lambda x: np.sin(2.0 * np.pi * x[:, 0]),
                     draw=lambda rng, mu: mu + rng.normal(scale=0.5, size=mu.shape)),
    "poisson": dict(family="poisson", d=1, kind="single",
                    mean=lambda x: np.exp(1.0 + np.sin(2.0 * np.pi * x[:, 0])),
                    draw=lambda rng, mu: rng.poisson(mu).astype(float)),
    "bernoulli": dict(family="bernoulli", d=1, kind="single",
                      mean=lambda x: _logistic(2.0 * np.sin(2.0 * np.pi * x[:, 0])),
                      draw=lambda rng, mu: (rng.uniform(size=mu.shape) < mu).astype(float)),
    "additive": dict(family="gaussian", d=4, kind="additive",
                     mean=additive_truth,
                     draw=lambda rng, mu: mu + rng.normal(scale=2.0, size=mu.shape)),
    "surface": dict(family="gaussian", d=2, kind="surface",
                    mean=surface_truth,
                    draw=lambda rng, mu: mu + rng.normal(scale=0.2, size=mu.shape)),
}


def _tweedie(rng, mu, p, phi):
    """Compound Poisson-gamma draws with mean mu, power p and dispersion phi: a Poisson number of gamma terms."""
    counts = rng.poisson(mu ** (2.0 - p) / (phi * (2.0 - p)))
    shape = np.maximum(counts, 1) * (2.0 - p) / (p - 1.0)
    return np.where(counts > 0, rng.gamma(shape, phi * (p - 1.0) * mu ** (p - 1.0)), 0.0)


def _t_with_outliers(rng, mu, fraction=0.05, spread=5.0):
    """f + 0.5 t_4 noise, with a `fraction` of the points replaced by f + N(0, spread^2) gross errors."""
    y = mu + 0.5 * rng.standard_t(4.0, size=mu.shape)
    gross = rng.uniform(size=mu.shape) < fraction
    return np.where(gross, mu + rng.normal(scale=spread, size=mu.shape), y)


# The families with an estimated shape parameter (bench/shape_families.py); `shape` holds the true values
# (none for the contaminated t workload, whose noise is not a t distribution).
WORKLOADS.update({
    "negbin": dict(family="negbin", d=1, kind="single", shape={"theta": 3.0},
                   mean=lambda x: np.exp(1.0 + np.sin(2.0 * np.pi * x[:, 0])),
                   draw=lambda rng, mu: rng.negative_binomial(3.0, 3.0 / (3.0 + mu)).astype(float)),
    "tdist": dict(family="tdist", d=1, kind="single", shape={"nu": 4.0, "sigma2": 0.25},
                  mean=lambda x: np.sin(2.0 * np.pi * x[:, 0]),
                  draw=lambda rng, mu: mu + 0.5 * rng.standard_t(4.0, size=mu.shape)),
    "tdist_outliers": dict(family="tdist", d=1, kind="single", shape={},
                           mean=lambda x: np.sin(2.0 * np.pi * x[:, 0]), draw=_t_with_outliers),
    "tweedie": dict(family="tweedie", d=1, kind="single", shape={"p": 1.5, "phi": 1.2},
                    mean=lambda x: np.exp(0.5 + np.sin(2.0 * np.pi * x[:, 0])),
                    draw=lambda rng, mu: _tweedie(rng, mu, 1.5, 1.2)),
})

# Ordered categories (bench/ordinal.py): the category of eta(x) + standard logistic noise between the cut-points.
OCAT_CUTS = np.array([-1.0, 0.5, 2.0])
WORKLOADS["ocat"] = dict(family="ocat", d=1, kind="single", shape={"cuts": OCAT_CUTS.tolist()},
                         mean=lambda x: 0.5 + np.sin(2.0 * np.pi * x[:, 0]),
                         draw=lambda rng, eta: 1.0 + np.searchsorted(OCAT_CUTS, eta + rng.logistic(size=eta.shape)))

# Smooth quantiles (bench/quantile.py): y = sin 2πx + (0.3 + 0.5x) N(0, 1); `mean` is the median, `sd` the spread.
WORKLOADS["quantile"] = dict(family="quantile", d=1, kind="single",
                             mean=lambda x: np.sin(2.0 * np.pi * x[:, 0]), sd=lambda x: 0.3 + 0.5 * x[:, 0])


def quantile_truth(x, tau):
    """The true tau-quantile of y given x in the quantile workload."""
    w = WORKLOADS["quantile"]
    return w["mean"](x) + w["sd"](x) * NormalDist().inv_cdf(tau)


# Basis dimensions: 20 for the single smooth (pygam's default n_splines), 10 per additive term, 10 x 10 for
# the tensor-product surface (pygam's default per margin).
K_SINGLE = 20
K_ADDITIVE = 10
K_SURFACE = (10, 10)


def simulate(name, n, seed):
    """Covariates x (n x d, uniform on the unit cube) and response y of workload `name`."""
    w = WORKLOADS[name]
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, w["d"]))
    mu = w["mean"](x)
    if "sd" in w:  # Gaussian noise whose spread depends on x
        return x, mu + w["sd"](x) * rng.normal(size=mu.shape)
    return x, w["draw"](rng, mu)


def grid(name):
    """The evaluation grid of workload `name` and the true mean on it."""
    w = WORKLOADS[name]
    if w["d"] == 1:
        g = np.linspace(0.01, 0.99, 200)[:, None]
    elif w["d"] == 2:
        a = np.linspace(0.02, 0.98, 30)
        g = np.array(np.meshgrid(a, a, indexing="ij")).reshape(2, -1).T.copy()
    else:
        a = np.linspace(0.05, 0.95, 7)
        g = np.array(np.meshgrid(*([a] * w["d"]), indexing="ij")).reshape(w["d"], -1).T.copy()
    return g, w["mean"](g)

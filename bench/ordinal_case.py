"""One case of the ordered-category benchmark, run in a fresh process by bench/ordinal.py.

    python bench/ordinal_case.py '{"system": "pelun", "workload": "ocat", "n": 1000, ...}'

The protocol of bench/compare_case.py (warm-up fit, timed repeats, replicates, one JSON line per result), with
the systems of ordered categories and their own measures:

- pelun: `pelun.fit("ocat", ...)`, cut-points estimated with the smoothing parameter;
- orderedmodel: statsmodels' OrderedModel (logit) on an unpenalized cubic B-spline basis without intercept
  (the first threshold takes its place), by BFGS.

Both are scored alike: the gaps between consecutive cut-points, the curve η(x) less its mean over the grid
against the truth's (the location of η is not comparable between the two parameterisations), and the log loss
of the observed category on an independent test sample (options["test_seed"], TEST_N rows).
"""

import numpy as np

import compare_case as cc
import compare_workloads as wl

R = len(wl.OCAT_CUTS) + 1
TEST_N = 10 ** 4


def category_probabilities(eta, cuts):
    """(n, R) probabilities of the categories for latent values eta and the finite cut-points `cuts`."""
    cdf = 1.0 / (1.0 + np.exp(-(np.asarray(cuts)[None, :] - eta[:, None])))
    cdf = np.hstack([np.zeros((len(eta), 1)), cdf, np.ones((len(eta), 1))])
    return np.diff(cdf, axis=1)


def log_loss(probabilities, y):
    """Mean -log p of the observed categories y (1 ... R)."""
    p = probabilities[np.arange(len(y)), y.astype(int) - 1]
    return float(-np.mean(np.log(np.maximum(p, 1e-300))))


def centred(curve):
    return curve - np.mean(curve)


class Scored:
    """The measures of both systems, from their gaps, latent curve and category probabilities."""

    def __init__(self, workload, options):
        self.workload, self.test_seed = workload, options["test_seed"]

    def score(self, fit, g, truth):
        xt, yt = wl.simulate(self.workload, TEST_N, self.test_seed)
        gaps, true_gaps = self.gaps(fit), np.diff(wl.OCAT_CUTS)
        metrics = {"curve_rmse": float(np.sqrt(np.mean((centred(self.curve(fit, g)) - centred(truth)) ** 2))),
                   "log_loss": log_loss(self.probabilities(fit, xt), yt),
                   "truth_log_loss": log_loss(category_probabilities(wl.WORKLOADS[self.workload]["mean"](xt),
                                                                     wl.OCAT_CUTS), yt)}
        for j, (gap, true_gap) in enumerate(zip(gaps, true_gaps), start=1):
            metrics[f"gap{j}"], metrics[f"gap{j}_error"] = float(gap), float(gap - true_gap)
        return metrics, None


class Pelun(Scored, cc.Pelun):
    def __init__(self, workload, options):
        Scored.__init__(self, workload, options)
        cc.Pelun.__init__(self, workload, options)

    def fit(self, x, y):
        return self.pelun.fit("ocat", x, y, r=R, k=wl.K_SINGLE)

    fixed_fit = fit

    def gaps(self, fit):
        return np.exp(np.asarray(fit.shape_params, dtype=float))

    def curve(self, fit, g):
        return fit.predict(g)

    def probabilities(self, fit, x):
        return self.pelun.ocat_probabilities(fit, x)


class OrderedModel(Scored):
    """What a statsmodels user would do: a proportional-odds fit on a regression-spline basis, no penalty."""

    FORMULA = f"bs(x, df={wl.K_SINGLE - 1}, degree=3, lower_bound=0, upper_bound=1) - 1"

    def __init__(self, workload, options):
        super().__init__(workload, options)
        import statsmodels
        from statsmodels.miscmodels.ordinal_model import OrderedModel as Model
        self.Model, self.version = Model, statsmodels.__version__

    def fit(self, x, y):
        return cc.fit_on_basis(self.FORMULA, x,
                               lambda B: self.Model(y, B, distr="logit").fit(method="bfgs", disp=False))

    fixed_fit = fit

    def gaps(self, fit):
        return np.diff(fit.model.transform_threshold_params(fit.params)[1:-1])

    def curve(self, fit, g):
        return fit.model.predict(fit.params, exog=cc.basis_at(fit, g), which="linpred")

    def probabilities(self, fit, x):
        return np.asarray(fit.predict(exog=cc.basis_at(fit, x)))

    def info(self, fit):
        return {"edf": float(fit.model.exog.shape[1] + 1),  # the spline coefficients and the location
                "converged": bool(fit.mle_retvals.get("converged", False))}


SYSTEMS = {"pelun": Pelun, "orderedmodel": OrderedModel}

if __name__ == "__main__":
    cc.main(SYSTEMS)

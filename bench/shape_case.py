"""One case of the shape-family benchmark, run in a fresh process by bench/shape_families.py.

    python bench/shape_case.py '{"system": "pelun", "workload": "negbin", "n": 1000, ...}'

The same protocol as bench/compare_case.py (warm-up fit, timed repeats, then replicates scored on the
workload's grid, one JSON line per result), with the systems of the shape families:

- pelun: the workload's own family, shape parameters estimated with the smoothing parameter;
- pelun-reference: pelun's standard family for the same data (options["family"]: Poisson or Gaussian);
- glmgam: statsmodels' GLMGam with the family at a fixed shape (options["shape"] = "true" for the value the
  data were drawn with, "default" for the family's default), its smoothing chosen as in compare_case.py;
- rlm: statsmodels' RLM (Huber's T norm) on an unpenalized cubic B-spline basis with an intercept.
"""

import math

import numpy as np

import compare_case as cc
import compare_workloads as wl

Z = 1.959963984540054  # the 0.975 quantile of the standard normal, for cc.LEVEL = 0.95


def shape_estimates(family, fit):
    """The estimated shape parameters of a pelun fit, on their natural scales."""
    sp = [float(v) for v in fit.shape_params]
    if family == "negbin":
        return {"theta": math.exp(sp[0])}
    if family == "tdist":
        return {"sigma2": math.exp(sp[0]), "nu": 2.0 + math.exp(sp[1])}
    if family == "tweedie":
        return {"phi": math.exp(sp[0]), "p": 1.0 + 1.0 / (1.0 + math.exp(-sp[1]))}
    return {}


class Pelun(cc.Pelun):
    def __init__(self, workload, options):
        super().__init__(workload, options)
        self.family = options.get("family", self.w["family"])

    def fit(self, x, y):
        return self.pelun.fit(self.family, x, y, k=wl.K_SINGLE)

    fixed_fit = fit

    def info(self, fit):
        return {**super().info(fit), "scale": float(fit.scale), **shape_estimates(self.family, fit)}


class GlmGam(cc.StatsmodelsGam):
    def __init__(self, workload, options):
        import statsmodels.api as sm
        from statsmodels.genmod.families.links import Log
        family, true = wl.WORKLOADS[workload]["family"], options["shape"] == "true"
        shape = wl.WORKLOADS[workload]["shape"]
        if family == "negbin":
            factory = ((lambda: sm.families.NegativeBinomial(alpha=1.0 / shape["theta"])) if true
                       else sm.families.NegativeBinomial)  # default alpha = 1, i.e. theta = 1
        elif family == "tweedie":
            factory = ((lambda: sm.families.Tweedie(var_power=shape["p"], link=Log())) if true
                       else (lambda: sm.families.Tweedie(link=Log())))  # default var_power = 1
        else:
            raise NotImplementedError(f"no GLMGam family for {family}")
        super().__init__(workload, options, family=factory)

    def info(self, fit):
        scale = float(fit.scale)  # the Pearson estimate of the dispersion; 1 for the negative binomial
        return {**super().info(fit), "scale": scale, **({"phi": scale} if self.w["family"] == "tweedie" else {})}


class Rlm:
    """What a user without a robust smoother would do: a robust M-fit on a regression-spline basis."""

    def __init__(self, workload, options):
        import statsmodels
        import statsmodels.api as sm
        self.sm, self.version = sm, statsmodels.__version__

    def fit(self, x, y):
        # with patsy's intercept column: df + 1 coefficients
        return cc.fit_on_basis(f"bs(x, df={wl.K_SINGLE}, degree=3, lower_bound=0, upper_bound=1)", x,
                               lambda B: self.sm.RLM(y, B, M=self.sm.robust.norms.HuberT()).fit())

    fixed_fit = fit

    def predict(self, fit, g):
        G = cc.basis_at(fit, g)
        mu = G @ fit.params
        se = np.sqrt(np.einsum("ij,jk,ik->i", G, fit.cov_params(), G))
        return mu, mu - Z * se, mu + Z * se

    def info(self, fit):
        return {"edf": float(len(fit.params)), "scale": float(fit.scale) ** 2}


SYSTEMS = {"pelun": Pelun, "pelun-reference": Pelun, "glmgam": GlmGam, "rlm": Rlm}

if __name__ == "__main__":
    cc.main(SYSTEMS)

"""One case of the smooth-quantile benchmark, run in a fresh process by bench/quantile.py.

    python bench/quantile_case.py '{"system": "pelun", "workload": "quantile", "n": 1000, "options": {"tau": 0.9, ...}}'

The protocol of bench/compare_case.py (warm-up fit, timed repeats, replicates, one JSON line per result), with
the systems of quantile regression at options["tau"] and their own measures:

- pelun: `pelun.fit("quantile", ..., tau=τ)`; with options["elf"] the procedure of a user who sharpens the
  loss: that fit, then a refit with `elf_lambda` = its `scale` / 10 (the time covers both fits);
- sklearn: scikit-learn's QuantileRegressor (HiGHS) on SplineTransformer features, its L1 penalty α chosen by
  3-fold cross-validation of the pinball loss over ALPHAS (GridSearchCV, refit on all data);
- quantreg: statsmodels' QuantReg on an unpenalized cubic B-spline basis with an intercept.

All are scored alike: the pinball loss and the share of y below the fitted curve on an independent test sample
(options["test_seed"], TEST_N rows), and the RMSE against the true τ-quantile on the workload's grid.
"""

import numpy as np

import compare_case as cc
import compare_workloads as wl

TEST_N = 10 ** 4
ALPHAS = [1e-5, 1e-4, 1e-3, 1e-2, 1e-1]
BASIS = f"bs(x, df={wl.K_SINGLE - 1}, degree=3, lower_bound=0, upper_bound=1)"  # with patsy's intercept column


def pinball(y, q, tau):
    """Mean pinball (check) loss of the quantile predictions q at level tau."""
    r = y - q
    return float(np.mean(np.maximum(tau * r, (tau - 1.0) * r)))


class Scored:
    def __init__(self, workload, options):
        self.workload, self.tau, self.test_seed = workload, options["tau"], options["test_seed"]

    def score(self, fit, g, truth):
        xt, yt = wl.simulate(self.workload, TEST_N, self.test_seed)
        qt = self.predict_quantile(fit, xt)
        return {"pinball": pinball(yt, qt, self.tau),
                "truth_pinball": pinball(yt, wl.quantile_truth(xt, self.tau), self.tau),
                "below": float(np.mean(yt < qt)),
                "rmse": float(np.sqrt(np.mean((self.predict_quantile(fit, g) - wl.quantile_truth(g, self.tau)) ** 2)))
                }, None


class Pelun(Scored, cc.Pelun):
    def __init__(self, workload, options):
        Scored.__init__(self, workload, options)
        cc.Pelun.__init__(self, workload, options)
        self.elf = options.get("elf", False)

    def fit(self, x, y):
        fit = self.pelun.fit("quantile", x, y, tau=self.tau, k=wl.K_SINGLE)
        if self.elf:
            fit = self.pelun.fit("quantile", x, y, tau=self.tau, k=wl.K_SINGLE, elf_lambda=fit.scale / 10)
        return fit

    fixed_fit = fit

    def predict_quantile(self, fit, x):
        return fit.predict(x)

    def info(self, fit):
        return {**super().info(fit), "scale": float(fit.scale)}


class Sklearn(Scored):
    """What a scikit-learn user would do: an L1-penalized linear quantile fit on spline features, α by CV."""

    def __init__(self, workload, options):
        super().__init__(workload, options)
        import sklearn
        from sklearn.linear_model import QuantileRegressor
        from sklearn.metrics import make_scorer, mean_pinball_loss
        from sklearn.model_selection import GridSearchCV, KFold
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import SplineTransformer
        self.version = sklearn.__version__
        # K_SINGLE - 1 spline features (no bias column) and the regressor's intercept: K_SINGLE coefficients.
        pipeline = make_pipeline(SplineTransformer(n_knots=wl.K_SINGLE - 2, degree=3, include_bias=False),
                                 QuantileRegressor(quantile=self.tau, solver="highs"))
        self.search = GridSearchCV(pipeline, {"quantileregressor__alpha": ALPHAS},
                                   scoring=make_scorer(mean_pinball_loss, alpha=self.tau, greater_is_better=False),
                                   cv=KFold(3, shuffle=True, random_state=0))

    def fit(self, x, y):
        from sklearn.base import clone
        return clone(self.search).fit(x, y)

    def fixed_fit(self, x, y):
        return self.search.estimator.fit(x, y)

    def predict_quantile(self, fit, x):
        return fit.predict(x)

    def info(self, fit):
        return {"alpha": float(fit.best_params_["quantileregressor__alpha"]),
                "edf": float(np.sum(np.abs(fit.best_estimator_[-1].coef_) > 1e-10) + 1)}


class QuantReg(Scored):
    """What a statsmodels user would do: linear quantile regression on a regression-spline basis."""

    def __init__(self, workload, options):
        super().__init__(workload, options)
        import statsmodels
        import statsmodels.api as sm
        self.sm, self.version = sm, statsmodels.__version__

    def fit(self, x, y):
        return cc.fit_on_basis(BASIS, x, lambda B: self.sm.QuantReg(y, B).fit(q=self.tau))

    fixed_fit = fit

    def predict_quantile(self, fit, x):
        return cc.basis_at(fit, x) @ fit.params

    def info(self, fit):
        return {"edf": float(len(fit.params))}


SYSTEMS = {"pelun": Pelun, "pelun-elf": Pelun, "sklearn": Sklearn, "quantreg": QuantReg}

if __name__ == "__main__":
    cc.main(SYSTEMS)

"""The summary of a fitted estimator: per-term effective degrees of freedom and Wald tests, and per-fit facts.

The test of a term asks whether its contribution X_j β_j at the data is zero. Its statistic is
T = (X_j β_j)ᵀ (X_j V_j X_jᵀ)⁻ (X_j β_j), with V_j the term's block of the posterior covariance and the
pseudo-inverse truncated to rank r = round(edf_j) (at least 1). T is referred to χ²_r when the family's scale
is known, and T/r to F(r, n − edf_total) when it is estimated.
"""

from __future__ import annotations

import math
from dataclasses import asdict, dataclass

import numpy as np

from ._distributions import chi2_sf, f_sf
from ._pelun_native import family_facts, family_statistics

__all__ = ["Summary", "TermSummary"]

# Rows of the model matrix formed at a time, so the summary of a large fit never holds all of X.
_BLOCK_ROWS = 8192
# Relative size below which an eigenvalue counts as zero in the pseudo-inverses.
_RANK_TOLERANCE = 1e-10


@dataclass(frozen=True)
class TermSummary:
    """One row of a summary: a term, its effective degrees of freedom and the Wald test of its effect."""

    term: str
    edf: float
    ref_df: int
    statistic: float
    p_value: float


@dataclass(frozen=True)
class Summary:
    """What :meth:`GAMRegressor.summary` returns: prints as a table, reads as records or a DataFrame.

    Attributes
    ----------
    terms : list of TermSummary
        One per term, in model order.
    test : str
        "chi2" (statistic T, χ² with ref_df degrees of freedom) or "F" (statistic T / ref_df, F with
        (ref_df, residual_df) degrees of freedom).
    family, link : str
    n : int
    edf_total : float
        Effective degrees of freedom of the whole model, intercept included.
    residual_df : float
        n − edf_total.
    deviance, null_deviance, deviance_explained : float or None
        None for the families with shape parameters, whose deviance depends on them.
    r_squared_adj : float or None
        Adjusted R² of a Gaussian fit: 1 − (deviance / residual_df) / (null deviance / (n − 1)).
    scale : float
    criterion : float
        The REML (Gaussian) or Laplace-approximate REML criterion at the fitted smoothing parameters.
    converged : bool
    n_iters : int
        Outer iterations of the smoothness search.
    """

    terms: list
    test: str
    family: str
    link: str
    n: int
    edf_total: float
    residual_df: float
    deviance: float | None
    null_deviance: float | None
    deviance_explained: float | None
    r_squared_adj: float | None
    scale: float
    criterion: float
    converged: bool
    n_iters: int

    def records(self):
        """The term rows as a list of dicts (term, edf, ref_df, statistic, p_value)."""
        return [asdict(row) for row in self.terms]

    def to_frame(self):
        """The term rows as a pandas DataFrame indexed by term (needs pandas)."""
        import pandas as pd

        return pd.DataFrame.from_records(self.records()).set_index("term")

    def __str__(self):
        criterion = "REML" if self.family == "Gaussian" else "LAML"
        lines = [f"Generalized additive model: {self.family} family, {self.link} link, n = {self.n}"]
        facts = [f"edf total {self.edf_total:.2f}", f"residual df {self.residual_df:.2f}",
                 f"scale {_number(self.scale)}"]
        if self.deviance_explained is not None:
            facts.append(f"deviance explained {100.0 * self.deviance_explained:.1f}%")
        if self.r_squared_adj is not None:
            facts.append(f"adjusted R² {self.r_squared_adj:.3f}")
        lines.append(", ".join(facts))
        status = "converged" if self.converged else "NOT converged"
        lines.append(f"{criterion} criterion {_number(self.criterion)}, {status} after {self.n_iters} outer "
                     f"iterations")
        lines.append("")
        statistic = "chi.sq" if self.test == "chi2" else "F"
        header = ("term", "edf", "ref.df", statistic, "p-value")
        rows = [(row.term, f"{row.edf:.3f}", str(row.ref_df), _number(row.statistic), _p_value(row.p_value))
                for row in self.terms]
        widths = [max(len(cells[i]) for cells in [header, *rows]) for i in range(len(header))]
        for cells in [header, *rows]:
            lines.append("  ".join([cells[0].ljust(widths[0])] +
                                   [cell.rjust(width) for cell, width in zip(cells[1:], widths[1:])]))
        return "\n".join(lines)

    def __repr__(self):
        return str(self)


def _number(value):
    if value is None or not math.isfinite(value):
        return str(value)
    return f"{value:.4g}" if abs(value) < 1e6 else f"{value:.6g}"


def _p_value(p):
    if math.isnan(p):
        return "nan"
    return "< 1e-16" if p < 1e-16 else f"{p:.3g}"


def summarise(fit, family, term_labels, x, y, weights=None, offset=None):
    """The summary of a native fit of `family` with one label per term, from the data it was fitted to.

    ``x`` is the matrix the native fit read (its columns as the fit's own), ``y`` the response, ``weights``
    and ``offset`` those of the fit or None.
    """
    facts = family_facts(family)
    n = fit.n
    beta = np.asarray(fit.beta)
    covariance = np.asarray(fit.vcov())
    p = beta.size
    standard = facts["additive"]

    # XᵀX for the tests and the linear predictor, then XᵀWX for the edf of each term at the working weights
    # there, a block of rows at a time.
    gram = np.zeros((p, p))
    eta = np.empty(x.shape[0])
    for rows, block in _model_matrix_blocks(fit, x):
        gram += block.T @ block
        eta[rows] = block @ beta
    if offset is not None:
        eta += offset
    deviance = null_deviance = weighted_gram = None
    if standard:
        deviance, null_deviance, working_weights = family_statistics(family, y, eta, weights=weights,
                                                                     offset=offset)
        weighted_gram = np.zeros((p, p))
        for rows, block in _model_matrix_blocks(fit, x):
            weighted_gram += block.T @ (block * working_weights[rows, None])

    ranges = fit.term_col_ranges()
    if standard:
        # vcov = scale · H⁻¹ for these families (H⁻¹ itself when the scale is undefined), so the diagonal
        # of F = H⁻¹XᵀWX gives each coefficient's effective degrees of freedom.
        scale = fit.scale if math.isfinite(fit.scale) else 1.0
        influence = (covariance / scale) @ weighted_gram
        term_edf = [float(np.trace(influence[a:b, a:b])) for a, b in ranges]
    else:
        # Fitted with one smooth: the record's edf of its one penalty is the term's.
        term_edf = [float(np.sum(fit.edf_per_term))]

    known_scale = facts["scale"] == "fixed" or fit.scale == 1.0
    residual_df = n - fit.edf_total
    rows = []
    for label, (a, b), edf in zip(term_labels, ranges, term_edf):
        rank = int(min(b - a, max(1, round(edf))))
        statistic = _wald_statistic(gram[a:b, a:b], covariance[a:b, a:b], beta[a:b], rank)
        if known_scale:
            p_value = chi2_sf(statistic, rank)
        else:
            statistic /= rank
            p_value = f_sf(statistic, rank, residual_df)
        rows.append(TermSummary(str(label), edf, rank, float(statistic), float(p_value)))

    explained = None if deviance is None or not null_deviance > 0 else 1.0 - deviance / null_deviance
    r_squared = None
    if facts["name"] == "Gaussian" and null_deviance and residual_df > 0 and n > 1:
        r_squared = 1.0 - (deviance / residual_df) / (null_deviance / (n - 1))
    return Summary(terms=rows, test="chi2" if known_scale else "F", family=facts["name"], link=facts["link"], n=n,
                   edf_total=fit.edf_total, residual_df=residual_df, deviance=deviance, null_deviance=null_deviance,
                   deviance_explained=explained, r_squared_adj=r_squared, scale=fit.scale,
                   criterion=fit.reml_value, converged=fit.converged, n_iters=fit.n_iters)


def _model_matrix_blocks(fit, x):
    """(rows, X[rows]) over x in blocks of rows."""
    for first in range(0, x.shape[0], _BLOCK_ROWS):
        rows = slice(first, min(first + _BLOCK_ROWS, x.shape[0]))
        yield rows, fit.evaluate_lpmatrix(np.ascontiguousarray(x[rows]))


def _wald_statistic(gram, covariance, beta, rank):
    """(Xβ)ᵀ (X V Xᵀ)⁻_rank (Xβ) from XᵀX, V and β of one term.

    With XᵀX = Q D Qᵀ, X = U D^½ Qᵀ for an orthonormal U, so the statistic is uᵀ B⁻_rank u with
    u = D^½ Qᵀ β and B = D^½ Qᵀ V Q D^½; n-sized work is never needed.
    """
    d, q = np.linalg.eigh(gram)
    keep = d > _RANK_TOLERANCE * max(d.max(), 0.0)
    if not np.any(keep):
        return 0.0
    root = np.sqrt(d[keep])[:, None] * q[:, keep].T
    u = root @ beta
    b = root @ covariance @ root.T
    values, vectors = np.linalg.eigh(0.5 * (b + b.T))
    order = np.argsort(values)[::-1][:rank]
    values, vectors = values[order], vectors[:, order]
    positive = values > _RANK_TOLERANCE * max(values.max(), 0.0)
    projected = vectors[:, positive].T @ u
    return float(np.sum(projected ** 2 / values[positive]))

"""Partial effects of the terms of a fitted estimator: the arrays (:func:`partial_dependence`) and their plots.

A term's partial effect at covariate values is its block of the model matrix times its coefficients, X_j β_j, on
the link scale; its standard error is the square root of the diagonal of X_j V_jj X_jᵀ, V_jj the term's block of
the posterior covariance ``vcov()``. The band is the estimate ± z·se (z = 1.96 for 95 %).
"""

from __future__ import annotations

from dataclasses import dataclass
from statistics import NormalDist

import numpy as np

__all__ = ["PartialDependence", "partial_dependence", "plot_partial", "plot"]

# The rug of a plot shows at most this many values of a covariate.
_RUG_POINTS = 500


@dataclass(frozen=True)
class PartialDependence:
    """One term's partial effect at a grid: ``grid`` (n, 1) or (n, 2) covariate values, ``effect`` X_j β_j,
    ``se`` its standard errors and the band ``lower``, ``upper`` at ``level``, all on the link scale."""

    term: str
    grid: np.ndarray
    effect: np.ndarray
    se: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    level: float


def _term_index(estimator, term) -> int:
    terms = list(estimator.terms_)
    if isinstance(term, (int, np.integer)) and not isinstance(term, bool):
        if 0 <= term < len(terms):
            return int(term)
        raise ValueError(f"term {term} is out of range for a model of {len(terms)} terms")
    for index, candidate in enumerate(terms):
        if candidate == term:
            return index
    # A column name picks the one term of that column alone.
    reading = [index for index, candidate in enumerate(terms) if candidate.columns() == (term,)]
    if len(reading) == 1:
        return reading[0]
    if len(reading) > 1:
        raise ValueError(f"column {term!r} has {len(reading)} terms; pass the term itself or its position")
    raise ValueError(f"term {term!r} is not a term of the model ({estimator.terms_!r})")


def partial_dependence(estimator, term, grid=None, level=0.95, points=100) -> PartialDependence:
    """The partial effect of ``term`` (its position in ``terms_``, the term itself, or the name of the column of a
    one-column term) of a fitted estimator at
    ``grid``: covariate values of the term's column(s), a 1-D array (or (n, 1)) for a one-column term and an
    (n, 2) array for a tensor term. Without a grid, ``points`` values spanning the data (a ``points`` × ``points``
    lattice, at most 50 × 50, for a tensor term; the fitted levels for a factor or random effect)."""
    estimator._check_fitted()
    index = _term_index(estimator, term)
    columns = estimator._term_columns[index]
    if grid is None:
        grid = _default_grid(estimator, columns, points)
    grid = np.asarray(grid, dtype=np.float64)
    if grid.ndim == 1:
        grid = grid[:, None]
    if grid.ndim != 2 or grid.shape[1] != len(columns):
        raise ValueError(f"grid for {estimator.terms_[index]!r} must have {len(columns)} column(s); got shape "
                         f"{grid.shape}")
    if not 0 < level < 1:
        raise ValueError(f"level must be in (0, 1); got {level}")

    x = np.repeat(estimator._reference_row[None, :], len(grid), axis=0)
    x[:, columns] = grid
    if estimator._single_column is not None:
        x = np.ascontiguousarray(x[:, [estimator._single_column]])
    fit = estimator.fit_
    first, last = fit.term_col_ranges()[index]
    block = fit.evaluate_lpmatrix(x)[:, first:last]
    effect = block @ fit.beta[first:last]
    covariance = fit.vcov()[first:last, first:last]
    se = np.sqrt(np.maximum(np.einsum("ij,jk,ik->i", block, covariance, block), 0.0))
    z = NormalDist().inv_cdf((1 + level) / 2)
    return PartialDependence(repr(estimator.terms_[index]), grid, effect, se, effect - z * se, effect + z * se,
                             level)


def _default_grid(estimator, columns, points):
    if len(columns) == 1:
        if columns[0] in estimator._levels:
            return estimator._levels[columns[0]]
        column = np.unique(estimator._rug[columns[0]])
        return column if len(column) <= points else np.linspace(column[0], column[-1], points)
    values = [estimator._rug[c] for c in columns]
    side = min(points, 50)
    a = np.linspace(values[0].min(), values[0].max(), side)
    b = np.linspace(values[1].min(), values[1].max(), side)
    aa, bb = np.meshgrid(a, b, indexing="ij")
    return np.column_stack([aa.ravel(), bb.ravel()])


def plot_partial(estimator, term, ax=None, level=0.95, points=100):
    """Draws one term's partial effect with its band and a rug of the data on ``ax`` (a new figure's axes by
    default) and returns the axes. A tensor term is drawn as a filled contour of its effect. Needs matplotlib."""
    import matplotlib.pyplot as plt

    pd = partial_dependence(estimator, term, level=level, points=points)
    if ax is None:
        _, ax = plt.subplots()
    index = _term_index(estimator, term)
    names = [_column_label(estimator, c) for c in estimator._term_columns[index]]
    if pd.grid.shape[1] == 2:
        side = int(round(np.sqrt(len(pd.grid))))
        shape = (side, side)
        contour = ax.contourf(pd.grid[:, 0].reshape(shape), pd.grid[:, 1].reshape(shape), pd.effect.reshape(shape),
                              levels=20)
        ax.figure.colorbar(contour, ax=ax)
        ax.set_xlabel(names[0])
        ax.set_ylabel(names[1])
    elif estimator._term_columns[index][0] in estimator._levels:
        # Levels: one estimate with its interval per level, labelled as in the data.
        x = pd.grid[:, 0]
        ax.errorbar(x, pd.effect, yerr=[pd.effect - pd.lower, pd.upper - pd.effect], fmt="o", capsize=4)
        labels = estimator._columns.categories.get(estimator._term_columns[index][0])
        ax.set_xticks(x)
        if labels is not None:
            ax.set_xticklabels([str(labels[int(code)]) for code in x])
        ax.set_xlabel(names[0])
        ax.set_ylabel("partial effect (link scale)")
    else:
        x = pd.grid[:, 0]
        ax.fill_between(x, pd.lower, pd.upper, alpha=0.25, linewidth=0, label=f"{round(100 * level)} % band")
        ax.plot(x, pd.effect, label="partial effect")
        rug = estimator._rug[estimator._term_columns[index][0]]
        ax.plot(rug, np.full(len(rug), np.min(pd.lower)), "|", color="0.3", markersize=8, alpha=0.5)
        ax.set_xlabel(names[0])
        ax.set_ylabel("partial effect (link scale)")
    ax.set_title(pd.term)
    return ax


def plot(estimator, level=0.95, points=100):
    """Every term's partial effect in one figure, one panel per term; returns the figure. Needs matplotlib."""
    import matplotlib.pyplot as plt

    count = len(estimator.terms_)
    columns = min(count, 3)
    rows = -(-count // columns)
    figure, axes = plt.subplots(rows, columns, figsize=(4.5 * columns, 3.5 * rows), squeeze=False)
    for index in range(count):
        plot_partial(estimator, index, ax=axes.flat[index], level=level, points=points)
    for extra in axes.flat[count:]:
        extra.set_visible(False)
    figure.tight_layout()
    return figure


def _column_label(estimator, column):
    names = estimator._columns.names
    return str(names[column]) if names is not None else f"x[:, {column}]"


def rug_values(column):
    """At most _RUG_POINTS values spread over the sorted column."""
    ordered = np.sort(column)
    if len(ordered) <= _RUG_POINTS:
        return ordered
    return ordered[np.linspace(0, len(ordered) - 1, _RUG_POINTS).astype(int)]

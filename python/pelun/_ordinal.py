"""Category probabilities of ordered categorical fits."""

import numpy as np

# Probabilities below the smallest normal double are raised to it, as in the
# fit's deviance, so that far-tail rows keep finite logarithms.
_PROBABILITY_FLOOR = 2.2250738585072014e-308


def ocat_cut_points(fit):
    """The R + 1 cut-points (-inf, -1, ..., +inf) of an ``"ocat"`` fit.

    The first finite cut-point is fixed at -1; each further one adds
    ``exp`` of the next entry of ``fit.shape_params`` (the fitted log-gaps).
    """
    gaps = np.asarray(fit.shape_params, dtype=float)
    if gaps.ndim != 1 or gaps.size == 0 or not np.all(np.isfinite(gaps)):
        raise ValueError(
            "ocat_cut_points needs a fit of the 'ocat' family (one finite log-gap per category above the "
            f"second in shape_params); got shape_params={gaps.tolist()}"
        )
    finite = -1.0 + np.concatenate([[0.0], np.cumsum(np.exp(gaps))])
    return np.concatenate([[-np.inf], finite, [np.inf]])


def _logistic_difference(lower, upper):
    """F(upper) - F(lower) for the logistic F, lower < upper, without cancellation."""
    with np.errstate(over="ignore", invalid="ignore"):
        a = np.exp(-np.abs(lower))
        b = np.exp(-np.abs(upper))
        both_negative = b / (b + 1.0) - a / (a + 1.0)
        both_positive = (a - b) / ((a + 1.0) * (b + 1.0))
        straddling = (1.0 - a * b) / ((a + 1.0) * (b + 1.0))
        p = np.where(upper < 0.0, both_negative, np.where(lower > 0.0, both_positive, straddling))
        p = np.where(np.isneginf(lower), 1.0 / (np.exp(-upper) + 1.0), p)
        p = np.where(np.isposinf(upper), 1.0 / (np.exp(lower) + 1.0), p)
    return p


def ocat_probabilities(fit, x, offset=None):
    """Category probabilities of an ``"ocat"`` fit at new covariates.

    Row i holds P(y = r | x_i) for r = 1 ... R, where the latent value
    eta(x_i) + logistic noise falls between cut-points r - 1 and r
    (see :func:`ocat_cut_points`). Each row sums to 1; probabilities in the far
    tails are floored at the smallest normal double, as in the fit.

    Parameters
    ----------
    fit : FittedGam
        A fit of the ``"ocat"`` family.
    x : numpy.ndarray
        Covariates, float64 with the columns the fit was made with.
    offset : numpy.ndarray or None
        A known term added to eta at each row, as in the fit.

    Returns
    -------
    numpy.ndarray of shape (n, R)
    """
    cuts = ocat_cut_points(fit)
    eta = fit.predict(x) if offset is None else fit.predict(x, offset=offset)
    eta = np.asarray(eta, dtype=float)[:, None]
    # The open ends stay open whatever eta is, an infinite one included.
    with np.errstate(invalid="ignore"):
        lower = np.where(np.isneginf(cuts[:-1])[None, :], -np.inf, cuts[:-1][None, :] - eta)
        upper = np.where(np.isposinf(cuts[1:])[None, :], np.inf, cuts[1:][None, :] - eta)
    probabilities = _logistic_difference(lower, upper)
    return np.maximum(probabilities, _PROBABILITY_FLOOR)

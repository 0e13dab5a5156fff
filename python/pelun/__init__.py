"""pelun: penalized regression-spline GAMs with automatic smoothness selection.

Fit with :func:`fit` (one smooth term) or :func:`fit_additive` (several terms);
both return a :class:`FittedGam`, and issue a :class:`ConvergenceWarning` when
that record did not converge. For fits of the ordered categorical family,
:func:`ocat_probabilities` gives the category probabilities at new x. Terms of
an additive model can be written as ``s("age") + te("lon", "lat") + l("dose")
+ f("site")`` and turned into the tuples of :func:`fit_additive` by
:func:`resolve_terms`; :class:`GAMRegressor` and :class:`GAMClassifier` fit
them in scikit-learn's conventions, from arrays or pandas DataFrames.
"""

from ._pelun_native import FittedGam, fit, fit_additive
from ._estimators import GAMClassifier, GAMRegressor
from ._ordinal import ocat_cut_points, ocat_probabilities
from ._terms import Term, TermList, f, l, resolve_terms, s, te
from ._warnings import ConvergenceWarning

__version__ = "0.1.0"

__all__ = [
    "FittedGam", "fit", "fit_additive", "ocat_probabilities", "ocat_cut_points", "ConvergenceWarning",
    "Term", "TermList", "s", "te", "l", "f", "resolve_terms", "GAMRegressor", "GAMClassifier", "__version__",
]

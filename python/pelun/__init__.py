"""pelun: penalized regression-spline GAMs with automatic smoothness selection.

Fit with :func:`fit` (one smooth term) or :func:`fit_additive` (several terms);
both return a :class:`FittedGam`, and issue a :class:`ConvergenceWarning` when
that record did not converge. For fits of the ordered categorical family,
:func:`ocat_probabilities` gives the category probabilities at new x. Terms of
an additive model can be written as ``s("age") + te("lon", "lat") + l("dose")
+ f("site")`` and turned into the tuples of :func:`fit_additive` by
:func:`resolve_terms`; :class:`GAMRegressor`, :class:`GAMClassifier` and
:class:`GAMOrdinalClassifier` fit them in scikit-learn's conventions, from
arrays or pandas DataFrames, and their ``summary()`` is a :class:`Summary`
of each term's effective degrees of freedom and test.
"""

from ._pelun_native import FittedGam, fit, fit_additive
from ._estimators import GAMClassifier, GAMOrdinalClassifier, GAMRegressor
from ._ordinal import ocat_cut_points, ocat_probabilities
from ._summary import Summary, TermSummary
from ._terms import Term, TermList, f, l, resolve_terms, s, te
from ._warnings import ConvergenceWarning

__version__ = "0.1.0"

__all__ = [
    "FittedGam", "fit", "fit_additive", "ocat_probabilities", "ocat_cut_points", "ConvergenceWarning",
    "Term", "TermList", "s", "te", "l", "f", "resolve_terms", "GAMRegressor", "GAMClassifier",
    "GAMOrdinalClassifier", "Summary", "TermSummary", "__version__",
]

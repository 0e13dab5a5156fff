"""Estimators in scikit-learn's conventions: :class:`GAMRegressor`, :class:`GAMClassifier` and
:class:`GAMOrdinalClassifier`.

They take a 2-D NumPy array or a pandas DataFrame (columns of labels become integer codes kept with the model),
fit with :func:`pelun.fit_additive` (or :func:`pelun.fit` for the families fitted with one smooth), and return
NumPy arrays. scikit-learn is optional: when it is installed the estimators are its ``BaseEstimator`` with the
regressor or classifier mixin, so they work in pipelines, cross-validation and grid searches; without it they
fit and predict all the same.
"""

from __future__ import annotations

import inspect
from collections.abc import Hashable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from ._pelun_native import fit as _fit_single
from ._pelun_native import fit_additive as _fit_additive
from . import _partial
from ._ordinal import ocat_probabilities
from ._summary import Summary, summarise
from ._terms import Term, TermList, _as_term_list, _Factor, resolve_terms, s

if TYPE_CHECKING:
    from typing_extensions import Self

__all__ = ["GAMRegressor", "GAMClassifier", "GAMOrdinalClassifier"]

try:  # scikit-learn is optional
    from sklearn.base import BaseEstimator as _Base
    from sklearn.base import ClassifierMixin as _ClassifierMixin
    from sklearn.base import RegressorMixin as _RegressorMixin
    from sklearn.utils.multiclass import type_of_target as _type_of_target
    from sklearn.utils.validation import check_array as _check_array
    from sklearn.utils.validation import column_or_1d as _column_or_1d
except ImportError:  # exercised in a subprocess without scikit-learn
    _check_array = _type_of_target = _column_or_1d = None  # type: ignore[assignment]

    class _RegressorMixin:  # type: ignore[no-redef]
        """Stands in for scikit-learn's mixin (score is the estimator's own)."""

    class _ClassifierMixin:  # type: ignore[no-redef]
        """Stands in for scikit-learn's mixin (score is the estimator's own)."""

    class _Base:  # type: ignore[no-redef]
        """get_params / set_params / repr in scikit-learn's manner, for use without it."""

        @classmethod
        def _get_param_names(cls):
            signature = inspect.signature(cls.__init__)
            return sorted(p.name for p in signature.parameters.values() if p.name != "self")

        def get_params(self, deep=True):
            return {name: getattr(self, name) for name in self._get_param_names()}

        def set_params(self, **params):
            valid = self._get_param_names()
            for name, value in params.items():
                if name not in valid:
                    raise ValueError(f"Invalid parameter {name!r} for estimator {type(self).__name__}; valid "
                                     f"parameters are {valid}")
                setattr(self, name, value)
            return self

        def __repr__(self):
            params = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items())
            return f"{type(self).__name__}({params})"


# The families pelun fits with a single smooth only (shape parameters estimated with the smoothness).
_SINGLE_SMOOTH_FAMILIES = {"negbin", "nb", "tdist", "scat", "tweedie", "tw", "ocat", "elf", "quantile"}


class _Columns:
    """How the columns of the training data become the float64 matrix of the native fit."""

    def __init__(self, names, categories):
        self.names = names            # column labels, or None for an unnamed array
        self.categories = categories  # position -> the labels of a column of labels, in code order

    @classmethod
    def learn(cls, X):
        if _is_dataframe(X):
            categories = {}
            for position, name in enumerate(X.columns):
                column = X[name]
                if not _is_numeric(column):
                    labels = column.dropna().unique()
                    try:
                        labels = sorted(labels)
                    except TypeError:  # labels of mixed types keep their order of appearance
                        labels = list(labels)
                    categories[position] = list(labels)
            return cls(list(X.columns), categories)
        return cls(None, {})

    def matrix(self, X, estimator):
        """X as the float64 matrix the native fit reads, checked against the training columns."""
        if _is_dataframe(X):
            if self.names is not None and list(X.columns) != self.names:
                raise ValueError(f"{estimator}: X has columns {list(X.columns)}, but the model was fitted with "
                                 f"{self.names}")
            if self.names is None:
                raise ValueError(f"{estimator}: X is a DataFrame, but the model was fitted on an unnamed array")
            out = np.empty((len(X), len(self.names)), dtype=np.float64)
            for position, name in enumerate(self.names):
                column = X[name]
                if position in self.categories:
                    codes = {label: float(code) for code, label in enumerate(self.categories[position])}
                    # An unseen label (or a missing one) gets a code no level has: a random effect predicts 0
                    # for it, and a factor term refuses it below.
                    out[:, position] = [codes.get(value, -1.0) for value in column.to_numpy()]
                else:
                    out[:, position] = column.to_numpy(dtype=np.float64)
            return out
        if _check_array is not None:
            # scikit-learn's own checks and messages (sparse, complex, 1-D, NaN and inf, no rows or columns).
            return np.ascontiguousarray(_check_array(X, dtype=np.float64, input_name="X"))
        if hasattr(X, "toarray"):
            raise TypeError(f"{estimator}: sparse input is not supported; pass a dense array")
        X = np.asarray(X)
        if X.ndim != 2:
            raise ValueError(f"{estimator}: expected a 2-D array for X; got {X.ndim} dimension(s). Reshape your "
                             f"data with X.reshape(-1, 1) for a single feature")
        if X.dtype.kind not in "biuf":
            raise ValueError(f"{estimator}: X must hold real numbers; got dtype {X.dtype}. Pass a DataFrame to "
                             f"use columns of labels")
        X = np.ascontiguousarray(X, dtype=np.float64)
        if not np.all(np.isfinite(X)):
            raise ValueError(f"{estimator}: Input X contains NaN or infinity")
        return X


def _is_dataframe(X):
    return hasattr(X, "columns") and hasattr(X, "dtypes") and hasattr(X, "iloc")


def _is_numeric(column):
    kind = getattr(column.dtype, "kind", "O")
    return kind in "biuf"


def _default_terms(n_columns, categorical, names, k):
    columns = names if names is not None else list(range(n_columns))
    terms = [s(column, kind="re") if position in categorical else s(column, k=k)
             for position, column in enumerate(columns)]
    return TermList(terms)


def _response(y, X, estimator, numeric=True) -> np.ndarray:
    """y as a 1-D array of the rows of X."""
    if y is None:
        raise ValueError(f"{estimator} requires y to be passed, but the target y is None")
    y = np.asarray(y, dtype=np.float64 if numeric else None)
    if _column_or_1d is not None:
        y = _column_or_1d(y, warn=True)  # a column vector is accepted with scikit-learn's warning
    elif y.ndim == 2 and y.shape[1] == 1:
        y = y[:, 0]
    if y.ndim != 1:
        raise ValueError(f"{estimator}: y must be 1-D; got shape {y.shape}")
    n = X.shape[0] if hasattr(X, "shape") else np.asarray(X).shape[0]
    if len(y) != n:
        raise ValueError(f"{estimator}: X has {n} rows but y has {len(y)}")
    return y


def _as_vector(values, n, what, estimator) -> np.ndarray | None:
    if values is None:
        return None
    values = np.asarray(values, dtype=np.float64)
    if values.ndim != 1 or values.shape[0] != n:
        raise ValueError(f"{estimator}: {what} must be 1-D of length {n}; got shape {values.shape}")
    return np.ascontiguousarray(values)


def _class_labels(y, X, estimator) -> np.ndarray:
    """y as a 1-D array of class labels for the rows of X (scikit-learn's target check when it is installed)."""
    y = _response(y, X, estimator, numeric=False)
    if _type_of_target is not None:
        target = _type_of_target(y, input_name="y", raise_unknown=True)
        if target not in ("binary", "multiclass"):
            raise ValueError(f"{estimator}: Unknown label type: {target}. y must hold class labels")
    return y


def _classes_with_weight(y, sample_weight, estimator) -> np.ndarray:
    """The sorted classes of y that have positive weight (all of them without weights)."""
    weights = _as_vector(sample_weight, len(y), "sample_weight", estimator)
    if weights is None:
        return np.unique(y)
    if not np.any(weights != 0):
        raise ValueError(f"{estimator}: sample weights are all zero")
    return np.unique(y[weights > 0])


class _GAMBase(_Base):
    def _fit_native(self, X, y, sample_weight, offset, family, family_params, one_smooth=False):
        name = type(self).__name__
        columns = _Columns.learn(X)
        x = columns.matrix(X, name)
        if x.shape[0] == 0:
            raise ValueError(f"{name}: X has 0 samples")
        if x.shape[1] == 0:
            raise ValueError(f"{name}: 0 feature(s) (shape={x.shape}) while a minimum of 1 is required")
        if x.shape[0] == 1:
            raise ValueError(f"{name}: n_samples=1; a smooth cannot be fitted to one sample")
        terms = self.terms if self.terms is not None else _default_terms(x.shape[1], columns.categories,
                                                                         columns.names, self.k)
        tuples = resolve_terms(terms, columns.names, x.shape[1], categorical=list(columns.categories))
        weights = _as_vector(sample_weight, x.shape[0], "sample_weight", name)
        offset = _as_vector(offset, x.shape[0], "offset", name)
        params = dict(family_params or {})
        if family in _SINGLE_SMOOTH_FAMILIES or one_smooth:
            if len(tuples) != 1 or tuples[0][1] not in ("cr", "cr_stable", "re"):
                if self.terms is None:
                    raise ValueError(f"{name}: X has {x.shape[1]} columns, but the {family!r} family fits one "
                                     f"smooth term; pass terms=s(column) to choose its column")
                raise ValueError(f"{name}: the {family!r} family fits one smooth term; got {list(tuples)}")
            column, kind = tuples[0][0], tuples[0][1]
            k = tuples[0][2] if len(tuples[0]) > 2 else 10
            x_fit = np.ascontiguousarray(x[:, [column]])
            native = _fit_single(family, x_fit, y, weights=weights, k=k, design=kind, offset=offset, **params)
            single_column = column
        else:
            if params:
                raise ValueError(f"{name}: family_params are for the families fitted with one smooth; the "
                                 f"{family!r} family takes none")
            x_fit = x
            single_column = None
            native = _fit_additive(family, x, y, list(tuples), weights=weights, offset=offset)
        self.fit_ = native
        self.terms_ = _as_term_list(terms)
        self._summary = summarise(native, family, [repr(term) for term in self.terms_], x_fit, y, weights,
                                  offset)
        self.term_tuples_ = list(tuples)
        self.n_features_in_ = x.shape[1]
        if columns.names is not None and all(isinstance(n, str) for n in columns.names):
            self.feature_names_in_ = np.asarray(columns.names, dtype=object)
        self._columns = columns
        self._single_column = single_column
        # Each term's columns; and what the partial-effect plots read: one valid row of covariates to fill the
        # columns a term does not read, the values each term's columns took (a thinned rug), and the levels of
        # the columns of random-effect and factor terms.
        self._term_columns = [list(t[0]) if isinstance(t[0], tuple) else [t[0]] for t in tuples]
        self._reference_row = x[0].copy()
        used = sorted({c for cols in self._term_columns for c in cols})
        self._rug = {c: _partial.rug_values(x[:, c]) for c in used}
        self._levels = {t[0]: np.unique(x[:, t[0]]) for t in tuples if t[1] in ("re", "factor")}
        return self

    def _native_x(self, X):
        self._check_fitted()
        name = type(self).__name__
        x = self._columns.matrix(X, name)
        if x.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {x.shape[1]} features, but {name} is expecting {self.n_features_in_} "
                             f"features as input")
        # A label never seen in fitting cannot be coded by a factor term.
        for term, (column, *_) in zip(self.terms_, self._term_columns):
            if isinstance(term, _Factor) and column in self._columns.categories:
                unseen = np.flatnonzero(x[:, column] < 0)
                if unseen.size:
                    value = X.iloc[unseen[0], column] if _is_dataframe(X) else x[unseen[0], column]
                    raise ValueError(f"{name}: column {self._columns.names[column]!r} holds the label {value!r} "
                                     f"at row {unseen[0]}, which was not seen in fitting")
        if self._single_column is not None:
            return np.ascontiguousarray(x[:, [self._single_column]])
        return x

    def _check_fitted(self):
        if not hasattr(self, "fit_"):
            raise _not_fitted_error(self)

    def _offset(self, offset, x):
        return _as_vector(offset, x.shape[0], "offset", type(self).__name__)

    def _link(self, X, offset=None):
        x = self._native_x(X)
        return self.fit_.predict(x, offset=self._offset(offset, x))

    def predict_interval(self, X: Any, level: float = 0.95, offset: ArrayLike | None = None) -> np.ndarray:
        """The Wald interval of the mean at each row of X on the response scale, as an (n, 2) array of
        [lower, upper]; ``offset`` adds a known term to the linear predictor of each row."""
        x = self._native_x(X)
        _, lower, upper = self.fit_.predict_ci(x, level=level, offset=self._offset(offset, x))
        return np.column_stack([lower, upper])

    def summary(self) -> Summary:
        """The fit's summary: per term its effective degrees of freedom and the Wald test of its effect, and
        the family, link, n, deviance explained, scale, criterion and convergence of the fit. It prints as a
        table; ``.to_frame()`` and ``.records()`` give the rows (see :class:`pelun.Summary`)."""
        self._check_fitted()
        return self._summary

    def partial_dependence(self, term: Term | int | Hashable, grid: ArrayLike | None = None, level: float = 0.95,
                           points: int = 100) -> _partial.PartialDependence:
        """The partial effect X_j β_j of one term at a grid of its covariate values, with its standard errors
        and band, on the link scale (see :func:`pelun._partial.partial_dependence`)."""
        return _partial.partial_dependence(self, term, grid=grid, level=level, points=points)

    def plot_partial(self, term: Term | int | Hashable, ax: Any = None, level: float = 0.95, points: int = 100) -> Any:
        """Draws one term's partial effect with its band and a rug of the data; returns the axes (needs
        matplotlib)."""
        return _partial.plot_partial(self, term, ax=ax, level=level, points=points)

    def plot(self, level: float = 0.95, points: int = 100) -> Any:
        """Every term's partial effect, one panel per term; returns the figure (needs matplotlib)."""
        return _partial.plot(self, level=level, points=points)

    @property
    def lambda_(self) -> np.ndarray:
        """The fitted smoothing parameters, one per penalty (the record's ``lambda``)."""
        self._check_fitted()
        return getattr(self.fit_, "lambda")


def _not_fitted_error(estimator):
    try:
        from sklearn.exceptions import NotFittedError
    except ImportError:  # pragma: no cover
        NotFittedError = AttributeError
    return NotFittedError(f"This {type(estimator).__name__} instance is not fitted yet. Call 'fit' with "
                          f"appropriate arguments before using this estimator.")


class GAMRegressor(_RegressorMixin, _GAMBase):
    """A generalized additive model of a numeric response.

    Parameters
    ----------
    terms : sum of terms (``s("age") + te("lon", "lat") + l("dose") + f("site")``), list of terms, or None
        The model's terms; by default one smooth ``s(column, k=k)`` per numeric column and a random effect per
        column of labels.
    family : str
        Any family name of :func:`pelun.fit` ("gaussian", "poisson", "gamma", "negbin", "quantile", ...). The
        families with shape parameters (and "quantile", "ocat") fit a single smooth term.
    k : int
        Basis size of the default smooth terms.
    family_params : dict or None
        Further arguments of those families (``{"theta": 2.0}``, ``{"tau": 0.9}``), passed to :func:`pelun.fit`.

    Attributes
    ----------
    fit_ : FittedGam
        The native fit; ``fit_.vcov()``, ``fit_.edf_total`` and the rest.
    terms_ : TermList
        The terms fitted (the default ones when ``terms`` was None).
    n_features_in_, feature_names_in_ : the columns seen in fitting (names only for a DataFrame of string
        column names).
    """

    def __init__(self, terms: TermList | Term | Sequence[Term] | None = None, family: str = "gaussian", k: int = 10,
                 family_params: dict[str, Any] | None = None):
        self.terms = terms
        self.family = family
        self.k = k
        self.family_params = family_params

    def fit(self, X: Any, y: ArrayLike, sample_weight: ArrayLike | None = None,
            offset: ArrayLike | None = None) -> Self:
        """Fit to X (array or DataFrame) and y; ``offset`` is a known term added to the linear predictor of
        each row (log exposure of counts, say). Returns self."""
        y = _response(y, X, "GAMRegressor")
        return self._fit_native(X, np.ascontiguousarray(y, dtype=np.float64), sample_weight, offset,
                                self.family, self.family_params)

    def predict(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """The fitted mean at each row of X (response scale), with the rows' ``offset`` if given."""
        x = self._native_x(X)
        return self.fit_.predict_response(x, offset=self._offset(offset, x))

    def score(self, X: Any, y: ArrayLike, sample_weight: ArrayLike | None = None) -> float:
        """The coefficient of determination R² of the predictions."""
        y = np.asarray(y, dtype=np.float64)
        weights = np.ones_like(y) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        residual = np.sum(weights * (y - self.predict(X)) ** 2)
        total = np.sum(weights * (y - np.average(y, weights=weights)) ** 2)
        return 1.0 - residual / total if total > 0 else (1.0 if residual == 0 else 0.0)


class GAMClassifier(_ClassifierMixin, _GAMBase):
    """A generalized additive model of a binary response (Bernoulli family, logit link).

    Parameters
    ----------
    terms, k : as for :class:`GAMRegressor`.

    Attributes
    ----------
    classes_ : the two classes, sorted; the second is the one whose probability the model gives.
    fit_, terms_, n_features_in_, feature_names_in_ : as for :class:`GAMRegressor`.
    """

    def __init__(self, terms: TermList | Term | Sequence[Term] | None = None, k: int = 10):
        self.terms = terms
        self.k = k

    def fit(self, X: Any, y: ArrayLike, sample_weight: ArrayLike | None = None,
            offset: ArrayLike | None = None) -> Self:
        """Fit to X (array or DataFrame) and labels y of two classes, with an optional ``offset`` on the
        log-odds scale; returns self."""
        y = _class_labels(y, X, "GAMClassifier")
        classes = np.unique(y)
        if len(classes) > 2:
            raise ValueError(f"Only binary classification is supported. The type of the target is multiclass "
                             f"({len(classes)} classes)")
        if sample_weight is not None:
            weighted = _classes_with_weight(y, sample_weight, "GAMClassifier")
            if len(weighted) < 2:
                raise ValueError(f"GAMClassifier: y must hold two classes with positive weight; got "
                                 f"{len(weighted)} class(es)")
        if len(classes) != 2:
            raise ValueError(f"GAMClassifier: y must hold two classes; got {len(classes)} class(es)")
        self.classes_ = classes
        binary = (y == classes[1]).astype(np.float64)
        return self._fit_native(X, binary, sample_weight, offset, "bernoulli", None)

    def decision_function(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """The log-odds of the second class at each row of X."""
        return self._link(X, offset)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def predict_proba(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """Probabilities of the two classes, an (n, 2) array in the order of ``classes_``."""
        x = self._native_x(X)
        p = self.fit_.predict_response(x, offset=self._offset(offset, x))
        return np.column_stack([1.0 - p, p])

    def predict(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """The more probable class at each row of X."""
        second = self.predict_proba(X, offset)[:, 1] > 0.5
        return self.classes_[second.astype(int)]

    def score(self, X: Any, y: ArrayLike, sample_weight: ArrayLike | None = None) -> float:
        """The (weighted) accuracy of the predictions."""
        y = np.asarray(y)
        weights = np.ones(len(y)) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        return float(np.average(self.predict(X) == y, weights=weights))


class GAMOrdinalClassifier(_ClassifierMixin, _GAMBase):
    """A generalized additive model of ordered categories (the ordered categorical family).

    The classes, sorted, are taken as ordered: class r is observed when a latent η(x) + logistic noise falls
    between the (r − 1)-th and r-th estimated cut-points. The model has one smooth term.

    Parameters
    ----------
    terms : one term, or None
        The smooth of the latent scale (``s("dose", k=8)``, or ``s("site", kind="re")``); by default a smooth
        of the one column of X.
    k : int
        Basis size of the default smooth.

    Attributes
    ----------
    classes_ : the classes seen in fitting, sorted; their order is the order of the categories.
    fit_, terms_, n_features_in_, feature_names_in_ : as for :class:`GAMRegressor`.
    """

    def __init__(self, terms: TermList | Term | Sequence[Term] | None = None, k: int = 10):
        self.terms = terms
        self.k = k

    def fit(self, X: Any, y: ArrayLike, sample_weight: ArrayLike | None = None,
            offset: ArrayLike | None = None) -> Self:
        """Fit to X (array or DataFrame) and labels y of two or more ordered classes, with an optional
        ``offset`` on the latent scale; returns self. Two classes make the logistic model, which is the
        ordered model of two categories."""
        name = type(self).__name__
        y = _class_labels(y, X, name)
        classes = _classes_with_weight(y, sample_weight, name)
        if len(classes) < 2:
            raise ValueError(f"{name}: y must hold at least two ordered classes with positive weight; got "
                             f"{len(classes)} class(es)")
        self.classes_ = classes
        # A row of weight zero may hold a class no weighted row has; any valid code serves it.
        codes = np.minimum(np.searchsorted(classes, y), len(classes) - 1).astype(np.float64)
        if len(classes) == 2:
            return self._fit_native(X, codes, sample_weight, offset, "bernoulli", None, one_smooth=True)
        return self._fit_native(X, codes + 1.0, sample_weight, offset, "ocat", {"r": len(classes)})

    def predict_latent(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """The latent value η at each row of X (higher: later categories more likely)."""
        return self._link(X, offset)

    def predict_proba(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """Probabilities of the classes, an (n, R) array in the order of ``classes_``."""
        x = self._native_x(X)
        offset = self._offset(offset, x)
        if len(self.classes_) == 2:
            p = self.fit_.predict_response(x, offset=offset)
            return np.column_stack([1.0 - p, p])
        return ocat_probabilities(self.fit_, x, offset=offset)

    def predict(self, X: Any, offset: ArrayLike | None = None) -> np.ndarray:
        """The most probable class at each row of X."""
        probabilities = self.predict_proba(X, offset)
        return self.classes_[np.argmax(probabilities, axis=1)]

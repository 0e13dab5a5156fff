"""The terms of additive models, written as ``s("age") + s("year", k=20) + te("lon", "lat") + l("dose") + f("site")``.

A term names its covariates by column name (for a pandas DataFrame) or by integer position (for a NumPy array).
Terms combine with ``+`` into a :class:`TermList`, which :func:`resolve_terms` turns into the term tuples of
:func:`pelun.fit_additive` once the columns of the data are known.
"""

from __future__ import annotations

import numbers
from typing import Hashable, Iterator, Sequence

__all__ = ["Term", "TermList", "s", "te", "l", "f", "resolve_terms"]

_SMOOTH_KINDS = ("cr", "cr_stable", "re")


class Term:
    """One term of an additive model; combine terms with ``+``."""

    kind: str = ""

    def columns(self) -> tuple:
        """The columns the term reads, as given."""
        raise NotImplementedError

    def __add__(self, other: Term | TermList) -> TermList:
        return TermList([self]) + other

    def __radd__(self, other):
        # sum([...]) starts from 0.
        if isinstance(other, numbers.Integral) and other == 0:
            return TermList([self])
        return NotImplemented

    def __eq__(self, other) -> bool:
        return isinstance(other, Term) and repr(self) == repr(other)

    def __hash__(self) -> int:
        return hash(repr(self))


class _Smooth(Term):
    def __init__(self, column: Hashable, k: int, kind: str):
        if kind not in _SMOOTH_KINDS:
            raise ValueError(f"s({column!r}): kind must be one of {', '.join(map(repr, _SMOOTH_KINDS))}; "
                             f"got {kind!r}")
        if kind != "re":
            _check_basis_size(f"s({column!r})", k, "k")
        self.column, self.k, self.kind = column, k, kind

    def columns(self) -> tuple:
        return (self.column,)

    def __repr__(self) -> str:
        if self.kind == "re":
            return f"s({self.column!r}, kind='re')"
        extra = "" if self.kind == "cr" else f", kind={self.kind!r}"
        return f"s({self.column!r}, k={self.k}{extra})"


class _Tensor(Term):
    kind = "te"

    def __init__(self, column_a: Hashable, column_b: Hashable, k: tuple[int, int]):
        if not (isinstance(k, Sequence) and len(k) == 2):
            raise ValueError(f"te({column_a!r}, {column_b!r}): k must be a pair (k_a, k_b); got {k!r}")
        for part in k:
            _check_basis_size(f"te({column_a!r}, {column_b!r})", part, "each of k")
        if column_a == column_b:
            raise ValueError(f"te({column_a!r}, {column_b!r}): a tensor term needs two different columns")
        self.column_a, self.column_b, self.k = column_a, column_b, (int(k[0]), int(k[1]))

    def columns(self) -> tuple:
        return (self.column_a, self.column_b)

    def __repr__(self) -> str:
        return f"te({self.column_a!r}, {self.column_b!r}, k={self.k})"


class _Linear(Term):
    kind = "linear"

    def __init__(self, column: Hashable):
        self.column = column

    def columns(self) -> tuple:
        return (self.column,)

    def __repr__(self) -> str:
        return f"l({self.column!r})"


class _Factor(Term):
    kind = "factor"

    def __init__(self, column: Hashable):
        self.column = column

    def columns(self) -> tuple:
        return (self.column,)

    def __repr__(self) -> str:
        return f"f({self.column!r})"


def _check_basis_size(where: str, k, name: str) -> None:
    if isinstance(k, bool) or not isinstance(k, numbers.Integral) or k < 3:
        raise ValueError(f"{where}: {name} must be an integer of at least 3; got {k!r}")


def s(column: Hashable, k: int = 10, kind: str = "cr") -> Term:
    """A smooth of one column: a cubic regression spline of ``k`` knots (``kind="cr"``), the same stably
    reparameterised (``"cr_stable"``), or a random effect over the column's values (``kind="re"``, which takes no
    ``k``)."""
    return _Smooth(column, k, kind)


def te(column_a: Hashable, column_b: Hashable, k: tuple[int, int] = (5, 5)) -> Term:
    """A tensor-product smooth of two columns, with ``k = (k_a, k_b)`` knots in its two margins."""
    return _Tensor(column_a, column_b, k)


def l(column: Hashable) -> Term:  # noqa: E743 - the name of the term kind
    """An unpenalized linear effect of one column."""
    return _Linear(column)


def f(column: Hashable) -> Term:
    """An unpenalized factor over the distinct values of one column, coded against the first level."""
    return _Factor(column)


class TermList:
    """Terms in model order; built by adding terms with ``+``."""

    def __init__(self, terms: Sequence[Term] = ()):
        self._terms = list(terms)
        for term in self._terms:
            if not isinstance(term, Term):
                raise TypeError(f"a TermList holds terms made by s(), te(), l() or f(); got {term!r}")

    def __add__(self, other: Term | TermList) -> TermList:
        if isinstance(other, Term):
            return TermList(self._terms + [other])
        if isinstance(other, TermList):
            return TermList(self._terms + other._terms)
        return NotImplemented

    def __radd__(self, other):
        if isinstance(other, numbers.Integral) and other == 0:
            return self
        return NotImplemented

    def __iter__(self) -> Iterator[Term]:
        return iter(self._terms)

    def __len__(self) -> int:
        return len(self._terms)

    def __getitem__(self, index: int) -> Term:
        return self._terms[index]

    def __eq__(self, other) -> bool:
        return isinstance(other, TermList) and self._terms == other._terms

    def __repr__(self) -> str:
        return " + ".join(map(repr, self._terms)) if self._terms else "TermList([])"


def _as_term_list(terms) -> TermList:
    if isinstance(terms, Term):
        return TermList([terms])
    if isinstance(terms, TermList):
        return terms
    if isinstance(terms, (list, tuple)):
        return TermList(terms)
    raise TypeError(f"terms must be a term, a sum of terms or a list of terms; got {type(terms).__name__}")


def _position(column: Hashable, names: Sequence[Hashable] | None, n_columns: int, where: str) -> int:
    """The position of a column named by label (when the data have names) or by integer position."""
    if names is not None:
        matches = [i for i, name in enumerate(names) if name == column]
        if len(matches) == 1:
            return matches[0]
        if len(matches) > 1:
            raise ValueError(f"{where}: column {column!r} is not unique in the data")
    if isinstance(column, numbers.Integral) and not isinstance(column, bool):
        if 0 <= column < n_columns:
            return int(column)
        raise ValueError(f"{where}: column {column!r} is out of range for data with {n_columns} columns")
    known = "" if names is None else f"; the data's columns are {', '.join(map(repr, names))}"
    raise ValueError(f"{where}: unknown column {column!r}{known}")


def resolve_terms(terms, names: Sequence[Hashable] | None, n_columns: int,
                  categorical: Sequence[int] = ()) -> list[tuple]:
    """The term tuples of :func:`pelun.fit_additive` for data of ``n_columns`` columns named ``names`` (``None``
    for unnamed data, whose columns are named by position).

    ``categorical`` holds the positions of columns of labels coded as integers; only ``s(..., kind="re")`` and
    ``f()`` may read them. Unknown columns, repeated terms and a categorical column in a ``cr``, ``cr_stable``,
    ``te`` or linear term are ``ValueError``s naming the column.
    """
    term_list = _as_term_list(terms)
    if len(term_list) == 0:
        raise ValueError("terms: at least one term is needed")
    seen: dict[tuple, str] = {}
    out: list[tuple] = []
    for term in term_list:
        where = repr(term)
        positions = tuple(_position(c, names, n_columns, where) for c in term.columns())
        key = (term.kind, positions)
        if key in seen:
            raise ValueError(f"{where}: the same term as {seen[key]}")
        seen[key] = where
        for column, position in zip(term.columns(), positions):
            if position in categorical and term.kind not in ("re", "factor"):
                raise ValueError(f"{where}: column {column!r} holds labels, not numbers; use s({column!r}, "
                                 f"kind='re') or f({column!r})")
        if isinstance(term, _Tensor):
            out.append((positions, "te", term.k))
        elif isinstance(term, _Smooth) and term.kind != "re":
            out.append((positions[0], term.kind, term.k))
        else:
            out.append((positions[0], term.kind))
    return out

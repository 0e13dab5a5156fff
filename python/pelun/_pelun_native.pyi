from typing import Any, Sequence, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_Index = int
_UnivariateTerm = Union[Tuple[_Index, str], Tuple[_Index, str, Any]]
_TensorTerm = Union[
    Tuple[Tuple[_Index, _Index], str],
    Tuple[Tuple[_Index, _Index], str, Tuple[_Index, _Index]],
]

class FittedGam:
    @property
    def beta(self) -> _Array: ...
    @property
    def rho(self) -> _Array: ...
    # `lambda` is a keyword: read it with getattr(fit, "lambda").
    @property
    def edf_per_term(self) -> _Array: ...
    @property
    def scale(self) -> float: ...
    @property
    def edf_total(self) -> float: ...
    @property
    def n(self) -> int: ...
    @property
    def n_iters(self) -> int: ...
    @property
    def converged(self) -> bool: ...
    @property
    def reml_value(self) -> float: ...
    @property
    def shape_params(self) -> _Array: ...
    def vcov(self) -> _Array: ...
    def term_col_ranges(self) -> list[Tuple[int, int]]: ...
    def evaluate_lpmatrix(self, x_new: _Array) -> _Array: ...
    def predict(self, x_new: _Array, offset: _Array | None = None) -> _Array: ...
    def predict_response(self, x_new: _Array, offset: _Array | None = None) -> _Array: ...
    def predict_ci(
        self, x_new: _Array, level: float = 0.95, scale: str = "response", offset: _Array | None = None
    ) -> Tuple[_Array, _Array, _Array]: ...
    def predict_diff(self, x_a: _Array, x_b: _Array, level: float = 0.95) -> Tuple[_Array, _Array, _Array]: ...
    def serialize(self) -> bytes: ...
    @classmethod
    def deserialize(cls, data: bytes) -> FittedGam: ...

def fit(
    family_name: str,
    x: _Array,
    y: _Array,
    weights: _Array | None = None,
    k: int = 10,
    design: str = "cr",
    theta: float | None = None,
    nu: float | None = None,
    sigma2: float | None = None,
    tweedie_p: float | None = None,
    tweedie_phi: float | None = None,
    r: int | None = None,
    tau: float | None = None,
    elf_sigma: float | None = None,
    elf_lambda: float | None = None,
    offset: _Array | None = None,
) -> FittedGam: ...
def fit_additive(
    family_name: str,
    x: _Array,
    y: _Array,
    terms: list[_UnivariateTerm | _TensorTerm],
    weights: _Array | None = None,
    offset: _Array | None = None,
) -> FittedGam: ...
class _FamilyFacts(TypedDict):
    name: str
    link: str
    scale: str
    additive: bool

def family_facts(family_name: str) -> _FamilyFacts: ...
def family_statistics(
    family_name: str,
    y: _Array,
    eta: _Array,
    weights: _Array | None = None,
    offset: _Array | None = None,
) -> Tuple[float, float, _Array]: ...

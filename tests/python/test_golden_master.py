"""Golden master: a dozen fits whose estimates must not move when the code is reorganised.

Every standard family, the cr, re and cr_stable designs, additive models with tensor and random-effect
terms, with and without prior weights. The comparison allows the rounding of a reordered sum and no more.

Regenerate the fixture (only when a change of results is intended and explained):
    python tests/python/test_golden_master.py
"""

import numpy as np
import pytest

import pelun
from fixture_data import blas_kernel, load, save, simulate, to_json

FIXTURE = "golden_master.json"
FIELDS = ("beta", "rho", "reml_value", "edf_total", "vcov")

# name: (family, design or additive terms, weighted, number of covariate columns)
CASES = {
    "gaussian-cr": ("gaussian", "cr", False, 1),
    "gaussian-cr-weighted": ("gaussian", "cr", True, 1),
    "bernoulli-cr": ("bernoulli", "cr", False, 1),
    "poisson-re": ("poisson", "re", False, 1),
    "poisson-cr_stable-weighted": ("poisson", "cr_stable", True, 1),
    "quasipoisson-cr": ("quasipoisson", "cr", False, 1),
    "quasibinomial-re-weighted": ("quasibinomial", "re", True, 1),
    "gamma-cr_stable": ("gamma", "cr_stable", False, 1),
    "gamma-cr-weighted": ("gamma", "cr", True, 1),
    "inverse_gaussian-cr": ("inverse_gaussian", "cr", False, 1),
    "gaussian-additive-te": ("gaussian", [(0, "cr", 8), ((1, 2), "te", (5, 5))], False, 3),
    "poisson-additive-weighted": ("poisson", [(0, "cr_stable", 8), ((1, 2), "te", (5, 5))], True, 3),
    "bernoulli-additive-re": ("bernoulli", [(0, "cr", 8), (1, "re")], False, 2),
}


def run(name):
    family, design, weighted, columns = CASES[name]
    re_data = design == "re" or (isinstance(design, list) and any(t[1] == "re" for t in design))
    x, y, w = simulate(family, "re" if re_data else "cr", columns=columns)
    if re_data and columns > 1:
        x[:, 0] = np.random.RandomState(11).uniform(size=x.shape[0])  # the cr term needs a continuous column
    weights = w if weighted else None
    if isinstance(design, list):
        return pelun.fit_additive(family, x, y, design, weights=weights)
    return pelun.fit(family, x, y, weights=weights, k=8, design=design)


def record(fit):
    return {"beta": to_json(fit.beta), "rho": to_json(fit.rho), "reml_value": float(fit.reml_value),
            "edf_total": float(fit.edf_total), "vcov": to_json(fit.vcov())}


@pytest.fixture(scope="module")
def golden():
    return load(FIXTURE)


# How far a fit may move: the rounding of how its products are summed (the compact model matrix and the BLAS
# sum in different orders), no further. Each bound is on the largest difference, relative to the largest
# expected magnitude for "relative".
BOUNDS = {"rho": ("absolute", 1e-7), "beta": ("relative", 1e-9), "reml_value": ("relative", 1e-9),
          "edf_total": ("absolute", 1e-6), "vcov": ("relative", 1e-6)}
# poisson-additive-weighted: the tensor term's second smoothing parameter sits at ρ ≈ 13.66, where the criterion
# is flat to 1e-6 over 0.01 in ρ, so rounding moves where the search stops by a few thousandths there (seen:
# 2.5e-3 in ρ, 2.9e-7 in β, 1.5e-5 in edf, a criterion 2e-6 lower).
LOOSER = {"poisson-additive-weighted": {"rho": ("absolute", 1e-2), "beta": ("relative", 1e-5),
                                        "reml_value": ("relative", 1e-8), "edf_total": ("absolute", 1e-3),
                                        "vcov": ("relative", 1e-4)}}


def assert_within(actual, expected, bound, what):
    kind, tolerance = bound
    actual = np.asarray(actual, dtype=float)
    expected = np.asarray(expected, dtype=float)
    assert actual.shape == expected.shape, f"{what}: shape {actual.shape} != {expected.shape}"
    difference = float(np.max(np.abs(actual - expected)))
    scale = float(np.max(np.abs(expected))) if kind == "relative" else 1.0
    assert difference <= tolerance * scale, f"{what}: moved by {difference:.3g} ({kind} bound {tolerance:g})"


@pytest.mark.parametrize("name", sorted(CASES))
def test_fit_matches_golden_master(name, golden):
    fit = run(name)
    expected = golden["fits"][name]
    for field in FIELDS:
        actual = fit.vcov() if field == "vcov" else getattr(fit, field)
        bound = LOOSER.get(name, {}).get(field, BOUNDS[field])
        assert_within(actual, expected[field], bound, f"{name}.{field}")


def test_golden_master_covers_every_case(golden):
    assert sorted(golden["fits"]) == sorted(CASES)


def regenerate():
    save(FIXTURE, {"blas": blas_kernel(), "fits": {name: record(run(name)) for name in sorted(CASES)}})


if __name__ == "__main__":
    regenerate()

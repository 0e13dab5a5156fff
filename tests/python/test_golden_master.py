"""Golden master: a dozen fits whose estimates must not move when the code is reorganised.

Every standard family, the cr, re and cr_stable designs, additive models with tensor and random-effect
terms, with and without prior weights. Under the BLAS kernel that wrote the fixture the comparison is
exact; under another kernel it allows the rounding differences of a smoothing-parameter search.

Regenerate the fixture (only when a change of results is intended and explained):
    python tests/python/test_golden_master.py
"""

import numpy as np
import pytest

import pelun
from fixture_data import assert_matches, blas_kernel, load, save, simulate, to_json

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


@pytest.mark.parametrize("name", sorted(CASES))
def test_fit_matches_golden_master(name, golden):
    exact = golden["blas"] == blas_kernel()
    fit = run(name)
    expected = golden["fits"][name]
    for field in FIELDS:
        actual = fit.vcov() if field == "vcov" else getattr(fit, field)
        assert_matches(actual, expected[field], exact, f"{name}.{field}")


def test_golden_master_covers_every_case(golden):
    assert sorted(golden["fits"]) == sorted(CASES)


def regenerate():
    save(FIXTURE, {"blas": blas_kernel(), "fits": {name: record(run(name)) for name in sorted(CASES)}})


if __name__ == "__main__":
    regenerate()

"""Frames that users saved keep loading: version-1 frames written by an earlier build, committed as fixtures.

Each frame must read back, write back the same bytes, and predict at a fixed grid exactly what the build
that wrote it predicted (bit for bit under the same BLAS kernel).

The frames are history and are never rewritten. To add a frame from the current build:
    python tests/python/test_saved_frames.py NAME
"""

import sys

import numpy as np
import pytest

import pelun
from fixture_data import FIXTURES, assert_matches, blas_kernel, load, save, simulate, to_json

FRAMES = FIXTURES / "frames"
EXPECTED = "saved_frames.json"

# name: (family, design or additive terms, number of covariate columns)
SOURCES = {
    "v1-gaussian-cr": ("gaussian", "cr", 1),
    "v1-poisson-cr": ("poisson", "cr", 1),
    "v1-bernoulli-re": ("bernoulli", "re", 1),
    "v1-gamma-cr_stable": ("gamma", "cr_stable", 1),
    "v1-quasibinomial-cr_stable": ("quasibinomial", "cr_stable", 1),
    "v1-gaussian-additive-te": ("gaussian", [(0, "cr", 8), ((1, 2), "te", (4, 4))], 3),
    "v1-quasipoisson-additive-re": ("quasipoisson", [(0, "re"), (1, "cr_stable", 6)], 2),
}


def grid(columns):
    # Inside and outside the data range, and every level of the re columns.
    values = np.concatenate([np.linspace(-0.1, 1.1, 25), np.arange(9) / 8.0])
    return np.column_stack([np.roll(values, 5 * j) for j in range(columns)])


def predictions(fit, x):
    mean, lo, hi = fit.predict_ci(x, level=0.9)
    diff, dlo, dhi = fit.predict_diff(x, x[:1])
    return {"predict": fit.predict(x), "predict_response": fit.predict_response(x), "ci": [mean, lo, hi],
            "diff": [diff, dlo, dhi], "lpmatrix": fit.evaluate_lpmatrix(x)}


@pytest.fixture(scope="module")
def expected():
    return load(EXPECTED)


@pytest.mark.parametrize("name", sorted(SOURCES))
def test_saved_frame_reads_and_predicts_as_written(name, expected):
    frame = (FRAMES / f"{name}.pelun").read_bytes()
    fit = pelun.FittedGam.deserialize(frame)
    assert fit.serialize() == frame
    entry = expected["frames"][name]
    exact = entry["blas"] == blas_kernel()
    x = grid(SOURCES[name][2])
    for key, value in predictions(fit, x).items():
        assert_matches(value, entry[key], exact, f"{name}.{key}")


def test_every_saved_frame_has_expectations(expected):
    on_disk = sorted(p.stem for p in FRAMES.glob("*.pelun"))
    assert on_disk == sorted(SOURCES) == sorted(expected["frames"])


def add_frame(name):
    family, design, columns = SOURCES[name]
    re_data = design == "re" or (isinstance(design, list) and any(t[1] == "re" for t in design))
    x, y, _ = simulate(family, "re" if re_data else "cr", seed=21, columns=columns)
    if isinstance(design, list):
        fit = pelun.fit_additive(family, x, y, design)
    else:
        fit = pelun.fit(family, x, y, k=8, design=design)
    FRAMES.mkdir(parents=True, exist_ok=True)
    path = FRAMES / f"{name}.pelun"
    if path.exists():
        raise SystemExit(f"{path} exists: saved frames are never rewritten")
    path.write_bytes(fit.serialize())
    content = load(EXPECTED) if (FIXTURES / EXPECTED).exists() else {"frames": {}}
    entry = {key: to_json(value) for key, value in predictions(fit, grid(columns)).items()}
    entry["blas"] = blas_kernel()
    content["frames"][name] = entry
    save(EXPECTED, content)


if __name__ == "__main__":
    for frame_name in sys.argv[1:] or sorted(SOURCES):
        add_frame(frame_name)

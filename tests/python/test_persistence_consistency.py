"""Reading refuses records no fit could have written: fields that disagree with the predictor or with each other.

Each damaged frame starts from a real fit's frame, edits the JSON body and rebuilds the header; the error names
the field and points at its value (a record field) or at the predictor object (a predictor's own fields).
"""

import json
import math
import struct

import numpy as np
import pytest

import pelun
from pelun import FittedGam

# Some of the fits behind these frames stop short of convergence; only their frames matter here.
pytestmark = pytest.mark.filterwarnings("ignore::pelun.ConvergenceWarning")

STANDARD = ["gaussian", "poisson", "quasipoisson", "bernoulli", "quasibinomial", "gamma", "inverse_gaussian"]


def covariates(n=300, seed=0):
    """Three uniform columns and a fourth of five levels."""
    rng = np.random.default_rng(seed)
    x = np.column_stack([rng.uniform(size=(n, 3)), rng.integers(0, 5, n) / 4.0])
    f = np.sin(2 * np.pi * x[:, 0]) + 2 * np.sin(np.pi * x[:, 1]) * x[:, 2] + 0.5 * x[:, 3]
    return x, f, rng


def response(family, f, rng):
    if family == "gaussian":
        return f + rng.normal(scale=0.3, size=f.size)
    if family in ("poisson", "quasipoisson"):
        return rng.poisson(np.exp(0.5 * f)).astype(float)
    if family in ("bernoulli", "quasibinomial"):
        return (rng.uniform(size=f.size) < 1 / (1 + np.exp(-f))).astype(float)
    if family == "gamma":
        return rng.gamma(4.0, np.exp(0.5 * f) / 4.0)
    return rng.wald(np.exp(0.3 * f), 8.0)  # inverse_gaussian


ADDITIVE_TERMS = {
    "additive-te-re": [(0, "cr", 6), ((1, 2), "te", (4, 4)), (3, "re")],
    "additive-cr-cr_stable-re": [(0, "cr", 6), (1, "cr_stable", 5), (3, "re")],
}


def fit_of(family, design):
    x, f, rng = covariates()
    y = response(family, f, rng)
    if design in ADDITIVE_TERMS:
        return pelun.fit_additive(family, x, y, ADDITIVE_TERMS[design])
    column = x[:, 3:] if design == "re" else x[:, :1]
    return pelun.fit(family, column, y, k=8, design=design)


@pytest.fixture(scope="module")
def bodies():
    """The compact JSON record of one real fit per predictor kind."""
    fits = {"cr": fit_of("gaussian", "cr"), "re": fit_of("poisson", "re"), "cr_stable": fit_of("gamma", "cr_stable"),
            "additive": fit_of("gaussian", "additive-te-re")}
    return {name: json.loads(fit.serialize()[17:]) for name, fit in fits.items()}


def make_frame(record):
    body = json.dumps(record, separators=(",", ":")).encode()
    return b"PELUN" + struct.pack("<IQ", 1, len(body)) + body


def text(x):
    """A double as the reader's messages print it: its shortest digits, fixed or scientific, whichever is shorter."""
    if x is None or math.isnan(x):
        return "NaN"
    fixed = np.format_float_positional(x, unique=True, trim="-")
    scientific = np.format_float_scientific(x, unique=True, trim="-", exp_digits=2)
    return scientific if len(scientific) < len(fixed) else fixed


def resize(array, data):
    """A 1-D array object holding `data`."""
    array["data"] = list(data)
    array["dim"] = [len(array["data"])]


def set_entry(array, i, value):
    array["data"][i] = value


def mirror_break(record):
    """vcov[0, 1] and vcov[1, 0] made different."""
    p = record["vcov"]["dim"][0]
    record["vcov"]["data"][1], record["vcov"]["data"][p] = 0.25, 0.5


def swap(values, i, j):
    values[i], values[j] = values[j], values[i]


def term(record, i):
    return record["predictor"]["term_predictors"][i]


def beta_count(record):
    return len(record["beta"]["data"])


# (id, fit, damage, where the error points, message). `where` is a record key (its value), "predictor" (the
# record's predictor object) or ("term", i) (term i of an additive predictor). A callable message is made from
# the damaged record.
DAMAGE = [
    # rho and lambda
    ("lambda-longer-than-rho", "cr", lambda r: resize(r["lambda"], r["lambda"]["data"] + [1.0]), "lambda",
     "lambda must have one entry per rho, 1; got 2"),
    ("rho-longer-than-lambda", "additive", lambda r: resize(r["rho"], r["rho"]["data"] + [0.0]), "lambda",
     "lambda must have one entry per rho, 5; got 4"),
    ("lambda-of-another-rho", "cr", lambda r: (set_entry(r["rho"], 0, 1.0), set_entry(r["lambda"], 0, 2.0)),
     "lambda", "lambda must equal exp(rho); got lambda[0]=2, rho[0]=1"),
    ("lambda-off-by-1e-12", "additive",
     lambda r: set_entry(r["lambda"], 2, r["lambda"]["data"][2] * (1.0 + 1e-12)), "lambda",
     lambda r: f"lambda must equal exp(rho); got lambda[2]={text(r['lambda']['data'][2])}, "
               f"rho[2]={text(r['rho']['data'][2])}"),
    ("lambda-null", "re", lambda r: set_entry(r["lambda"], 0, None), "lambda",
     lambda r: f"lambda must equal exp(rho); got lambda[0]=NaN, rho[0]={text(r['rho']['data'][0])}"),
    ("rho-null-with-finite-lambda", "cr_stable", lambda r: set_entry(r["rho"], 0, None), "lambda",
     lambda r: f"lambda must equal exp(rho); got lambda[0]={text(r['lambda']['data'][0])}, rho[0]=NaN"),
    # edf_per_term
    ("edf_per_term-longer-than-rho", "cr", lambda r: resize(r["edf_per_term"], r["edf_per_term"]["data"] * 2),
     "edf_per_term", "edf_per_term must have one entry per rho, 1; got 2"),
    ("edf_per_term-empty", "additive", lambda r: resize(r["edf_per_term"], []), "edf_per_term",
     "edf_per_term must have one entry per rho, 4; got 0"),
    # beta against the predictor
    ("cr-beta-short", "cr", lambda r: resize(r["beta"], r["beta"]["data"][:-1]), "beta",
     "beta must have one coefficient per model-matrix column, 8 for the stored predictor; got 7"),
    ("re-beta-long", "re", lambda r: resize(r["beta"], r["beta"]["data"] + [0.5]), "beta",
     "beta must have one coefficient per model-matrix column, 6 for the stored predictor; got 7"),
    ("cr_stable-beta-short", "cr_stable", lambda r: resize(r["beta"], r["beta"]["data"][:-1]), "beta",
     "beta must have one coefficient per model-matrix column, 8 for the stored predictor; got 7"),
    ("additive-beta-short-of-the-last-range", "additive", lambda r: resize(r["beta"], r["beta"]["data"][:-1]), "beta",
     lambda r: f"beta must have one coefficient per model-matrix column, {beta_count(r) + 1} for the stored "
               f"predictor; got {beta_count(r)}"),
    ("re-level-dropped", "re", lambda r: r["predictor"]["levels"].pop(), "beta",
     "beta must have one coefficient per model-matrix column, 5 for the stored predictor; got 6"),
    # beta values
    ("beta-null", "cr", lambda r: set_entry(r["beta"], 3, None), "beta", "beta must be finite; got beta[3]=NaN"),
    ("additive-beta-null", "additive", lambda r: set_entry(r["beta"], 0, None), "beta",
     "beta must be finite; got beta[0]=NaN"),
    # vcov
    ("vcov-not-p-by-p", "cr", lambda r: r.update(vcov={"v": 1, "dim": [2, 2], "data": [1.0, 0.0, 0.0, 1.0]}),
     "vcov", "vcov must be p × p for p = 8 coefficients; got 2 × 2"),
    ("vcov-not-square", "re", lambda r: r["vcov"].update(dim=[1, len(r["vcov"]["data"])]), "vcov",
     "vcov must be square; got 1 × 36"),
    ("vcov-not-symmetric", "additive", mirror_break, "vcov",
     "vcov must be symmetric; got vcov[0, 1]=0.25, vcov[1, 0]=0.5"),
    ("vcov-lone-null", "cr_stable", lambda r: set_entry(r["vcov"], 8, None), "vcov",
     lambda r: f"vcov must be symmetric; got vcov[0, 1]={text(r['vcov']['data'][1])}, vcov[1, 0]=NaN"),
    # re levels
    ("re-levels-not-increasing", "re", lambda r: swap(r["predictor"]["levels"], 1, 2), "predictor",
     "re predictor: levels must be strictly increasing and not NaN; got levels[2]=0.25 after levels[1]=0.5"),
    ("re-level-repeated", "re", lambda r: r["predictor"]["levels"].__setitem__(2, 0.25), "predictor",
     "re predictor: levels must be strictly increasing and not NaN; got levels[2]=0.25 after levels[1]=0.25"),
    ("re-level-null", "re", lambda r: r["predictor"]["levels"].__setitem__(4, None), "predictor",
     "re predictor: levels must be strictly increasing and not NaN; got levels[4]=NaN"),
    ("additive-re-levels-not-increasing", "additive", lambda r: term(r, 2)["levels"].reverse(), ("term", 2),
     "re predictor: levels must be strictly increasing and not NaN; got levels[1]=0.75 after levels[0]=1"),
    # knots
    ("cr-knots-not-increasing", "cr", lambda r: swap(r["predictor"]["knots"]["data"], 3, 4), "predictor",
     "cr predictor: invalid knots: CR spline knots must be strictly increasing"),
    ("cr-knot-null", "cr", lambda r: set_entry(r["predictor"]["knots"], 0, None), "predictor",
     "cr predictor: invalid knots: CR spline knots must be strictly increasing"),
    ("cr_stable-knot-repeated", "cr_stable",
     lambda r: set_entry(r["predictor"]["knots"], 2, r["predictor"]["knots"]["data"][1]), "predictor",
     "cr_stable predictor: invalid knots: CR spline knots must be strictly increasing"),
    ("additive-cr-knots-not-increasing", "additive", lambda r: term(r, 0)["knots"]["data"].reverse(), ("term", 0),
     "cr predictor: invalid knots: CR spline knots must be strictly increasing"),
    ("tensor-margin-knots-not-increasing", "additive", lambda r: swap(term(r, 1)["knots_b"]["data"], 0, 1),
     ("term", 1), "tensor predictor: invalid knots_b: CR spline knots must be strictly increasing"),
    # columns a tensor reads
    ("tensor-reads-one-column-twice", "additive", lambda r: term(r, 1).update(col_b=1), ("term", 1),
     "tensor predictor: col_a and col_b must be distinct columns; got col_a = col_b = 1"),
    ("cols_used-names-a-column-twice", "additive", lambda r: r["predictor"]["cols_used"].__setitem__(1, [2, 2]),
     "predictor", "additive predictor: term 1 must name its tensor's columns [1, 2] in cols_used; got [2, 2]"),
    ("cols_used-other-than-the-tensors", "additive",
     lambda r: r["predictor"]["cols_used"].__setitem__(1, [0, 2]), "predictor",
     "additive predictor: term 1 must name its tensor's columns [1, 2] in cols_used; got [0, 2]"),
    # term_col_ranges
    ("ranges-not-from-column-1", "additive",
     lambda r: r["predictor"].update(term_col_ranges=[[a - 1, b - 1] for a, b in r["predictor"]["term_col_ranges"]]),
     "predictor", "additive predictor: term_col_ranges must start at column 1; got [0, 5] for term 0"),
    ("ranges-with-a-gap", "additive", lambda r: r["predictor"]["term_col_ranges"][1].__setitem__(0, 7), "predictor",
     "additive predictor: term_col_ranges must be consecutive; got [7, 21] for term 1 after [1, 6] for term 0"),
    ("ranges-overlapping", "additive", lambda r: r["predictor"]["term_col_ranges"][2].__setitem__(0, 20),
     "predictor",
     "additive predictor: term_col_ranges must be consecutive; got [20, 26] for term 2 after [6, 21] for term 1"),
    ("range-empty", "additive", lambda r: r["predictor"].update(term_col_ranges=[[1, 6], [6, 6], [6, 26]]),
     "predictor", "additive predictor: term_col_ranges must not be empty; got [6, 6] for term 1"),
    ("ranges-tiling-with-wrong-widths", "additive",
     lambda r: r["predictor"].update(term_col_ranges=[[1, 7], [7, 21], [21, 26]]), "predictor",
     "additive predictor: term_col_ranges must span the 5 columns of the term's block; got [1, 7] for term 0"),
    ("last-range-past-the-coefficients", "additive", lambda r: r["predictor"]["term_col_ranges"][2].__setitem__(1, 27),
     "predictor", "additive predictor: term_col_ranges must span the 5 columns of the term's block; got [21, 27] for "
                  "term 2"),
]


def error_column(record, where):
    """1-based column of the value the error points at, in the compact body."""
    body = json.dumps(record, separators=(",", ":"))
    if isinstance(where, tuple):
        return body.index(json.dumps(term(record, where[1]), separators=(",", ":"))) + 1
    key = f'"{where}":'
    return body.index(key) + len(key) + 1


@pytest.mark.parametrize("fit_name, damage, where, message", [case[1:] for case in DAMAGE],
                         ids=[case[0] for case in DAMAGE])
def test_damaged_record_is_refused_naming_the_field(bodies, fit_name, damage, where, message):
    record = json.loads(json.dumps(bodies[fit_name]))
    damage(record)
    expected = message(record) if callable(message) else message
    column = error_column(record, where)
    with pytest.raises(ValueError) as error:
        FittedGam.deserialize(make_frame(record))
    assert str(error.value) == (f"FittedGam::deserialize: JSON decode failed at byte {column}: {expected} at line 1 "
                                f"column {column}")


def test_the_additive_fit_has_the_ranges_the_table_assumes(bodies):
    predictor = bodies["additive"]["predictor"]
    assert predictor["term_col_ranges"] == [[1, 6], [6, 21], [21, 26]]
    assert predictor["cols_used"] == [[0], [1, 2], [3]]
    assert bodies["re"]["predictor"]["levels"] == [0.0, 0.25, 0.5, 0.75, 1.0]


def null_rho_and_lambda(record):
    set_entry(record["rho"], 0, None)
    set_entry(record["lambda"], 0, None)


def null_rho_and_zero_lambda(record):  # how a rho of −inf is stored
    set_entry(record["rho"], 0, None)
    set_entry(record["lambda"], 0, 0.0)


def reverse_keys(record):
    items = list(record.items())
    record.clear()
    record.update(reversed(items))


def null_vcov_pair(record):
    p = record["vcov"]["dim"][0]
    set_entry(record["vcov"], 2, None)
    set_entry(record["vcov"], 2 * p, None)


# Edits that leave a record some fit could have written: they read, write back as read and predict.
ACCEPTED = [
    ("null-rho-with-null-lambda", "cr", null_rho_and_lambda),
    ("null-rho-with-zero-lambda", "additive", null_rho_and_zero_lambda),
    ("null-vcov-entry-mirrored-by-null", "re", null_vcov_pair),
    ("keys-reversed", "additive", reverse_keys),
    # Written where the C library's exp rounds the last bit the other way.
    ("lambda-one-ulp-off", "additive",
     lambda r: set_entry(r["lambda"], 2, math.nextafter(r["lambda"]["data"][2], math.inf))),
]


@pytest.mark.parametrize("fit_name, edit", [case[1:] for case in ACCEPTED], ids=[case[0] for case in ACCEPTED])
def test_records_a_fit_could_write_still_read(bodies, fit_name, edit):
    record = json.loads(json.dumps(bodies[fit_name]))
    edit(record)
    loaded = FittedGam.deserialize(make_frame(record))
    assert FittedGam.deserialize(loaded.serialize()).serialize() == loaded.serialize()
    x, _, _ = covariates(n=20, seed=9)
    assert np.isfinite(loaded.predict(x)).all()


# cr and re fits of every family are read back by test_persistence; these are the other designs.
@pytest.mark.parametrize("design", ["cr_stable", *ADDITIVE_TERMS])
@pytest.mark.parametrize("family", STANDARD)
def test_fresh_frames_of_every_family_and_design_read_back(family, design):
    fit = fit_of(family, design)
    frame = fit.serialize()
    loaded = FittedGam.deserialize(frame)
    assert loaded.serialize() == frame
    x, _, _ = covariates(n=20, seed=9)
    assert loaded.predict(x).tobytes() == fit.predict(x).tobytes()

"""A small, seeded fuzz run of FittedGam.deserialize: damaged copies of real frames, at the byte and at the JSON level.

Each damaged frame either raises ValueError, or reads into a fit that writes back stably and predicts on a small
grid (ValueError allowed only when the stored predictor reads a column the grid lacks). Any other exception, or a
crash, fails the run. The coverage-guided run under sanitizers is tests/fuzz/run.sh.
"""

import json
import random
import struct

import numpy as np
import pytest

import pelun
from pelun import FittedGam

# Some of the fits behind these frames stop short of convergence; only their frames matter here.
pytestmark = pytest.mark.filterwarnings("ignore::pelun.ConvergenceWarning")

SEED = 20240611
CASES = 4000
TOKENS = [None, -0.0, 0, 1, 2, 3, -1, 0.5, 1e308, 2**32, 2**64 - 1, 2**64, "x", "cr", [], {}, [0], [1, 2], True]
KINDS = ["cr", "re", "cr_stable", "additive", "tensor"]
DIM_ENTRIES = [0, 1, 2, 3, 4, 5, 8, 9, 2**32, 2**63, 2**64 - 1, 2**64]


def seed_bodies():
    """Compact bodies of real fits of every predictor kind."""
    rng = np.random.default_rng(4)
    n = 120
    x = np.column_stack([rng.uniform(size=(n, 3)), rng.integers(0, 4, n) / 3.0])
    f = np.sin(2 * np.pi * x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3]
    y = f + rng.normal(scale=0.3, size=n)
    counts = rng.poisson(np.exp(0.5 * f)).astype(float)
    fits = [
        pelun.fit("gaussian", x[:, :1], y, k=5),
        pelun.fit("poisson", x[:, 3:], counts, design="re"),
        pelun.fit("gamma", x[:, :1], np.exp(f / 2) + 0.1, k=4, design="cr_stable"),
        pelun.fit_additive("gaussian", x, y, [((1, 2), "te", (3, 3)), (3, "re")]),
        pelun.fit_additive("poisson", x, counts, [(0, "cr", 4), (1, "cr_stable", 4), (3, "re")]),
        pelun.fit("gaussian", np.array([[0.0], [1.0]]), np.array([1.0, 3.0]), k=3),  # NaN scale
    ]
    return [fit.serialize()[17:] for fit in fits]


@pytest.fixture(scope="module")
def seeds():
    return seed_bodies()


def frame_of(body):
    return b"PELUN" + struct.pack("<IQ", 1, len(body)) + body


# --- byte-level damage ------------------------------------------------------------------------------------------


def flip_bits(rnd, body, seeds):
    body = bytearray(body)
    for _ in range(rnd.randint(1, 4)):
        body[rnd.randrange(len(body))] ^= 1 << rnd.randrange(8)
    return bytes(body)


def truncate(rnd, body, seeds):
    return body[:rnd.randrange(len(body) + 1)]


def insert_bytes(rnd, body, seeds):
    at = rnd.randrange(len(body) + 1)
    return body[:at] + bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 8))) + body[at:]


def delete_span(rnd, body, seeds):
    at = rnd.randrange(len(body))
    return body[:at] + body[at + rnd.randint(1, 64):]


def splice(rnd, body, seeds):
    other = rnd.choice(seeds)
    start = rnd.randrange(len(other))
    at = rnd.randrange(len(body) + 1)
    return body[:at] + other[start:start + rnd.randint(1, 200)] + body[at + rnd.randrange(64):]


BYTE_DAMAGE = [flip_bits, truncate, insert_bytes, delete_span, splice]


# --- JSON-level damage: the body parsed, changed, and written back -----------------------------------------------


def containers(value, path=()):
    """(path, container) for every dict and list in `value`."""
    if isinstance(value, (dict, list)):
        yield path, value
        items = value.items() if isinstance(value, dict) else enumerate(value)
        for key, item in items:
            yield from containers(item, path + (key,))


def leaves(value):
    """(container, key) of every number, string, bool and null."""
    for _, container in containers(value):
        keys = container.keys() if isinstance(container, dict) else range(len(container))
        for key in keys:
            if not isinstance(container[key], (dict, list)):
                yield container, key


def pick(rnd, choices):
    """A random element of `choices`, or None when there is none (earlier damage may have left nothing to damage)."""
    return rnd.choice(choices) if choices else None


def objects(record):
    return [c for _, c in containers(record) if isinstance(c, dict) and c]


def numbers(record):
    return [(c, k) for c, k in leaves(record) if isinstance(c[k], (int, float)) and not isinstance(c[k], bool)]


def number_in_some_container(rnd, record):
    """A number picked container first, so that small fields are hit as often as the large vcov."""
    by_container = {}
    for container, key in numbers(record):
        by_container.setdefault(id(container), []).append((container, key))
    return rnd.choice(rnd.choice(list(by_container.values()))) if by_container else None


def swap_numbers(rnd, record):
    found = numbers(record)
    if found:
        (c1, k1), (c2, k2) = rnd.choice(found), rnd.choice(found)
        c1[k1], c2[k2] = c2[k2], c1[k1]


def replace_leaf(rnd, record):
    """A number, or now and then any leaf (a tag, a link name, a flag), replaced by a token of another kind."""
    found = number_in_some_container(rnd, record) if rnd.random() < 0.7 else pick(rnd, list(leaves(record)))
    if found:
        container, key = found
        container[key] = json.loads(json.dumps(rnd.choice(TOKENS)))


def nudge_number(rnd, record):
    if found := number_in_some_container(rnd, record):
        container, key = found
        value = container[key]
        step = rnd.choice([-1, 1])
        container[key] = value + step if isinstance(value, int) else np.nextafter(value, step * np.inf).item()


def delete_key(rnd, record):
    if target := pick(rnd, objects(record)):
        del target[rnd.choice(list(target))]


def edit_list(rnd, record):
    target = pick(rnd, [c for _, c in containers(record) if isinstance(c, list) and c])
    if target is None:
        return
    at = rnd.randrange(len(target))
    if rnd.random() < 0.5:
        del target[at]
    else:
        target.insert(at, json.loads(json.dumps(target[rnd.randrange(len(target))])))


def change_dim(rnd, record):
    array = pick(rnd, [c for c in objects(record) if isinstance(c.get("dim"), list) and c["dim"]])
    if array is None:
        return
    array["dim"][rnd.randrange(len(array["dim"]))] = rnd.choice(DIM_ENTRIES)
    size = int(np.prod([d for d in array["dim"] if isinstance(d, int)], dtype=object))
    data = array.get("data")
    if rnd.random() < 0.6 and isinstance(data, list) and data and size <= 4 * len(data):
        array["data"] = (data * (size // len(data) + 1))[:size]  # keep data and dim agreeing in size


def change_kind(rnd, record):
    if predictor := pick(rnd, [c for c in objects(record) if "kind" in c]):
        predictor["kind"] = rnd.choice(KINDS)


def move_value(rnd, record):
    found = objects(record)
    if found:
        source, target = rnd.choice(found), rnd.choice(found)
        target[rnd.choice(list(target))] = json.loads(json.dumps(source[rnd.choice(list(source))]))


# Damage with its weight: changes of values come more often than changes of structure, so that more damaged
# records get past the syntax to the checks of consistency and to prediction.
JSON_DAMAGE = {swap_numbers: 3, replace_leaf: 2, nudge_number: 4, delete_key: 1, edit_list: 2, change_dim: 2,
               change_kind: 1, move_value: 1}


def dump_with_duplicate_key(rnd, record):
    """The record's compact JSON with one member of one object written twice, the copy holding another value."""
    target = pick(rnd, objects(record))
    if target is None:
        return json.dumps(record).encode()
    key = rnd.choice(list(target))
    copy = json.loads(json.dumps(rnd.choice(TOKENS + [target[key]])))

    def dump(value):
        if isinstance(value, dict):
            members = [json.dumps(k) + ":" + dump(v) for k, v in value.items()]
            if value is target:
                members.insert(rnd.randrange(len(members) + 1), json.dumps(key) + ":" + dump(copy))
            return "{" + ",".join(members) + "}"
        if isinstance(value, list):
            return "[" + ",".join(dump(v) for v in value) + "]"
        return json.dumps(value)

    return dump(record).encode()


def damaged_frame(rnd, seeds):
    body = rnd.choice(seeds)
    if rnd.random() < 0.5:
        record = json.loads(body)
        for damage in rnd.choices(list(JSON_DAMAGE), weights=list(JSON_DAMAGE.values()), k=rnd.choice([1, 1, 2, 3])):
            damage(rnd, record)
        if rnd.random() < 0.1:
            body = dump_with_duplicate_key(rnd, record)
        else:
            body = json.dumps(record, separators=(",", ":")).encode()
    else:
        for _ in range(rnd.randint(1, 3)):
            body = rnd.choice(BYTE_DAMAGE)(rnd, body, seeds)
    frame = frame_of(body)
    roll = rnd.random()
    if roll < 0.05:  # the header of the undamaged frame: its length no longer fits
        frame = frame_of(rnd.choice(seeds))[:17] + body
    elif roll < 0.08:  # a damaged header
        frame = flip_bits(rnd, frame[:17], seeds) + frame[17:]
    return frame


# --- what a read fit must do -------------------------------------------------------------------------------------


def reads_within(predictor, columns):
    """Whether evaluating `predictor` on `columns` covariate columns only reads columns that exist."""
    kind = predictor["kind"]
    if kind == "tensor":
        return max(predictor["col_a"], predictor["col_b"]) < columns
    if kind != "additive":
        return columns >= 1
    for term, used in zip(predictor["term_predictors"], predictor["cols_used"]):
        if any(c >= columns for c in used):
            return False
        # A tensor term reads the whole x; any other term the one column it names.
        if not reads_within(term, columns if term["kind"] == "tensor" else 1):
            return False
    return True


@pytest.fixture(scope="module")
def grid():
    # Rows inside and outside [0, 1] and at the re levels, in four columns.
    values = np.array([-0.2, 0.0, 1 / 3, 0.5, 2 / 3, 1.2])
    return np.column_stack([np.roll(values, j) for j in range(4)])


def test_damaged_frames_raise_value_error_or_read_and_predict(seeds, grid):
    rnd = random.Random(SEED)
    outcomes = {"refused": 0, "read": 0, "predicted": 0}
    for case in range(CASES):
        frame = damaged_frame(rnd, seeds)
        try:
            fit = FittedGam.deserialize(frame)
        except ValueError as error:
            assert str(error).startswith("FittedGam::deserialize: "), (case, frame)
            outcomes["refused"] += 1
            continue
        outcomes["read"] += 1
        written = fit.serialize()
        assert FittedGam.deserialize(written).serialize() == written, (case, frame)
        # What was read is consistent: predicting fails only for want of a column.
        predictor = json.loads(written[17:])["predictor"]
        try:
            lpmatrix = fit.evaluate_lpmatrix(grid)
            fit.predict_response(grid)
            fit.predict_ci(grid, level=0.9)
        except ValueError as error:
            assert not reads_within(predictor, grid.shape[1]), (case, str(error), frame)
            continue
        assert lpmatrix.shape == (grid.shape[0], len(fit.beta)), (case, frame)
        outcomes["predicted"] += 1
    # Both ways are taken often: the damage is neither all caught by the syntax nor all harmless.
    assert outcomes["refused"] > CASES // 2 and outcomes["read"] > CASES // 50, outcomes
    assert outcomes["predicted"] > CASES // 100, outcomes

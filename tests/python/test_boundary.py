"""The boundary between Python and the C++ core: masked arrays are refused, and memory exhaustion
inside a call raises MemoryError instead of ending the process."""

import contextlib
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pelun

FILL_1D = "masked arrays are not supported; fill or drop the masked values first (.filled(value) or .compressed())"
FILL_2D = ("masked arrays are not supported; fill or drop the masked values first "
           "(.filled(value) or numpy.ma.compress_rows(...))")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    x = rng.uniform(size=(60, 2))
    y = np.sin(2 * np.pi * x[:, 0]) + rng.normal(scale=0.2, size=60)
    return x, y


@pytest.fixture(scope="module")
def gam(data):
    x, y = data
    return pelun.fit("gaussian", x, y)


# --- masked arrays --------------------------------------------------------------------------------------------

def masked(array, mask=True):
    return np.ma.array(array, mask=np.broadcast_to(mask, array.shape))


def call_with_masked(function, name, data, gam):
    """Calls `function` (a module function or a FittedGam method) with valid arguments, `name` masked."""
    x, y = data
    common = {"family_name": "gaussian", "x": x, "y": y, "weights": np.ones_like(y)}
    if function == "fit":
        target, arguments = pelun.fit, common
    elif function == "fit_additive":
        target, arguments = pelun.fit_additive, {**common, "terms": [(0, "cr"), (1, "cr")]}
    elif function == "predict_diff":
        target, arguments = gam.predict_diff, {"x_a": x[:5], "x_b": x[5:10]}
    else:
        target, arguments = getattr(gam, function), {"x_new": x[:5]}
    return target(**{**arguments, name: masked(arguments[name])})


MASKED_ARGUMENTS = [
    ("fit", "x"), ("fit", "y"), ("fit", "weights"),
    ("fit_additive", "x"), ("fit_additive", "y"), ("fit_additive", "weights"),
    ("evaluate_lpmatrix", "x_new"), ("predict", "x_new"), ("predict_response", "x_new"), ("predict_ci", "x_new"),
    ("predict_diff", "x_a"), ("predict_diff", "x_b"),
]


@pytest.mark.parametrize("function, name", MASKED_ARGUMENTS, ids=[f"{f}-{n}" for f, n in MASKED_ARGUMENTS])
def test_masked_array_arguments_are_refused(data, gam, function, name):
    with pytest.raises(TypeError) as info:
        call_with_masked(function, name, data, gam)
    message = FILL_1D if name in ("y", "weights") else FILL_2D
    assert str(info.value) == f"argument '{name}': {message}"
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("make", [
    lambda a: masked(a, mask=False),       # a mask with nothing masked
    lambda a: np.ma.array(a),              # no mask at all (nomask)
    lambda a: np.ma.array(a.astype(np.float32)),  # and whatever the dtype
    lambda a: masked(a).view(type("MaskedSub", (np.ma.MaskedArray,), {})),  # subclasses of MaskedArray
], ids=["unmasked-values", "nomask", "float32", "subclass"])
def test_every_masked_array_is_refused(data, gam, make):
    with pytest.raises(TypeError, match=r"^argument 'x_new': masked arrays are not supported"):
        gam.predict(make(data[0][:3]))


def test_masked_values_are_not_read_as_numbers(gam):
    # Under the mask lies a value far outside the data; reading it would extrapolate wildly.
    x_new = np.ma.array([[0.5, 0.5], [1e5, 0.5]], mask=[[False, False], [True, False]])
    with pytest.raises(TypeError, match="masked arrays are not supported"):
        gam.predict(x_new)


def test_other_ndarray_subclasses_are_read_as_arrays(data, gam):
    subclass = type("Plain", (np.ndarray,), {})
    x, y = data
    assert np.array_equal(gam.predict(x[:5].view(subclass)), gam.predict(x[:5]))
    refit = pelun.fit("gaussian", x.view(subclass), y.view(subclass), weights=np.ones_like(y).view(subclass))
    assert np.array_equal(refit.beta, gam.beta)


def test_masked_check_comes_before_the_dtype_check(gam):
    with pytest.raises(TypeError, match=r"^argument 'x_new': masked arrays are not supported"):
        gam.predict(np.ma.array([[1, 2]], dtype=np.int64))


# --- memory exhaustion --------------------------------------------------------------------------------------

def under_address_sanitizer():
    # AddressSanitizer's operator new reports and aborts instead of throwing std::bad_alloc.
    try:
        with open("/proc/self/maps") as maps:
            return "libasan" in maps.read()
    except OSError:
        return False


needs_bad_alloc = pytest.mark.skipif(
    not sys.platform.startswith("linux") or under_address_sanitizer(),
    reason="needs Linux address-space limits and an allocator that throws std::bad_alloc")


def address_space_in_use():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


@contextlib.contextmanager
def address_space_limit(headroom):
    """Caps this process's address space `headroom` bytes above what it uses now, so that an allocation
    larger than that fails at once, whatever the machine's memory and overcommit policy."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = address_space_in_use() + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit if hard == resource.RLIM_INFINITY else min(limit, hard), hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def one_level_per_row(n=40_000):
    rng = np.random.default_rng(7)
    return rng.uniform(size=(n, 1)), rng.normal(size=n)


# Designs no memory can hold: (case id, call). The random effects have one level per observation, an
# n × n design of 12.8 GB.
IMPOSSIBLE_DESIGNS = [
    ("fit-k=2**40", lambda x, y: pelun.fit("gaussian", x, y, k=2**40)),
    ("fit-k=2**62", lambda x, y: pelun.fit("gaussian", x, y, k=2**62)),
    ("fit-re-40000-levels", lambda x, y: pelun.fit("gaussian", *one_level_per_row(), design="re")),
    ("fit_additive-cr-k=2**40", lambda x, y: pelun.fit_additive("gaussian", x, y, [(0, "cr", 2**40)])),
    ("fit_additive-te-2**20x2**20",
     lambda x, y: pelun.fit_additive("gaussian", x, y, [((0, 1), "te", (2**20, 2**20))])),
    ("fit_additive-re-40000-levels",
     lambda x, y: pelun.fit_additive("gaussian", *one_level_per_row(), [(0, "re")])),
]


@needs_bad_alloc
@pytest.mark.parametrize("call", [case[1] for case in IMPOSSIBLE_DESIGNS], ids=[case[0] for case in IMPOSSIBLE_DESIGNS])
def test_an_impossible_design_raises_and_the_interpreter_lives_on(data, gam, call):
    x, y = data
    with address_space_limit(1 << 30):
        # ValueError when the size is refused before anything is allocated
        with pytest.raises((MemoryError, ValueError)) as info:
            call(x, y)
    if info.type is MemoryError:
        assert str(info.value).startswith("pelun could not allocate the memory this call needs (")
    refit = pelun.fit("gaussian", x, y)
    assert np.array_equal(refit.beta, gam.beta)


# Run in a fresh interpreter with its address space capped 64 MB above what it uses once the data are made:
# every call whose working memory is larger fails inside the core. A crash shows as a non-zero exit.
ORDINARY_ALLOCATIONS = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import pelun

    def in_use():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    rng = np.random.default_rng(3)
    # 4 000 000 rows: the knots' sort and the compact model matrix alone need
    # more than the 64 MB allowed below.
    x = rng.uniform(size=(4_000_000, 2))
    y = x[:, 0] + rng.normal(size=4_000_000)
    w = np.ones(4_000_000)
    gam = pelun.fit("gaussian", x[:500], y[:500])
    x_new = rng.uniform(size=(2_000_000, 2))  # 2 000 000 × 10 lpmatrix: 160 MB
    terms = [(0, "cr", 64), (1, "cr", 64)]
    arguments = [x, y, w, gam, x_new, terms] + terms
    counts = [sys.getrefcount(a) for a in arguments]

    calls = {
        "fit": lambda: pelun.fit("gaussian", x, y, weights=w, k=64),
        "fit_additive": lambda: pelun.fit_additive("gaussian", x, y, terms, weights=w),
        "evaluate_lpmatrix": lambda: gam.evaluate_lpmatrix(x_new),
        "predict": lambda: gam.predict(x_new),
        "predict_response": lambda: gam.predict_response(x_new),
        "predict_ci": lambda: gam.predict_ci(x_new),
        "predict_diff": lambda: gam.predict_diff(x_new, x_new),
    }
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = in_use() + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit if hard == resource.RLIM_INFINITY else min(limit, hard), hard))
    raised = {}
    for name, call in calls.items():
        try:
            call()
            raised[name] = None
        except MemoryError as error:
            raised[name] = str(error)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    assert [sys.getrefcount(a) for a in arguments] == counts, "a reference leaked"
    for name, message in raised.items():
        assert message is not None, name + " did not raise MemoryError"
        assert message.startswith("pelun could not allocate the memory this call needs ("), (name, message)
    # The interpreter and the module carry on.
    again = pelun.fit("gaussian", x[:500], y[:500])
    assert np.array_equal(again.predict(x_new[:10]), gam.predict(x_new[:10]))
    print("survived", len(raised))
""")


@needs_bad_alloc
def test_ordinary_allocations_that_fail_raise_memory_error():
    result = subprocess.run([sys.executable, "-c", ORDINARY_ALLOCATIONS], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["survived", "7"]

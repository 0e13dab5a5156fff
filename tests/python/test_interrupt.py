"""Ctrl-C during a long fit stops it between outer iterations, not at its end."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(os.name != "posix", reason="sends SIGINT with the POSIX shell's kill")

# Run in a child process: the signal goes to the whole process. The slow fit
# is timed uninterrupted first, and the interrupted one is signalled a tenth
# of that time in; a fit checking only at its end would take the full time.
# Like Ctrl-C at a terminal, the signal comes from outside the process: the
# fit holds the GIL, so no Python thread of the child could send it in time.
CHILD = textwrap.dedent("""
    import json, os, signal, subprocess, sys, time, traceback
    import numpy as np
    import pelun

    class Stop(Exception):
        pass

    def raise_stop(signum, frame):
        raise Stop("from the handler")

    rng = np.random.default_rng(5)
    n = 20_000
    x = rng.uniform(size=(n, 4))
    y = rng.poisson(np.exp(np.sin(2 * np.pi * x[:, 0]) + 0.5 * x[:, 1] + np.cos(3 * x[:, 3]))).astype(float)
    terms = [(j, "cr", 8) for j in range(4)]
    small = [x[:500], y[:500], terms]

    start = time.perf_counter()
    full = pelun.fit_additive("poisson", x, y, terms)
    uninterrupted = time.perf_counter() - start
    before = pelun.fit_additive("poisson", *small).beta.tolist()

    runs = {}
    for name, handler, expected in [("default", signal.default_int_handler, KeyboardInterrupt),
                                    ("custom", raise_stop, Stop)]:
        signal.signal(signal.SIGINT, handler)
        start = time.perf_counter()
        sender = subprocess.Popen(["sh", "-c", f"sleep {uninterrupted / 10:.3f}; kill -INT {os.getpid()}"])
        try:
            pelun.fit_additive("poisson", x, y, terms)
        except expected as error:
            runs[name] = {"seconds": time.perf_counter() - start, "args": list(error.args),
                          "line": traceback.extract_tb(error.__traceback__)[0].line}
        sender.wait()
    signal.signal(signal.SIGINT, signal.default_int_handler)

    after = pelun.fit_additive("poisson", *small).beta.tolist()
    json.dump({"uninterrupted": uninterrupted, "iterations": full.n_iters, "runs": runs,
               "same_after": after == before}, sys.stdout)
""")


@pytest.fixture(scope="module")
def child_report(tmp_path_factory):
    script = tmp_path_factory.mktemp("interrupt") / "child.py"  # a file, so tracebacks show its lines
    script.write_text(CHILD)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("handler, args", [("default", []), ("custom", ["from the handler"])])
def test_signal_handler_exception_stops_the_fit_well_before_its_end(child_report, handler, args):
    assert child_report["iterations"] >= 4  # one iteration is a small part of the fit
    run = child_report["runs"][handler]
    assert run["seconds"] < child_report["uninterrupted"] / 2
    # the handler's own exception, raised out of the fit call (the script's frame is there)
    assert run["args"] == args
    assert "pelun.fit_additive(" in run["line"]


def test_interpreter_keeps_working_after_an_interrupted_fit(child_report):
    assert child_report["same_after"]

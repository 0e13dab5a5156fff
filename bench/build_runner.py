"""Runs a snippet of Python in a fresh process against one pelun build: this tree's installed package (build "")
or an earlier one installed with `pip install --target DIR <tree>` (build DIR). One BLAS thread either way."""

import json
import os
import subprocess
import sys


def run_in_build(build, code, timeout=3600):
    """The JSON the snippet prints on its last line, or {"error": ...} when the process fails."""
    env = dict(os.environ)
    if build:
        # A package installed with --target finds the OpenBLAS wheel's library only through the loader path.
        import scipy_openblas32
        env["PYTHONPATH"] = build + os.pathsep + env.get("PYTHONPATH", "")
        env["LD_LIBRARY_PATH"] = scipy_openblas32.get_lib_dir() + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    env["OPENBLAS_NUM_THREADS"] = "1"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=timeout)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])

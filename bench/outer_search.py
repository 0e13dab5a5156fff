"""The outer smoothing-parameter search on Poisson models that real data call for, side by side with an earlier build.

Two simulated datasets of the shapes users bring:
  counts   112 yearly event counts whose rate falls smoothly over the years; s(year) fitted to all rows and to
           each of five cross-validation folds' training rows;
  deaths   4,863 daily death counts with a long smooth trend in time, a temperature effect and a joint effect of
           two pollutants: s(time, k=100) + s(temperature) + te(pm10, o3), all rows and five folds.

Every fit runs in a fresh process per build (this tree's installed package, and the build given by --before, a
directory made by `pip install --target DIR <older tree>`), so the two are timed in the same run on the same
machine. Writes bench/OUTER_SEARCH.md and bench/outer_search.json.

    python bench/outer_search.py --before /tmp/pelun_before [--repeats 3]
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
FOLDS = 5


def counts_data():
    rng = np.random.default_rng(1851)
    year = np.arange(1851, 1963, dtype=float)
    rate = np.exp(0.2 + 1.1 / (1.0 + np.exp((year - 1890.0) / 6.0)) + 0.15 * np.sin((year - 1851) / 9.0))
    return year[:, None], rng.poisson(rate).astype(float), [(0, "cr", 10)]


def deaths_data():
    rng = np.random.default_rng(1987)
    n = 4863
    t = np.arange(n, dtype=float)
    season = np.cos(2 * np.pi * t / 365.25)
    temp = 12.0 - 12.0 * season + rng.normal(0.0, 4.0, n)
    pm10 = np.exp(3.3 + 0.25 * season + rng.normal(0.0, 0.45, n))
    o3 = np.clip(20.0 - 12.0 * season + 0.05 * (pm10 - 27.0) + rng.normal(0.0, 6.0, n), 0.5, None)
    eta = (4.75 - 0.08 * t / n + 0.07 * season + 0.04 * np.sin(2 * np.pi * t / 900.0)
           + 0.0004 * (temp - 12.0) ** 2 + 0.0006 * (pm10 - 27.0) + 0.0015 * (o3 - 20.0)
           + 0.00003 * (pm10 - 27.0) * (o3 - 20.0))
    y = rng.poisson(np.exp(eta)).astype(float)
    x = np.column_stack([t, temp, pm10, o3])
    return x, y, [(0, "cr", 100), (1, "cr", 10), ((2, 3), "te", (5, 5))]


DATASETS = {"counts": counts_data, "deaths": deaths_data}


def fold_rows(n, fold):
    """Training rows of one of five interleaved folds; fold None is every row."""
    rows = np.arange(n)
    return rows if fold is None else rows[rows % FOLDS != fold]


def child(dataset, fold, repeats):
    """One fit in this process: the median time of `repeats` runs and the record's search summary."""
    import time
    import warnings

    import pelun

    x, y, terms = DATASETS[dataset]()
    rows = fold_rows(len(y), None if fold < 0 else fold)
    x, y = np.ascontiguousarray(x[rows]), y[rows]
    times = []
    for _ in range(repeats):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            started = time.perf_counter()
            fit = pelun.fit_additive("poisson", x, y, terms)
            times.append(time.perf_counter() - started)
    return {"time": sorted(times)[len(times) // 2], "n_iters": fit.n_iters, "converged": bool(fit.converged),
            "reml_value": fit.reml_value, "edf_total": fit.edf_total, "rho": list(fit.rho)}


def run_child(build, dataset, fold, repeats):
    env = dict(os.environ)
    if build:
        # A package installed with --target finds the OpenBLAS wheel's library only through the loader path.
        import scipy_openblas32
        env["PYTHONPATH"] = build + os.pathsep + env.get("PYTHONPATH", "")
        env["LD_LIBRARY_PATH"] = scipy_openblas32.get_lib_dir() + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    env["OPENBLAS_NUM_THREADS"] = "1"
    code = (f"import sys, json; sys.path.insert(0, {str(HERE)!r}); import outer_search; "
            f"print(json.dumps(outer_search.child({dataset!r}, {fold}, {repeats})))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=1800)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def summary_row(dataset, label, records):
    ok = [r for r in records if "error" not in r]
    converged = sum(r["converged"] for r in ok)
    return (f"| {dataset} | {label} | {sum(r['time'] for r in ok):.2f} | "
            f"{sum(r['n_iters'] for r in ok)} | {converged}/{len(records)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="directory holding the earlier build's pelun package")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--datasets", nargs="*", default=list(DATASETS))
    args = parser.parse_args()

    builds = {"before": args.before, "after": ""}
    results = []
    for dataset in args.datasets:
        for fold in [-1, *range(FOLDS)]:
            for label, build in builds.items():
                record = run_child(build, dataset, fold, args.repeats)
                record.update(dataset=dataset, fold=fold, build=label)
                results.append(record)
                print(json.dumps(record), flush=True)
    (HERE / "outer_search.json").write_text(json.dumps(results, indent=1) + "\n")

    lines = ["# The outer search on Poisson models: before and after, side by side", "",
             "Generated by `bench/outer_search.py`; each fit is the median of "
             f"{args.repeats} runs in a fresh process, one BLAS thread.", "",
             "## Per fit", "",
             "| data | rows | build | time (s) | outer iterations | converged | criterion | edf |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        rows = "all" if r["fold"] < 0 else f"fold {r['fold']}"
        if "error" in r:
            lines.append(f"| {r['dataset']} | {rows} | {r['build']} | error: {r['error']} | | | | |")
            continue
        lines.append(f"| {r['dataset']} | {rows} | {r['build']} | {r['time']:.3f} | {r['n_iters']} | "
                     f"{r['converged']} | {r['reml_value']:.6f} | {r['edf_total']:.3f} |")
    lines += ["", "## Totals over the six fits of each dataset", "",
              "| data | build | time (s) | outer iterations | converged |", "|---|---|---|---|---|"]
    for dataset in args.datasets:
        for label in builds:
            lines.append(summary_row(dataset, label, [r for r in results
                                                      if r["dataset"] == dataset and r["build"] == label]))
    (HERE / "OUTER_SEARCH.md").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

"""Whole-fit time and peak memory of pelun against an earlier build, side by side in one run.

Workloads (simulated, one BLAS thread, each fit in a fresh process per build):
  gaussian      y = f(x) + noise, one cr smooth, k = 20, n = 10⁶
  poisson       counts with log rate f(x), one cr smooth, k = 20, n = 10⁶
  additive      Gaussian, four cr smooths, k = 10 each, n = 10⁶
  tensor        Gaussian, te(x1, x2) with 10 × 10 margins, n = 10⁵
  gaussian-n    the Gaussian smooth at n = 10⁴, 10⁵, 10⁶, 10⁷ (time against n, and the peak at 10⁷)

The earlier build is a directory made by `pip install --target DIR <older tree>` (--before), or the results of
an earlier run saved as JSON (--saved). Besides the times and peaks, each pair is compared for agreement: the
largest |Δρ̂| and the largest |Δβ| relative to max|β|. Writes bench/FIT_SPEED.md and bench/fit_speed.json.

    python bench/fit_speed.py --before /tmp/pelun_before [--repeats 3] [--workloads gaussian poisson]
"""

import argparse
import json
from pathlib import Path

import numpy as np

from build_runner import run_in_build

HERE = Path(__file__).resolve().parent


def _smooth(x):
    return np.sin(2 * np.pi * x) + 0.5 * x


def data(workload, n):
    rng = np.random.default_rng(20261212)
    if workload in ("gaussian", "gaussian-n"):
        x = rng.uniform(size=(n, 1))
        return "gaussian", x, _smooth(x[:, 0]) + rng.normal(0.0, 0.5, n), None
    if workload == "poisson":
        x = rng.uniform(size=(n, 1))
        return "poisson", x, rng.poisson(np.exp(1.0 + _smooth(x[:, 0]))).astype(float), None
    if workload == "additive":
        x = rng.uniform(size=(n, 4))
        y = (_smooth(x[:, 0]) + np.cos(3 * x[:, 1]) + x[:, 2] ** 2 + np.sin(5 * x[:, 3])
             + rng.normal(0.0, 0.5, n))
        return "gaussian", x, y, [(j, "cr", 10) for j in range(4)]
    if workload == "tensor":
        x = rng.uniform(size=(n, 2))
        y = np.sin(3 * x[:, 0]) * np.cos(4 * x[:, 1]) + rng.normal(0.0, 0.3, n)
        return "gaussian", x, y, [((0, 1), "te", (10, 10))]
    raise ValueError(workload)


def child(workload, n, repeats):
    """Fits in this process: the median time of `repeats`, the peak resident memory of the fit and its estimates."""
    import time
    import warnings

    import pelun
    from process_memory import reset_high_water_mark, rss_kib

    family, x, y, terms = data(workload, n)
    times, peak = [], 0
    for _ in range(repeats):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            reset_high_water_mark()
            started = time.perf_counter()
            if terms is None:
                fit = pelun.fit(family, x, y, k=20)
            else:
                fit = pelun.fit_additive(family, x, y, terms)
            times.append(time.perf_counter() - started)
            peak = max(peak, rss_kib("VmHWM:"))
    return {"time": sorted(times)[len(times) // 2], "peak_mib": peak / 1024.0, "n_iters": fit.n_iters,
            "converged": bool(fit.converged), "rho": list(fit.rho), "beta": list(fit.beta)}


CASES = {
    "gaussian": [1_000_000], "poisson": [1_000_000], "additive": [1_000_000], "tensor": [100_000],
    "gaussian-n": [10_000, 100_000, 1_000_000, 10_000_000],
}


def agreement(before, after):
    rho = np.max(np.abs(np.subtract(before["rho"], after["rho"]))) if before["rho"] else 0.0
    beta_b, beta_a = np.asarray(before["beta"]), np.asarray(after["beta"])
    return float(rho), float(np.max(np.abs(beta_b - beta_a)) / np.max(np.abs(beta_b)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--before", help="directory holding the earlier build's pelun package")
    source.add_argument("--saved", help="fit_speed.json of an earlier run, whose 'after' records stand as before")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--workloads", nargs="*", default=list(CASES))
    args = parser.parse_args()

    saved = {}
    if args.saved:
        for r in json.loads(Path(args.saved).read_text()):
            if r["build"] == "after":
                saved[(r["workload"], r["n"])] = dict(r, build="before")
    results = []
    for workload in args.workloads:
        for n in CASES[workload]:
            repeats = min(2, args.repeats) if n >= 10_000_000 else args.repeats
            builds = {"after": ""} if args.saved else {"before": args.before, "after": ""}
            pair = {}
            for label, build in builds.items():
                code = (f"import sys, json; sys.path.insert(0, {str(HERE)!r}); import fit_speed; "
                        f"print(json.dumps(fit_speed.child({workload!r}, {n}, {repeats})))")
                record = run_in_build(build, code)
                record.update(workload=workload, n=n, build=label)
                pair[label] = record
                print(json.dumps({k: v for k, v in record.items() if k != "beta"}), flush=True)
            if args.saved:
                pair["before"] = saved.get((workload, n), {"error": "not in the saved results"})
            results += [pair["before"], pair["after"]]
    (HERE / "fit_speed.json").write_text(json.dumps(results, indent=1) + "\n")

    lines = ["# Whole fits against an earlier build, side by side", "",
             "Generated by `bench/fit_speed.py`; each fit is the median of "
             f"{args.repeats} runs (2 at n = 10⁷) in a fresh process, one BLAS thread. Speed-up is before / after; "
             "|Δρ̂| and relative Δβ compare the two builds' estimates.", "",
             "| workload | n | before (s) | after (s) | speed-up | peak before (MiB) | peak after (MiB) | "
             "outer iterations | converged | max |Δρ̂| | relative Δβ |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for before, after in zip(results[::2], results[1::2]):
        label = f"| {after['workload']} | {after['n']:,} |"
        if "error" in before or "error" in after:
            lines.append(f"{label} {before.get('error', '')} | {after.get('error', '')} | | | | | | | |")
            continue
        rho, beta = agreement(before, after)
        lines.append(f"{label} {before['time']:.3f} | {after['time']:.3f} | {before['time'] / after['time']:.2f}× | "
                     f"{before['peak_mib']:.0f} | {after['peak_mib']:.0f} | {before['n_iters']} → {after['n_iters']} | "
                     f"{before['converged']} → {after['converged']} | {rho:.1e} | {beta:.1e} |")
    (HERE / "FIT_SPEED.md").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

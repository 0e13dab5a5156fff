"""Side-by-side benchmark of pelun's ordered-category fits (run by bench/compare.py).

One smooth of one covariate, R = 4 categories, against what a Python user would do instead: statsmodels'
OrderedModel (logit) on an unpenalized B-spline basis of the same dimension. Every case runs in a fresh
process (bench/ordinal_case.py) under a time cap, as in compare.py; writes ORDINAL.md and ordinal.json.

    python bench/ordinal.py                  # about a minute on 2 cores
    python bench/ordinal.py --quick --out /tmp/bench-quick
    python bench/ordinal.py --report-only    # the report again from ordinal.json
"""

import sys
from pathlib import Path

import compare_workloads as wl
import family_parts
from compare import HERE, fmt_num, fmt_time, median_time, run_job, seed_of
from family_parts import find, mean_excess, mean_of, mean_sd, values

NAME, REPORT = "ordinal", "ORDINAL.md"
CAP, QUICK_CAP = 120.0, 90.0
CASE = HERE / "ordinal_case.py"
WORKLOAD = "ocat"
TEST_SEED = seed_of(WORKLOAD, 10 ** 9)  # the seed of a size never fitted: a test sample apart from all data
SYSTEMS = [("pelun", f"pelun ocat, k = {wl.K_SINGLE}"),
           ("orderedmodel", f"statsmodels OrderedModel (logit), B-splines df = {wl.K_SINGLE - 1}")]
TRUE_GAPS = [b - a for a, b in zip(wl.OCAT_CUTS[:-1], wl.OCAT_CUTS[1:])]


def plan(quick):
    """The cases in run order: (n, system key, replicates)."""
    sizes = [(10 ** 3, 2)] if quick else [(10 ** 3, 5), (10 ** 4, 2)]
    return [(n, key, reps) for n, reps in sizes for key, _ in SYSTEMS]


def run_case(case, args, results):
    n, key, replicates = case
    job = {"system": key, "workload": WORKLOAD, "n": n, "seed": seed_of(WORKLOAD, n),
           "options": {"test_seed": TEST_SEED}, "max_repeats": args.max_repeats,
           "repeat_budget": args.repeat_budget, "replicates": replicates, "replicate_budget": args.replicate_budget}
    return run_job(job, args.cap, CASE, workload=WORKLOAD, n=n, system=key, label=dict(SYSTEMS)[key])


def line(r):
    return (f"ocat n={r['n']:>7,} {r['system']:13s} {r['status'][:40]:10s} fit {fmt_time(median_time(r)):>7s} s  "
            f"gaps {fmt_num(mean_of(r, 'gap1'))} {fmt_num(mean_of(r, 'gap2'))}  curve rmse "
            f"{fmt_num(mean_of(r, 'curve_rmse'))}  log loss {fmt_num(mean_of(r, 'log_loss'), 4)}  "
            f"(case {r['wall']:.0f} s)")


# --- the report ----------------------------------------------------------------------------------------

def mean_abs(r, key):
    v = values(r, key)
    return sum(abs(e) for e in v) / len(v) if v else None


def case_rows(results):
    lines = ["| n | system | fit time (s) | × pelun's time | gap α₂ − α₁ | \\|error\\| | gap α₃ − α₂ | \\|error\\| | "
             "curve RMSE | held-out log loss | excess over the truth | replicates | edf |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for n in sorted({r["n"] for r in results}):
        for row in family_parts.timed_rows([find(results, WORKLOAD, n, key) for key, _ in SYSTEMS], 10):
            if isinstance(row, str):
                lines.append(row)
                continue
            r, t, ratio = row
            note = "" if r["status"] == "ok" else f" ({r['status']})"
            lines.append(f"| {n:,} | {r['label']}{note} | {fmt_time(t)} | {ratio} | {mean_sd(r, 'gap1')} | "
                         f"{fmt_num(mean_abs(r, 'gap1_error'), 2)} | {mean_sd(r, 'gap2')} | "
                         f"{fmt_num(mean_abs(r, 'gap2_error'), 2)} | {mean_sd(r, 'curve_rmse')} | "
                         f"{fmt_num(mean_of(r, 'log_loss'), 4)} | "
                         f"{fmt_num(mean_excess(r, 'log_loss', 'truth_log_loss'), 2)} | "
                         f"{len(r.get('replicates', []))} | {fmt_num(mean_of(r, 'edf'))} |")
    return lines


def write_report(run, path):
    results = run["results"]
    truth = next((x["truth_log_loss"] for r in results for x in r.get("replicates", [])), None)
    sizes = {n: reps for n, _, reps in plan(run["args"]["quick"])}
    out = family_parts.preamble(run, "pelun's ordered-category fits against what a Python user would do instead",
                                "ordinal.py", f"{NAME}.json", ["statsmodels", "patsy"]) + [
        "## What is measured", "",
        "- Data: x ~ U(0, 1), latent η(x) = 0.5 + sin 2πx; y is the category r of 1 … 4 whose interval "
        "(α_{r−1}, α_r] holds η(x) plus standard logistic noise, with cut-points α = (−1, 0.5, 2), so both gaps "
        "are 1.5.",
        f"- Every case (n × system) runs in a fresh process with a fixed seed (the same data for both systems), "
        f"one small untimed warm-up fit, then up to {run['args']['max_repeats']} timed fits of the same data "
        f"(fewer once {run['args']['repeat_budget']:.0f} s are spent); **fit time** is their median. "
        + ", ".join(f"{reps} replicate data sets at n = {n:,}" for n, reps in sizes.items())
        + f" are fitted for the averages; a case stops at a {run['args']['cap']:.0f} s cap.",
        "- The two parameterisations place η differently (pelun fixes α₁ = −1 and keeps an intercept in η; "
        "OrderedModel has no intercept and a free first threshold), so like is compared with like: the **gaps** "
        "between consecutive cut-points (pelun's exp θ̂, OrderedModel's threshold differences; mean ± sd over "
        "the replicates, and the mean absolute error against 1.5) and the **curve** η(x) − α₁ less its mean "
        "over a 200-point grid on [0.01, 0.99], against the truth centred the same way (RMSE on the grid, "
        "mean ± sd).",
        f"- **held-out log loss**: the mean −log p of the observed category on one independent test sample of "
        f"10⁴ rows (the same for every case); *excess over the truth*: that less the log loss of the true model "
        f"on the same sample" + (f" ({truth:.4f})." if truth is not None else "."),
        f"- **pelun**: `pelun.fit('ocat', X, y, r=4, k={wl.K_SINGLE})`, the cut-points estimated with the "
        "smoothing parameter; probabilities from `pelun.ocat_probabilities`.",
        f"- **statsmodels OrderedModel**: `OrderedModel(y, B, distr='logit').fit(method='bfgs')` on patsy's "
        f"`bs(x, df={wl.K_SINGLE - 1}, degree=3) - 1` (no intercept column, which OrderedModel refuses: its "
        f"first threshold is the location), so {wl.K_SINGLE - 1} spline coefficients and the location span the "
        f"same {wl.K_SINGLE}-dimensional cubic spline space as pelun's basis; no penalty (the *edf* column counts "
        "its free curve parameters). BFGS, as in statsmodels' own examples: in a trial at n = 10³ the default "
        "Nelder–Mead stopped unconverged at its iteration limit (log-likelihood −1357 against BFGS's −1268) "
        "and Newton's method took over a minute. Thresholds from `transform_threshold_params`, the curve from "
        "`predict(..., which='linpred')`, probabilities from the results' `predict`.", "",
        "## Ordered categories, R = 4", ""] + case_rows(results) + [""]
    out += family_parts.warnings_section(results, lambda r: f"{r['label']}, n = {r['n']:,}")
    Path(path).write_text("\n".join(out))


if __name__ == "__main__":
    family_parts.main(sys.modules[__name__])

"""Side-by-side benchmark of pelun's smooth quantile fits (run by bench/compare.py).

One smooth of one covariate at τ = 0.1, 0.5, 0.9, against what a Python user would do instead: scikit-learn's
QuantileRegressor on spline features with its penalty chosen by cross-validation, and statsmodels' QuantReg on
an unpenalized B-spline basis. Every case runs in a fresh process (bench/quantile_case.py) under a time cap, as
in compare.py; a system over the cap is not started again at that size or above. Writes QUANTILE.md and
quantile.json.

    python bench/quantile.py                  # about 7 minutes on 2 cores
    python bench/quantile.py --quick --out /tmp/bench-quick
    python bench/quantile.py --report-only    # the report again from quantile.json
"""

import sys
from pathlib import Path

import compare_workloads as wl
import family_parts
from compare import HERE, fmt_num, fmt_time, median_time, run_job, seed_of
from family_parts import mean_excess, mean_of, mean_sd
from quantile_case import ALPHAS, BASIS

NAME, REPORT = "quantile", "QUANTILE.md"
CAP, QUICK_CAP = 120.0, 90.0
LIMITS = {"replicate_budget": 30.0}  # a second replicate of the cross-validated search at n = 10⁴ would not fit
CASE = HERE / "quantile_case.py"
WORKLOAD = "quantile"
TEST_SEED = seed_of(WORKLOAD, 10 ** 9)  # the seed of a size never fitted: a test sample apart from all data
TAUS = [0.1, 0.5, 0.9]
SYSTEMS = [("pelun", "pelun quantile"),
           ("pelun-elf", "pelun quantile, refit with elf_lambda = scale / 10"),
           ("sklearn", "scikit-learn QuantileRegressor, α by 3-fold CV"),
           ("quantreg", "statsmodels QuantReg, B-splines")]


def plan(quick):
    """The cases in run order: (n, τ, system key, replicates)."""
    sizes = [(10 ** 3, 2)] if quick else [(10 ** 3, 5), (10 ** 4, 2), (10 ** 5, 1)]
    return [(n, tau, key, reps) for n, reps in sizes for tau in TAUS for key, _ in SYSTEMS]


def run_case(case, args, results):
    n, tau, key, replicates = case
    fields = {"workload": WORKLOAD, "n": n, "tau": tau, "system": key, "label": dict(SYSTEMS)[key]}
    over = next((r for r in results if r["system"] == key and r["status"] == "timeout"), None)
    if over is not None:  # it did not finish at this size or a smaller one: not started again
        return {**fields, "status": f"not run: over the cap at n = {over['n']:,}, τ = {over['tau']:g}", "wall": 0.0}
    job = {"system": key, "workload": WORKLOAD, "n": n, "seed": seed_of(WORKLOAD, n),
           "options": {"tau": tau, "test_seed": TEST_SEED, "elf": key == "pelun-elf"},
           "max_repeats": args.max_repeats, "repeat_budget": args.repeat_budget, "replicates": replicates,
           "replicate_budget": args.replicate_budget}
    return run_job(job, args.cap, CASE, **fields)


def line(r):
    return (f"quantile n={r['n']:>7,} τ={r['tau']:.1f} {r['system']:10s} {r['status'][:40]:10s} fit "
            f"{fmt_time(median_time(r)):>7s} s  pinball {fmt_num(mean_of(r, 'pinball'), 4)}  below "
            f"{fmt_num(mean_of(r, 'below'))}  rmse {fmt_num(mean_of(r, 'rmse'))}  (case {r['wall']:.0f} s)")


# --- the report ----------------------------------------------------------------------------------------

def find(results, n, tau, key):
    return next((r for r in results if (r["n"], r["tau"], r["system"]) == (n, tau, key)), None)


def status_text(r, cap):
    return f"over the {cap:.0f} s cap" if r["status"] == "timeout" else r["status"]


def case_rows(results, tau, cap):
    lines = ["| n | system | fit time (s) | × pelun's time | pinball loss | excess over the truth | share below | "
             "RMSE | replicates | edf |", "|---|---|---|---|---|---|---|---|---|---|"]
    for n in sorted({r["n"] for r in results if r["tau"] == tau}):
        records = [find(results, n, tau, key) for key, _ in SYSTEMS]
        for row in family_parts.timed_rows(records, 7, lambda r: status_text(r, cap)):
            if isinstance(row, str):
                lines.append(row)
                continue
            r, t, ratio = row
            alphas = sorted({x["alpha"] for x in r.get("replicates", []) if "alpha" in x})
            edf = fmt_num(mean_of(r, "edf")) + (f" (α = {', '.join(f'{a:g}' for a in alphas)})" if alphas else "")
            note = "" if r["status"] == "ok" else f" ({r['status']})"
            lines.append(f"| {n:,} | {r['label']}{note} | {fmt_time(t)} | {ratio} | "
                         f"{fmt_num(mean_of(r, 'pinball'), 4)} | "
                         f"{fmt_num(mean_excess(r, 'pinball', 'truth_pinball'), 2)} | "
                         f"{fmt_num(mean_of(r, 'below'))} | {mean_sd(r, 'rmse')} | "
                         f"{len(r.get('replicates', []))} | {edf} |")
    return lines


def loss_scale_section(results):
    """pelun's automatic fit against its refit with a tenth of the loss scale, by τ and n."""
    pairs = [(tau, n, find(results, n, tau, "pelun"), find(results, n, tau, "pelun-elf"))
             for tau in TAUS for n in sorted({r["n"] for r in results})]
    pairs = [(tau, n, a, b) for tau, n, a, b in pairs if a and b and a.get("replicates") and b.get("replicates")]
    if not pairs:
        return []
    out = ["## pelun's loss scale", "",
           "pelun fits the quantile by a smoothed check loss whose width, the fit's `scale`, it chooses itself. "
           "The automatic fit against the refit with `elf_lambda = scale / 10` (the second pelun row above), "
           "by τ and n: where the automatic fit's share below stays off τ as n grows and its RMSE stops "
           "falling while the refit's keeps falling, the error is the loss's smoothing, not the basis's.", "",
           "| τ | n | scale (automatic) | share below: automatic / refit | RMSE: automatic / refit |",
           "|---|---|---|---|---|"]
    out += [f"| {tau:g} | {n:,} | {fmt_num(mean_of(a, 'scale'))} | {fmt_num(mean_of(a, 'below'))} / "
            f"{fmt_num(mean_of(b, 'below'))} | {fmt_num(mean_of(a, 'rmse'))} / {fmt_num(mean_of(b, 'rmse'))} |"
            for tau, n, a, b in pairs]
    return out + [""]


def write_report(run, path):
    results, cap = run["results"], run["args"]["cap"]
    sizes = {n: reps for n, _, _, reps in plan(run["args"]["quick"])}
    out = family_parts.preamble(run, "pelun's smooth quantile fits against what a Python user would do instead",
                                "quantile.py", f"{NAME}.json", ["scikit-learn", "statsmodels", "patsy"]) + [
        "## What is measured", "",
        "- Data: x ~ U(0, 1), y = sin 2πx + (0.3 + 0.5x)·N(0, 1), whose τ-quantile is sin 2πx + (0.3 + 0.5x)Φ⁻¹(τ); "
        "the same data for every τ at a given n.",
        f"- Every case (n × τ × system) runs in a fresh process with a fixed seed (the same data for every system), "
        f"one small untimed warm-up fit, then up to {run['args']['max_repeats']} timed fits of the same data "
        f"(fewer once {run['args']['repeat_budget']:.0f} s are spent); **fit time** is their median. "
        + ", ".join(f"{reps} replicate data set{'s' if reps > 1 else ''} at n = {n:,}" for n, reps in sizes.items())
        + f" are fitted for the averages (fewer for a system whose replicates would pass "
        f"{run['args']['replicate_budget']:.0f} s); a case stops at a {cap:.0f} s cap, and a system over the cap "
        "is not started again at that size or above.",
        "- **pinball loss**: the mean check loss ρ_τ(y − q̂(x)) on one independent test sample of 10⁴ rows (the "
        "same for every case); *excess over the truth*: that less the loss of the true quantile curve on the same "
        "sample. **share below**: the fraction of the test sample's y below the fitted curve (τ for a right "
        "curve). **RMSE**: against the true τ-quantile on 200 points on [0.01, 0.99] (mean ± sd over the "
        "replicates).",
        f"- **pelun**: `pelun.fit('quantile', X, y, tau=τ, k={wl.K_SINGLE})`, its loss scale and smoothing chosen "
        "automatically. The second pelun row is what a user does who sharpens the smoothed loss: that fit, then "
        "a refit with `elf_lambda=fit.scale / 10`; its time covers both fits.",
        f"- **scikit-learn**: `SplineTransformer(n_knots={wl.K_SINGLE - 2}, degree=3, include_bias=False)` "
        f"({wl.K_SINGLE - 1} features) and `QuantileRegressor(quantile=τ, alpha=α, solver='highs')` with its "
        f"intercept, {wl.K_SINGLE} coefficients as in pelun's basis, in a pipeline; α (an L1 penalty on the "
        f"coefficients, not a smoothness penalty) from `GridSearchCV` over {', '.join(f'{a:g}' for a in ALPHAS)} "
        "with 3-fold CV (shuffled `KFold`) scored by `mean_pinball_loss`, then the refit on all data; the time "
        "covers the search. The *edf* column counts its non-zero coefficients and the intercept and gives the "
        "α chosen in the replicates.",
        f"- **statsmodels QuantReg**: `QuantReg(y, B).fit(q=τ)` on patsy's `{BASIS}` with an intercept column "
        f"({wl.K_SINGLE} coefficients), no penalty.", ""]
    for tau in TAUS:
        if any(r["tau"] == tau for r in results):
            out += [f"## τ = {tau:g}", ""] + case_rows(results, tau, cap) + [""]
    out += loss_scale_section(results)
    out += family_parts.warnings_section(results, lambda r: f"{r['label']}, τ = {r['tau']:g}, n = {r['n']:,}")
    Path(path).write_text("\n".join(out))


if __name__ == "__main__":
    family_parts.main(sys.modules[__name__])

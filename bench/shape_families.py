"""Side-by-side benchmark of pelun's families with an estimated shape parameter (run by bench/compare.py).

Negative binomial (θ), scaled t (ν, σ²) and Tweedie (p, φ), one smooth of one covariate, against what a
Python user would do instead: statsmodels' GLMGam with the shape fixed (at the true value, and at the
family's default) for the negative binomial and Tweedie, statsmodels' RLM on an unpenalized B-spline basis
for the t. Every case runs in a fresh process (bench/shape_case.py) under a time cap, as in compare.py.
Also times each pelun shape fit against pelun's standard fit of the same data (Poisson, or Gaussian for
the t), profiles a shape family that costs more than PROFILE_ABOVE times its standard fit, and writes
SHAPE_FAMILIES.md and shape_families.json.

    python bench/shape_families.py                  # about 5 minutes on 2 cores
    python bench/shape_families.py --quick --out /tmp/bench-quick
    python bench/shape_families.py --report-only    # the report again from shape_families.json
"""

import sys
from pathlib import Path

import compare_workloads as wl
import family_parts
from compare import HERE, fmt_num, fmt_time, json_child, median_time, profile_table, run_job, seed_of
from family_parts import find, mean_of, mean_sd

NAME, REPORT = "shape_families", "SHAPE_FAMILIES.md"
CAP, QUICK_CAP = 150.0, 90.0
CASE = HERE / "shape_case.py"
FAMILIES = ["negbin", "tdist", "tdist_outliers", "tweedie"]
TITLE = {"negbin": "negative binomial, θ = 3", "tdist": "scaled t, ν = 4, σ² = 0.25",
         "tdist_outliers": "scaled t noise with 5 % gross outliers", "tweedie": "Tweedie, p = 1.5, φ = 1.2"}
REFERENCE = {"negbin": "poisson", "tdist": "gaussian", "tdist_outliers": "gaussian", "tweedie": "poisson"}
# The shape parameters reported for each workload: (key, label).
SHAPES = {"negbin": [("theta", "θ")], "tdist": [("nu", "ν"), ("sigma2", "σ²")],
          "tdist_outliers": [("nu", "ν"), ("sigma2", "σ²")], "tweedie": [("p", "p"), ("phi", "φ")]}
PROFILE_ABOVE = 10.0  # profile a shape family whose fit costs more than this many standard fits


def systems(family):
    """The systems of one workload: (key, label, child system, child options)."""
    ref = REFERENCE[family]
    out = [("pelun", f"pelun {wl.WORKLOADS[family]['family']}", "pelun", {}),
           ("pelun-reference", f"pelun {ref} (reference)", "pelun-reference", {"family": ref})]
    if family in ("negbin", "tweedie"):
        truth = "θ = 3" if family == "negbin" else "var_power = 1.5"
        default = "α = 1, i.e. θ = 1" if family == "negbin" else "var_power = 1"
        out += [("glmgam-true", f"statsmodels GLMGam, {truth} (true)", "glmgam", {"shape": "true"}),
                ("glmgam-default", f"statsmodels GLMGam, {default} (default)", "glmgam", {"shape": "default"})]
    else:
        out.append(("rlm", "statsmodels RLM, HuberT, B-splines", "rlm", {}))
    return out


def side_sizes(quick):
    """The sizes where all systems run, with their replicates."""
    return [(10 ** 3, 3)] if quick else [(10 ** 3, 10), (10 ** 4, 3)]


def plan(quick):
    """The cases in run order: (workload, n, system key, replicates). All systems at the side-by-side sizes;
    pelun's shape and standard fits alone at the sizes of the time ratio."""
    side = side_sizes(quick)
    ratio_only = [10 ** 4] if quick else [10 ** 5]
    cases = []
    for family in FAMILIES:
        for n, reps in side:
            cases += [(family, n, key, reps) for key, *_ in systems(family)
                      if not (quick and family == "tdist_outliers" and key != "pelun")]
        if family != "tdist_outliers":
            cases += [(family, n, key, 1) for n in ratio_only for key in ("pelun", "pelun-reference")]
    return cases


def run_case(case, args, results):
    family, n, key, replicates = case
    _, label, system, options = next(s for s in systems(family) if s[0] == key)
    job = {"system": system, "workload": family, "n": n, "seed": seed_of(family, n), "options": options,
           "max_repeats": args.max_repeats, "repeat_budget": args.repeat_budget, "replicates": replicates,
           "replicate_budget": args.replicate_budget}
    return run_job(job, args.cap, CASE, workload=family, n=n, system=key, label=label)


def line(r):
    return (f"{r['workload']:14s} n={r['n']:>7,} {r['system']:16s} {r['status'][:40]:10s} fit "
            f"{fmt_time(median_time(r)):>7s} s  mse {fmt_num(mean_of(r, 'mse'))}  cov {fmt_num(mean_of(r, 'coverage'))}"
            f"  (case {r['wall']:.0f} s)")


# --- summaries -----------------------------------------------------------------------------------------

def ratios(results):
    """pelun's shape fit against its standard fit of the same data, at every n where both were timed."""
    rows = []
    for family in FAMILIES:
        for n in sorted({r["n"] for r in results if r["workload"] == family}):
            # The pass unit of this n: the fastest one-thread pass of all the processes that timed one (the
            # model matrices have the same shape), steadier than one process's on a busy machine.
            passes = [r["pass"]["seconds_1thread"] for r in results if r["n"] == n and "pass" in r]
            shape, ref = find(results, family, n, "pelun"), find(results, family, n, "pelun-reference")
            if shape and ref and median_time(shape) and median_time(ref) and n >= 10 ** 4:
                rows.append({"workload": family, "n": n, "shape": median_time(shape), "reference": median_time(ref),
                             "ratio": median_time(shape) / median_time(ref),
                             "pass": min(passes) if passes else None,
                             "iters": (shape.get("replicates") or [{}])[0].get("n_iters"),
                             "ref_iters": (ref.get("replicates") or [{}])[0].get("n_iters")})
    return rows


# --- the report ----------------------------------------------------------------------------------------

def fixed_shape(r, key):
    """The shape value a GLMGam system was given (not estimated)."""
    if key not in ("theta", "p"):
        return None
    if r["system"] == "glmgam-true":
        return f"{wl.WORKLOADS[r['workload']]['shape'][key]:g} (fixed)"
    if r["system"] == "glmgam-default":
        return "1 (fixed)"
    return None


def case_rows(results, family):
    # The scale column only for the t workloads, where the peers' scales differ from the shape parameters.
    shapes = SHAPES[family] + ([("scale", "scale")] if family.startswith("tdist") else [])
    head = " | ".join(f"{lab} (mean ± sd)" for _, lab in shapes)
    lines = [f"| n | system | fit time (s) | × pelun's time | {head} | MSE | 95 % coverage | replicates | edf |",
             "|---|---|---|---|" + "---|" * len(shapes) + "---|---|---|---|"]
    truth = wl.WORKLOADS[family]["shape"]
    for n in sorted({r["n"] for r in results if r["workload"] == family}):
        records = [find(results, family, n, key) for key, *_ in systems(family)]
        for row in family_parts.timed_rows(records, 6 + len(shapes)):
            if isinstance(row, str):
                lines.append(row)
                continue
            r, t, ratio = row
            est = " | ".join(mean_sd(r, k) or fixed_shape(r, k) or "–" for k, _ in shapes)
            note = "" if r["status"] == "ok" else f" ({r['status']})"
            lines.append(f"| {n:,} | {r['label']}{note} | {fmt_time(t)} | {ratio} | {est} | "
                         f"{fmt_num(mean_of(r, 'mse'))} | "
                         f"{fmt_num(mean_of(r, 'coverage'))} | {len(r.get('replicates', []))} | "
                         f"{fmt_num(mean_of(r, 'edf'))} |")
    if truth:
        lines += ["", "Truth: " + ", ".join(f"{dict(SHAPES[family])[k]} = {v:g}" for k, v in truth.items()) + "."]
    return lines


def write_report(run, path):
    results = run["results"]
    reps = dict(side_sizes(run["args"]["quick"]))
    out = family_parts.preamble(run, "pelun's shape families against what a Python user would do instead",
                                "shape_families.py", f"{NAME}.json", ["statsmodels"]) + [
           "## What is measured", "",
           "- Data: one covariate x ~ U(0, 1), f = sin 2πx. **Negative binomial**: mean exp(1 + f), θ = 3 "
           "(variance μ + μ²/θ). **Scaled t**: y = f + 0.5 t₄ (ν = 4, σ² = 0.25); a second t workload "
           "replaces 5 % of the points by f + N(0, 5²) gross errors (no true shape). **Tweedie**: mean "
           "exp(0.5 + f), p = 1.5, φ = 1.2, drawn as a Poisson number N of gamma terms, "
           "N ~ Poisson(μ^(2−p)/(φ(2−p))), y ~ Gamma(N(2−p)/(p−1), scale φ(p−1)μ^(p−1)) for N > 0, else 0.",
           "- Every case (workload × n × system) runs in a fresh process with a fixed seed (the same data for "
           "every system), one small untimed warm-up fit, then up to "
           f"{run['args']['max_repeats']} timed fits of the same data (fewer once {run['args']['repeat_budget']:.0f} s "
           f"are spent); **fit time** is their median. Up to {reps[10 ** 3]} replicate data sets at n = 10³"
           + (f" and {reps[10 ** 4]} at n = 10⁴" if 10 ** 4 in reps else "")
           + " are fitted for the averages (fewer for a system "
           f"whose replicates would pass {run['args']['replicate_budget']:.0f} s: the *replicates* column); a case "
           f"stops at a {run['args']['cap']:.0f} s cap.",
           "- **MSE**: mean squared error of the fitted mean (response scale) against the truth on 200 points "
           "on [0.01, 0.99]; **95 % coverage**: fraction of those points whose pointwise 95 % interval for the "
           "mean holds the truth. Shape estimates and the scale are given as mean ± sd over the replicates.",
           f"- **pelun**: `pelun.fit(family, X, y, k={wl.K_SINGLE})`, the shape estimated jointly with the "
           "smoothing parameter; the shape values are read from `shape_params` (θ = exp s₀; σ² = exp s₀, "
           "ν = 2 + exp s₁; φ = exp s₀, p = 1 + 1/(1 + exp(−s₁))); intervals from `predict_ci(X, 0.95, "
           "'response')`. The reference is pelun's standard fit of the same data (Poisson for the negative "
           "binomial and Tweedie, Gaussian for the t), with its own scale.",
           "- **statsmodels GLMGam** (negative binomial, Tweedie with the log link): cubic `BSplines` with "
           f"df = {wl.K_SINGLE}, smoothing chosen as in the main comparison (`select_penweight(criterion='aic', "
           "method='minimize')` after a first `fit()`, then a refit); the shape is fixed, once at the true "
           "value and once at the family's default (`NegativeBinomial()` has α = 1, `Tweedie()` has var_power "
           "= 1). Its φ column is `fit.scale`, the Pearson estimate of the dispersion (at var_power = 1 the "
           "dispersion of a variance φμ, not comparable with the truth). Intervals: "
           "`get_prediction(...).conf_int()`.",
           f"- **statsmodels RLM** (t workloads): `RLM(y, B, M=HuberT()).fit()` on patsy's `bs(x, df={wl.K_SINGLE}, "
           "degree=3)` with an intercept column, no penalty; intervals from its coefficient covariance, "
           "mean ± 1.96 √(bᵀ V b) through the basis. Its scale column is the square of its estimated scale. The "
           "scale of pelun's Gaussian reference is its estimated residual variance (truth for the t workload: "
           "σ²ν/(ν − 2) = 0.5); that of pelun's t fit is its σ².",
           "- **Time ratio**: the median time of pelun's shape fit over that of pelun's standard fit of the same "
           f"data. A shape family above {PROFILE_ABOVE:.0f}× is profiled.", ""]
    for family in FAMILIES:
        if any(r["workload"] == family for r in results):
            out += [f"## {TITLE[family]}", ""] + case_rows(results, family) + [""]
    out += ["## Shape fit against the standard fit (pelun, same data)", "",
            "*in passes*: the fit time in units of one NumPy `X.T @ (w[:, None] * X)` on one thread on pelun's own "
            "model matrix (n × 20), as in the main comparison's data-pass table; timed in each pelun shape-fit "
            "process (best of 5), the fastest of those at the same n taken as the unit.", "",
            "| workload | n | pelun shape fit (s) | pelun standard fit (s) | ratio | shape fit in passes | "
            "standard fit in passes | outer iterations (shape / standard) |", "|---|---|---|---|---|---|---|---|"]
    for row in run["ratios"]:
        passes = [f"{t / row['pass']:,.0f}" if row.get("pass") else "–" for t in (row["shape"], row["reference"])]
        out.append(f"| {TITLE[row['workload']]} | {row['n']:,} | {fmt_time(row['shape'])} | "
                   f"{fmt_time(row['reference'])} | {row['ratio']:.1f}× | {passes[0]} | {passes[1]} | "
                   f"{row['iters']} / {row['ref_iters']} |")
    out.append("")
    out += family_parts.warnings_section(results, lambda r: f"{r['label']}, {r['workload']}, n = {r['n']:,}")
    out += profile_section(run)
    Path(path).write_text("\n".join(out))


def profile_section(run):
    profiles = [p for p in run.get("profiles", []) if "by_function" in p]
    failed = [p for p in run.get("profiles", []) if "by_function" not in p]
    if not profiles and not failed:
        return []
    out = ["## Where the time of the costly shape fits goes (profile)", "",
           "py-spy sampling at 100 Hz with native frames over whole fits (`bench/compare_profile.py`); each "
           "sample is charged to the innermost pelun function on the stack.", ""]
    for p in profiles:
        out += profile_table(p, TITLE[p["workload"]])
    out += [f"- profile of {p.get('workload')} failed: {p.get('error')}" for p in failed]
    return out + [""] + [reading(run, p) for p in profiles] + ["", closing(run), ""]


CROSS = ("pelun::add_crossprod_lower", "pelun::weighted_crossproducts")
STEP = ("pelun::pirls_detail::evaluate_candidate", "pelun::matvec_rows_into")


def share(p, names):
    return sum(v for k, v in p["by_function"] if k in names)


def reading(run, p):
    """What the profile of one costly shape family says, with the data passes of the ratio table."""
    cross, step = share(p, CROSS), share(p, STEP)
    text = (f"- **{TITLE[p['workload']]}**: {cross:.0f} % of the fit forms the weighted cross-products XᵀWX, "
            f"XᵀWz of PIRLS iterations and {step:.0f} % evaluates candidate steps. ")
    if cross + step < 50:
        rest = [(k, v) for k, v in p["by_function"] if k not in CROSS + STEP][:3]
        text += "The largest shares are elsewhere: " + ", ".join(f"`{k}` {v:.0f} %" for k, v in rest) + ". "
    rows = [r for r in run["ratios"] if r["workload"] == p["workload"] and r.get("pass")]
    if rows:
        r = next((r for r in rows if r["n"] == p["n"]), max(rows, key=lambda r: r["n"]))
        text += (f"At n = {r['n']:,} it costs {r['shape'] / r['pass']:,.0f} data passes in {r['iters']} outer "
                 f"iterations, pelun's {REFERENCE[p['workload']]} fit of the same data "
                 f"{r['reference'] / r['pass']:,.0f} passes in {r['ref_iters']}.")
    return text


def closing(run):
    poisson = [r["ratio"] for r in run["ratios"] if REFERENCE[r["workload"]] == "poisson"]
    span = f"{min(poisson):.0f}–{max(poisson):.0f}×" if poisson else "–"
    pirls = [TITLE[p["workload"]] for p in run.get("profiles", [])
             if "by_function" in p and share(p, CROSS + STEP) >= 50]
    total = len(run.get("profiles", []))
    where = "every profile" if len(pirls) == total else f"{len(pirls)} of the {total} profiles ({'; '.join(pirls)})"
    return (f"In {where} the time is mostly inner PIRLS fits over the n rows: `weighted_crossproducts` scales a "
            "block of rows by √W and `add_crossprod_lower` adds its dsyrk update; `evaluate_candidate` (with "
            "`matvec_rows_into`) recomputes η = Xβ, μ and the deviance over all rows. The Gaussian reference is "
            "not iterative (it forms XᵀX once; a criterion evaluation is a p × p solve and one pass for the "
            "residuals), so the ratio of a t fit to it is iterative against closed-form fitting; against the "
            f"Poisson fits the negative binomial and Tweedie cost {span}. Outer iterations do not explain the "
            "passes (compare the two columns of the table above): the rest is inner "
            "fits per outer iteration (the joint search differences its criterion in ρ and in each shape "
            "coordinate, each difference a refit) and PIRLS iterations per inner fit. The fitted record does "
            "not expose the inner iteration counts, so the split between the two is not measured here.")


# --- the run -------------------------------------------------------------------------------------------

def derive(record):
    record["ratios"] = ratios(record["results"])


def extra(record, args):
    """Profiles of the shape families that cost more than PROFILE_ABOVE standard fits."""
    costly = sorted({row["workload"] for row in record["ratios"] if row["ratio"] > PROFILE_ABOVE})
    n_profile = 10 ** 3 if args.quick else 10 ** 4
    record["profiles"] = [json_child([str(HERE / "compare_profile.py"), w, str(n_profile), "2"], args.cap)
                          for w in costly]
    for row in record["ratios"]:
        print(f"{row['workload']:14s} n={row['n']:>7,} shape fit / standard fit = {row['ratio']:.1f}×")


if __name__ == "__main__":
    family_parts.main(sys.modules[__name__])

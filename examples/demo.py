"""pelun on a small real dataset: stopping distances of 50 cars against their speed.

The data (examples/stopping_distances.csv) were recorded in the 1920s and published by Ezekiel (1930),
Methods of Correlation Analysis. Distance grows faster than linearly with speed and so does its spread, so the
script fits a Gamma GAM with a log link and one smooth of speed, its smoothness chosen by Laplace-approximate
REML. It prints the summary (the term's effective degrees of freedom and test, deviance explained), a few
predicted mean distances with 95 % intervals, and writes examples/demo.png: the smooth's partial effect with
its band and a rug of the data, and the fitted mean distance over the data.
"""

import pathlib

import numpy as np

import pelun
from pelun import GAMRegressor, s

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "stopping_distances.csv"


def load():
    """The data as a pandas DataFrame when pandas is installed, else a dict of NumPy columns."""
    try:
        import pandas as pd
    except ImportError:
        rows = [line for line in DATA.read_text().splitlines() if line and not line.startswith("#")]
        table = np.loadtxt(rows[1:], delimiter=",")
        return dict(zip(rows[0].split(","), table.T))
    return pd.read_csv(DATA, comment="#")


def main() -> None:
    data = load()
    speed = np.asarray(data["speed"], dtype=float)
    dist = np.asarray(data["dist"], dtype=float)
    X = data[["speed"]] if hasattr(data, "columns") else speed[:, None]
    term = s("speed", k=8) if hasattr(data, "columns") else s(0, k=8)
    print(f"pelun {pelun.__version__}: {len(dist)} cars, speed {speed.min():g}-{speed.max():g} mph, "
          f"stopping distance {dist.min():g}-{dist.max():g} ft\n")

    model = GAMRegressor(term, family="gamma").fit(X, dist)
    print(model.summary())

    at = np.array([5.0, 10.0, 15.0, 20.0, 25.0])
    new = at[:, None] if not hasattr(data, "columns") else type(data)({"speed": at})
    mean = model.predict(new)
    band = model.predict_interval(new)
    print("\nspeed (mph)  mean distance (ft)  95% interval")
    for v, m, (lo, hi) in zip(at, mean, band):
        print(f"{v:11.0f}  {m:18.1f}  [{lo:5.1f}, {hi:5.1f}]")
    write_plot(model, X, speed, dist)


def write_plot(model, X, speed, dist):
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        print("\nmatplotlib is not installed; no plot written")
        return
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    model.plot_partial(model.terms_[0], ax=axes[0])
    axes[0].set_title("partial effect of speed on the log mean, 95% band")
    grid = np.linspace(speed.min(), speed.max(), 200)
    new = grid[:, None] if isinstance(X, np.ndarray) else type(X)({"speed": grid})
    band = model.predict_interval(new)
    axes[1].scatter(speed, dist, s=14, color="0.45", label="cars")
    axes[1].fill_between(grid, band[:, 0], band[:, 1], color="tab:blue", alpha=0.25, label="95% interval")
    axes[1].plot(grid, model.predict(new), color="tab:blue", lw=2, label="fitted mean (Gamma, log link)")
    axes[1].set_xlabel("speed (mph)")
    axes[1].set_ylabel("stopping distance (ft)")
    axes[1].set_title("stopping distance against speed")
    axes[1].legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    path = HERE / "demo.png"
    fig.savefig(path, dpi=110)
    print(f"\nplot written to {path.relative_to(HERE.parent)}")


if __name__ == "__main__":
    main()

"""The demo script runs on its embedded data with and without pandas (matplotlib hidden, so the committed
plot is left as it is)."""

import pathlib
import subprocess
import sys

import pytest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


@pytest.mark.parametrize("hidden", [["matplotlib"], ["matplotlib", "pandas"]], ids=["pandas", "numpy-only"])
def test_demo_prints_the_summary_and_predictions(hidden):
    code = "import sys, runpy\n" + "".join(f"sys.modules[{name!r}] = None\n" for name in hidden) + \
        f"runpy.run_path({str(DEMO)!r}, run_name='__main__')\n"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert "50 cars, speed 4-25 mph" in out.stdout
    assert "Gamma family, log link, n = 50" in out.stdout
    term = "s('speed', k=8)" if "pandas" not in hidden else "s(0, k=8)"
    assert term in out.stdout and "p-value" in out.stdout
    assert "matplotlib is not installed; no plot written" in out.stdout

"""The benchmarks run, at small sizes, so that they cannot rot. Their figures
are not judged here: speed is the benchmarks' business, not the tests'."""

import json
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parents[2] / "bench" / "run.py"


def test_every_benchmark_runs_at_small_sizes(tmp_path):
    out = subprocess.run([sys.executable, str(BENCH), "--quick", "--json", "figures.json"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    names = [row["name"] for row in json.loads((tmp_path / "figures.json").read_text())]
    for expected in ("read()", "read(1 MiB) loop", "download", "upload", "copy_file",
                     "get_file_info", "exists", "listdir", "peak memory"):
        assert any(name.startswith(expected) for name in names), (expected, names)

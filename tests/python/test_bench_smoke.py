"""The benchmarks run, at small sizes, so that they cannot rot. Their figures
are not judged here: speed is the benchmarks' business, not the tests'."""

import json
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parents[2] / "bench" / "run.py"
PROFILE = BENCH.with_name("profile_transfers.py")


def test_every_benchmark_runs_at_small_sizes(tmp_path):
    out = subprocess.run([sys.executable, str(BENCH), "--quick", "--json", "figures.json"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    rows = json.loads((tmp_path / "figures.json").read_text())
    names = {(row["name"], row.get("baseline_name")) for row in rows}
    for expected, baseline in (
            ("read() ", "open().read()"), ("read(1 MiB) loop", "read loop"),
            *((f"{op} 1 MiB, {chunks}", base)
              for op in ("download", "upload", "copy_file")
              for chunks, base in (("1 MiB chunks", "copyfileobj 1 MiB"),
                                   ("64 KiB default", "copyfileobj 64 KiB"))),
            *((f"{op} 1 MiB, {chunks}", "shutil.copyfile")
              for op in ("download", "copy_file") for chunks in ("1 MiB chunks", "64 KiB default")),
            *((f"{call}, {case}", None) for call in ("get_file_info", "exists")
              for case in ("existing", "missing, depth 1", "missing, depth 4")),
            *((f"{op} 4 KiB file", base) for op in ("download", "upload", "copy_file")
              for base in ("thread+queue", "open/read/write")),
            ("listdir", "scandir+stat"), ("peak memory download", None)):
        assert any(name.startswith(expected) and baseline in (None, base)
                   for name, base in names), (expected, baseline, sorted(names))
    # At these sizes no figure means anything: none may claim a miss.
    assert [row["name"] for row in rows if row["met"] is False] == []
    assert "MISSED" not in out.stdout


def test_the_profile_of_a_transfer_runs(tmp_path):
    out = subprocess.run([sys.executable, str(PROFILE), "--only", "small-download", "--count", "2"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    rows = [line.split() for line in out.stdout.splitlines()[1:]]
    assert [row[:2] for row in rows] == [["small-download", "file"]], out.stdout

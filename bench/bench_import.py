"""Start-up of the whole SDK against `requests`, next to the call figures of bench_frw.

(i)  a whole process importing every client module and dredge against one importing only
     `requests`: ratio of the medians of wall time, 15 runs interleaved;  target <= 1.15
(m)  the same processes' peak resident memory (ru_maxrss of each child): difference of
     the medians;                                                          target <= 3 MiB
(a), (b) as bench_frw.py measures them.

Run: python bench/bench_import.py [runs]
Measure a normal install (pip install .): an editable install's import hook adds its own cost.
"""
import os
import statistics
import subprocess
import sys
import time

OURS = ("import corvanta.sdk.frw_api, corvanta.sdk.nxl_api, corvanta.sdk.vg_api, corvanta.sdk.roster_api, "
        "corvanta.sdk.examples.dredge")
THEIRS = "import requests"


def run(code):
    """Wall seconds and peak RSS in KiB of one `python -c code`."""
    start = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-c", code])
    # wait4 reports this child alone; RUSAGE_CHILDREN's ru_maxrss is the largest child so far.
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode:
        raise SystemExit(f"{code!r} failed with {child.returncode}")
    return elapsed, usage.ru_maxrss


def measure_import(runs=15):
    """Medians over interleaved runs: (our seconds, their seconds, our KiB, their KiB)."""
    run(OURS), run(THEIRS)  # warm the page cache and the bytecode caches
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(run(OURS))
        theirs.append(run(THEIRS))
    med = statistics.median
    return (med(t for t, _ in ours), med(t for t, _ in theirs), med(m for _, m in ours), med(m for _, m in theirs))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    t_ours, t_theirs, m_ours, m_theirs = measure_import(runs)
    print(f"(i) import, all modules: {t_ours * 1e3:.1f} ms, requests {t_theirs * 1e3:.1f} ms, "
          f"ratio {t_ours / t_theirs:.3f} (target <= 1.15; median of {runs} interleaved runs)")
    print(f"(m) peak memory: {m_ours / 1024:.1f} MiB, requests {m_theirs / 1024:.1f} MiB, "
          f"difference {(m_ours - m_theirs) / 1024:.2f} MiB (target <= 3)")

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import bench_frw

    (ours, theirs), (cost, py_cost) = bench_frw.measure()
    print(f"(a) loopback endpoint call: client {ours * 1e6:.1f} us, bare session {theirs * 1e6:.1f} us, "
          f"ratio {ours / theirs:.3f} (target <= 1.03)")
    print(f"(b) client cost without network: C++ {cost * 1e9:.0f} ns, plain Python {py_cost * 1e9:.0f} ns, "
          f"ratio {cost / py_cost:.3f} (target <= 0.3)")


if __name__ == "__main__":
    main()

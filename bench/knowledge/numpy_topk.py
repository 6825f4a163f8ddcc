#!/usr/bin/env python3
"""Times numpy's fastest form of a vector search: argv gives the matrix file, its rows and
columns, the query file and k. The rows are made unit vectors once, before any timing, and
held in memory; for every "run" line on stdin it makes the query a unit vector, takes one
matrix-vector product and picks the top k with argpartition (then orders those k), and prints
the seconds it took. The first line it prints names the BLAS kernel numpy runs (threadpoolctl),
or says it cannot tell. "check PATH" writes the top k's row numbers to PATH as int64. With the
one argument "kernel" it prints that line alone and ends."""
import os
import sys
import time

# The kernel numpy picks for this processor, not one forced by the caller's environment.
for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(name, None)

import numpy as np


def kernel() -> str:
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "kernel unknown (python3-threadpoolctl is not installed)"
    parts = []
    for info in threadpool_info():
        parts.append("%s %s %s threads=%s" % (info.get("internal_api"), info.get("version"),
                                               info.get("architecture"), info.get("num_threads")))
    return "; ".join(parts) or "no BLAS found"


def top(m, q, k):
    s = m @ (q / np.sqrt(q @ q))
    best = np.argpartition(-s, k)[:k]
    return best[np.argsort(-s[best], kind="stable")]


def main() -> int:
    if sys.argv[1:] == ["kernel"]:
        print(kernel(), flush=True)
        return 0
    rows, cols, k = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[5])
    m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(rows, cols)
    q = np.fromfile(sys.argv[4], dtype=np.float32)
    m = np.ascontiguousarray(m / np.sqrt(np.einsum("ij,ij->i", m, m))[:, None], dtype=np.float32)
    print(kernel(), flush=True)
    for line in sys.stdin:
        how = line.strip()
        if how.startswith("check "):
            top(m, q, k).astype(np.int64).tofile(how[len("check "):])
            print(0, flush=True)
            continue
        if how != "run":
            break
        start = time.perf_counter()
        best = top(m, q, k)
        print(time.perf_counter() - start, flush=True)
        del best
    return 0


if __name__ == "__main__":
    sys.exit(main())

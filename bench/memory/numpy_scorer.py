#!/usr/bin/env python3
"""Scores a float32 matrix of memory vectors against a query in numpy's fastest form: the rows
are made unit vectors once, before any timing; each score is then one matrix-vector product with
the unit query, and argpartition picks the best k. For every line "run" on stdin it scores once
and prints the seconds it took. Arguments: matrix file, query file, rows, dims, k."""
import sys
import time

import numpy as np


def main() -> int:
    rows, dims, k = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(rows, dims)
    q = np.fromfile(sys.argv[2], dtype=np.float32)
    m = np.ascontiguousarray(m / np.sqrt(np.einsum("ij,ij->i", m, m))[:, None], dtype=np.float32)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        start = time.perf_counter()
        scores = m @ (q / np.sqrt(q @ q))
        best = np.argpartition(-scores, k)[:k]
        best[np.argsort(-scores[best])]
        print(time.perf_counter() - start, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Scores a float32 matrix of memory vectors against a query the way numpy would: cosine as
M @ q over the row norms, then argpartition for the best k. For every line "run" on stdin it
scores once and prints the seconds it took. Arguments: matrix file, query file, rows, dims, k."""
import sys
import time

import numpy as np


def main() -> int:
    rows, dims, k = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(rows, dims)
    q = np.fromfile(sys.argv[2], dtype=np.float32)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        start = time.perf_counter()
        norms = np.sqrt(np.einsum("ij,ij->i", m, m)) * np.sqrt(q @ q)
        scores = (m @ q) / norms
        best = np.argpartition(-scores, k)[:k]
        best[np.argsort(-scores[best])]
        print(time.perf_counter() - start, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

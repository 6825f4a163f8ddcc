#!/usr/bin/env python3
"""Times numpy's cosine of one query against every row of a float32 matrix: argv gives the
matrix file, its rows and columns, and the query file. For every line "run" on stdin it
computes M @ q, the row norms (einsum, numpy's fastest form) and the quotient once and prints the seconds it took."""
import sys
import time

import numpy as np


def main() -> int:
    rows, cols = int(sys.argv[2]), int(sys.argv[3])
    m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(rows, cols)
    q = np.fromfile(sys.argv[4], dtype=np.float32)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        start = time.perf_counter()
        dots = m @ q
        norms = np.sqrt(np.einsum("ij,ij->i", m, m)) * np.sqrt(q @ q)
        cosines = dots / norms
        print(time.perf_counter() - start, flush=True)
        del cosines
    return 0


if __name__ == "__main__":
    sys.exit(main())

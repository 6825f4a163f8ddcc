#!/usr/bin/env python3
"""Times numpy's cosine of one query against every row of a float32 matrix in its fastest form:
argv gives the matrix file, its rows and columns, and the query file. The rows are made unit
vectors once, before any timing (as a store keeping each row's norm would); for every line on
stdin it makes the query a unit vector and takes one matrix-vector product, and prints the
seconds it took. Before the clock starts, "cold" reads a buffer of 96 MiB of its own (three
times the L3, so none of the rows is left in this core's cache) and "warm" makes one untimed
pass (so as many of the rows as the cache holds are there), as the other side does in its own
process. "check PATH" writes the cosines to PATH as float32 instead, so the other side can
see both computed the same. It names the BLAS and the kernel in use (threadpoolctl) on stderr."""
import sys
import time

import numpy as np
from threadpoolctl import threadpool_info


def main() -> int:
    for pool in threadpool_info():
        if pool.get("user_api") == "blas":
            print(f"numpy's BLAS: {pool.get('internal_api')} {pool.get('version')}, kernel {pool.get('architecture')}, "
                  f"{pool.get('num_threads')} thread(s), {pool.get('threading_layer')}", file=sys.stderr, flush=True)
    rows, cols = int(sys.argv[2]), int(sys.argv[3])
    m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(rows, cols)
    q = np.fromfile(sys.argv[4], dtype=np.float32)
    m = np.ascontiguousarray(m / np.sqrt(np.einsum("ij,ij->i", m, m))[:, None], dtype=np.float32)
    flush = np.ones(96 << 18, dtype=np.float32)
    for line in sys.stdin:
        how = line.strip()
        if how.startswith("check "):
            (m @ (q / np.sqrt(q @ q))).astype(np.float32).tofile(how[len("check "):])
            print(0, flush=True)
            continue
        if how == "cold":
            flush.sum()
        elif how == "warm":
            m @ (q / np.sqrt(q @ q))
        else:
            break
        start = time.perf_counter()
        cosines = m @ (q / np.sqrt(q @ q))
        print(time.perf_counter() - start, flush=True)
        del cosines
    return 0


if __name__ == "__main__":
    sys.exit(main())

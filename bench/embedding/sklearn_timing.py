#!/usr/bin/env python3
"""Times scikit-learn's HashingVectorizers (the two the on-device embedder equals) on the texts
of a JSON file: for every line "run" on stdin it vectorises them all once and prints the
seconds it took."""
import json
import sys
import time

from sklearn.feature_extraction.text import HashingVectorizer
from sklearn.preprocessing import normalize


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        texts = json.load(f)
    common = dict(n_features=512, alternate_sign=True, norm=None, lowercase=True, strip_accents="unicode")
    words = HashingVectorizer(analyzer="word", ngram_range=(1, 2), **common)
    chars = HashingVectorizer(analyzer="char_wb", ngram_range=(3, 3), **common)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        start = time.perf_counter()
        normalize(words.transform(texts) + chars.transform(texts), norm="l2")
        print(time.perf_counter() - start, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

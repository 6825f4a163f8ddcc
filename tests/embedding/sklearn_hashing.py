#!/usr/bin/env python3
"""Reads a JSON list of texts on stdin and writes, as JSON, the vector scikit-learn gives each:
two HashingVectorizers of 512 signed features (word 1- and 2-grams; character 3-grams within
words), accents stripped, summed and scaled to unit length. The on-device embedder must equal it."""
import json
import sys

import numpy as np
from sklearn.feature_extraction.text import HashingVectorizer
from sklearn.preprocessing import normalize


def main() -> int:
    texts = json.load(sys.stdin)
    common = dict(n_features=512, alternate_sign=True, norm=None, lowercase=True, strip_accents="unicode")
    words = HashingVectorizer(analyzer="word", ngram_range=(1, 2), **common)
    chars = HashingVectorizer(analyzer="char_wb", ngram_range=(3, 3), **common)
    summed = (words.transform(texts) + chars.transform(texts)).toarray()
    json.dump(normalize(summed, norm="l2").tolist(), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

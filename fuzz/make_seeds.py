#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz target (see the input layout
at the top of entry_points_fuzzer.cpp). Entry points are numbered in the
order of their exported names: 0 _morvik2mkl_cmatrixgemmmkl,
1 _morvik2mkl_rmatrixgemmmkl."""
import os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)

def seed(name, entry, knobs, strides, nonfinite=0, rng=1):
    data = bytes([entry] + knobs + strides + [nonfinite]) + struct.pack(">Q", rng)
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)

# products: knobs m, n, k, op_a, op_b; strides lda, ldb, ldc (0 = minimum).
for entry, kind in ((0, "complex"), (1, "real")):
    seed(f"{kind}_gemm_plain", entry, [4, 5, 3, 0, 0], [0, 0, 0])
    seed(f"{kind}_gemm_transposed", entry, [6, 2, 7, 1, 2], [1, 3, 2], rng=2)
    seed(f"{kind}_gemm_empty_inner", entry, [3, 3, 0, 0, 1], [0, 0, 0], rng=3)
    seed(f"{kind}_gemm_negative_m", entry, [224, 4, 4, 0, 0], [0, 0, 0])
    seed(f"{kind}_gemm_small_lda", entry, [5, 5, 5, 0, 0], [200, 0, 0])
    seed(f"{kind}_gemm_nonfinite", entry, [8, 8, 8, 1, 0], [0, 4, 1], nonfinite=1, rng=4)
    seed(f"{kind}_gemm_odd_codes", entry, [3, 4, 5, 161, 245], [0, 0, 0], rng=5)

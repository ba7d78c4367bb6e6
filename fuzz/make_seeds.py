#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz target (see the input layout
at the top of entry_points_fuzzer.cpp), replacing what the corpus held.
Entry points are numbered in the order of their exported names:
 0 _morvik2mkl_cmatrixgemmmkl,
 1 _morvik2mkl_cmatrixgemv,
 2 _morvik2mkl_cmatrixgerc,
 3 _morvik2mkl_cmatrixgeru,
 4 _morvik2mkl_cmatrixherkmkl,
 5 _morvik2mkl_cmatrixtrsmmkl,
 6 _morvik2mkl_hmatrixtdmkl,
 7 _morvik2mkl_hmatrixtdunpackqmkl,
 8 _morvik2mkl_rmatrixbdmkl,
 9 _morvik2mkl_rmatrixbdmultiplybymkl,
10 _morvik2mkl_rmatrixbdsvdmkl,
11 _morvik2mkl_rmatrixgemmmkl,
12 _morvik2mkl_rmatrixgemv,
13 _morvik2mkl_rmatrixger,
14 _morvik2mkl_rmatrixhessenbergmkl,
15 _morvik2mkl_rmatrixhessenbergunpackqmkl,
16 _morvik2mkl_rmatrixinternalschurdecompositionmkl,
17 _morvik2mkl_rmatrixinternaltrevcmkl,
18 _morvik2mkl_rmatrixplumkl,
19 _morvik2mkl_rmatrixsymv,
20 _morvik2mkl_rmatrixsyrkmkl,
21 _morvik2mkl_rmatrixtrsmmkl,
22 _morvik2mkl_rmatrixtrsv,
23 _morvik2mkl_smatrixtdevdmkl,
24 _morvik2mkl_smatrixtdmkl,
25 _morvik2mkl_smatrixtdunpackqmkl,
26 _morvik2mkl_sparsegemvcrsmkl,
27 _morvik2mkl_spdmatrixcholeskymkl."""
import os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# Each entry point's knobs in the order of its table entry
# (tests/reliability/families): s a size, t a row stride, i an increment,
# c<k> a code with k modes, f a Boolean switch.
ENTRIES = [
    ("cmatrixgemmmkl", "s s s t c3 t c3 t"),
    ("cmatrixgemv", "s s t c3 i i"),
    ("cmatrixgerc", "s s t i i"),
    ("cmatrixgeru", "s s t i i"),
    ("cmatrixherkmkl", "s s t c3 t f"),
    ("cmatrixtrsmmkl", "f s s t f f c3 t"),
    ("hmatrixtdmkl", "t s f"),
    ("hmatrixtdunpackqmkl", "t s f"),
    ("rmatrixbdmkl", "t s s"),
    ("rmatrixbdmultiplybymkl", "t s s t s f f f"),
    ("rmatrixbdsvdmkl", "s f t s t s t s"),
    ("rmatrixgemmmkl", "s s s t c3 t c3 t"),
    ("rmatrixgemv", "s s t c3 i i"),
    ("rmatrixger", "s s t i i"),
    ("rmatrixhessenbergmkl", "t s"),
    ("rmatrixhessenbergunpackqmkl", "t s t"),
    ("rmatrixinternalschurdecompositionmkl", "t s c2 c3 t"),
    ("rmatrixinternaltrevcmkl", "t s c3 c2 t t"),
    ("rmatrixplumkl", "t s s"),
    ("rmatrixsymv", "s t f i i"),
    ("rmatrixsyrkmkl", "s s t c3 t f"),
    ("rmatrixtrsmmkl", "f s s t f f c3 t"),
    ("rmatrixtrsv", "s t f f c3 i"),
    ("smatrixtdevdmkl", "s c3 t"),
    ("smatrixtdmkl", "t s f"),
    ("smatrixtdunpackqmkl", "t s f"),
    ("sparsegemvcrsmkl", "c3 s s"),
    ("spdmatrixcholeskymkl", "t s f"),
]

# Bytes as the fuzz target reads them. Sizes: b < 224 is b % 41, above that
# a negative size (228: -1, 226: the most negative). Codes: b < 160 picks
# mode b % k, 160 to 239 an odd code (163: 3, 167: 2^32 + 1). Increments:
# the signed byte % 5. Row strides: b < 200 is the minimum + b % 8, 201 the
# minimum - 1. Then the data byte (odd: NaNs and infinities) and the seed.
MINUS_ONE, MOST_NEGATIVE = 228, 226
THREE, TWO32_PLUS_ONE = 163, 167
BELOW_MINIMUM = 201


def seed(name, entry, knobs, strides, nonfinite=0, rng=1):
    data = bytes([entry] + knobs + strides + [nonfinite]) + struct.pack(">Q", rng)
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


def seeds(entry, name, layout):
    """The seeds of one entry point: a plain call, other modes with wide
    strides and negative increments, larger sizes, an empty size, negative
    sizes, a row stride below its minimum, a zero increment, NaNs and
    infinities in the data, and odd codes and Boolean bytes."""
    kinds = layout.split()
    knobs = [k for k in kinds if k != "t"]
    strides = sum(k == "t" for k in kinds)
    sizes = [i for i, k in enumerate(knobs) if k == "s"]

    def make(size=lambda i: (4, 5, 3, 6)[i % 4], code=lambda k: 0, flag=0, inc=1):
        out = []
        for i, k in enumerate(knobs):
            if k == "s":
                out.append(size(sizes.index(i)))
            elif k == "f":
                out.append(flag)
            elif k == "i":
                out.append(inc & 0xFF)
            else:
                out.append(code(int(k[1:])))
        return out

    plain = make()
    seed(f"{name}_plain", entry, plain, [0] * strides)
    seed(f"{name}_modes", entry, make(code=lambda k: k - 1, flag=1, inc=-2), [3] * strides, rng=2)
    seed(f"{name}_larger", entry, make(size=lambda i: (17, 23, 19, 21)[i % 4]), [1] * strides,
         rng=3)
    for which, value in (("empty", 0), ("negative", MINUS_ONE), ("most_negative", MOST_NEGATIVE)):
        for n, i in enumerate(sizes):
            knob_bytes = list(plain)
            knob_bytes[i] = value
            seed(f"{name}_{which}_{n}", entry, knob_bytes, [0] * strides, rng=4)
    for n in range(strides):
        stride_bytes = [0] * strides
        stride_bytes[n] = BELOW_MINIMUM
        seed(f"{name}_small_stride_{n}", entry, plain, stride_bytes, rng=5)
    if "i" in knobs:
        seed(f"{name}_zero_increment", entry, make(inc=0), [0] * strides, rng=6)
    seed(f"{name}_nonfinite", entry, make(size=lambda i: (6, 5, 7, 4)[i % 4]), [2] * strides,
         nonfinite=1, rng=7)
    # Odd codes, 3 and 2^32 + 1 taking turns (and the other way round, so
    # that each code meets 3, which two entry points refuse).
    if any(k[0] in "cf" for k in knobs):
        odd = iter([THREE, TWO32_PLUS_ONE] * len(knobs))
        seed(f"{name}_odd_codes", entry, make(code=lambda k: next(odd), flag=0xA5), [0] * strides,
             rng=8)
    if sum(k[0] == "c" for k in knobs) > 1:
        odd = iter([TWO32_PLUS_ONE, THREE] * len(knobs))
        seed(f"{name}_odd_codes_turned", entry, make(code=lambda k: next(odd), flag=2),
             [0] * strides, rng=9)


os.makedirs(here, exist_ok=True)
for old in os.listdir(here):
    os.remove(os.path.join(here, old))
for entry, (name, layout) in enumerate(ENTRIES):
    seeds(entry, name, layout)

#!/usr/bin/env python3
"""Turns the output of the benchmark programs into Markdown: the time of each
entry point beside direct MKL and OpenBLAS, the products and factorizations
against OpenBLAS and one core's peak, the frame's cost in instructions, the
allocations, the watchdog's reaction time, and the targets met or missed."""
import argparse
import glob
import json
import os
import re
import statistics
import subprocess

DASH = "–"


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def table(header, rows, left=1):
    """A Markdown table; the columns after the first `left` are right-aligned."""
    out = ["| " + " | ".join(header) + " |",
           "|" + "---|" * left + "---:|" * (len(header) - left)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return out


def machine():
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        return "?"
    fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
    get = lambda k: fields.get(k, "?").strip()
    return (f"{get('Model name')}, {get('CPU(s)')} CPUs ({get('Core(s) per socket')} cores "
            f"per socket, {get('Thread(s) per core')} thread(s) per core)")


# ---- Reading ----------------------------------------------------------------------

def read_timing(path):
    with open(path) as f:
        data = json.load(f)
    rows, errors, peaks = [], {}, {}
    for b in data["benchmarks"]:
        run = b["run_name"].replace("/manual_time", "")
        if b.get("error_occurred"):
            errors.setdefault(run.split("/")[0], b.get("error_message", "error"))
        elif b.get("aggregate_name") != "median":
            continue
        elif run.startswith("peak/"):
            peaks[run.split("/")[1].replace("_fma", "").upper()] = b["gflops"] / 1e9
        elif "bridge_ns" in b:
            entry, n = run.split("/")
            rows.append((entry, int(n), b))
    reps = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    return {"context": data["context"], "rows": rows, "errors": errors, "peaks": peaks,
            "repetitions": reps}


# The routines an entry point hands its computation to: what they cost is the
# kernel's; everything else that the entry point runs is the bridge's own.
KERNEL = re.compile(r"(cblas_|LAPACKE_|mkl_dcsrmv)", re.IGNORECASE)
# Entry points that do work of their own on purpose, around their kernel
# call: the copy before forming Q, the pivot conversion.
ON_PURPOSE = {"smatrixtdunpackqmkl", "hmatrixtdunpackqmkl", "rmatrixhessenbergunpackqmkl",
              "rmatrixplumkl"}


def own_instructions(path, entry):
    """Instructions of the entry point itself in one callgrind dump: its own
    code and whatever it calls besides its kernel routine (thread-count calls,
    copies, pivot conversion)."""
    names, fn, callee, own, pending = {}, None, None, 0, False

    def name(text):
        m = re.match(r"\((\d+)\)(?: (.*))?", text)
        if not m:
            return text
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "?")

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn, pending = name(line[3:]), False
            elif line.startswith("cfn="):
                callee = name(line[4:])
            elif line.startswith("calls="):
                pending = True
            elif (line[:1].isdigit() or line[:1] in "+-*") and len(line.split()) == 2:
                if fn == "_morvik2mkl_" + entry and not (pending and KERNEL.match(callee)):
                    own += int(line.split()[1])
                pending = False
    return own


def read_callgrind(directory):
    """Per (entry, n): instructions per call of each side and the entry
    point's own, from the dumps named <entry>/<n>/<side>/<calls>."""
    counts = {}
    # The main thread's dumps (valgrind --separate-threads=yes): callgrind.out.N-01.
    dumps = {int(m.group(1)): p for p in glob.glob(f"{directory}/callgrind.out.*")
             if (m := re.search(r"\.(\d+)-01$", p))}
    for _, path in sorted(dumps.items()):
        name = total = None
        with open(path) as f:
            for line in f:
                m = re.match(r"desc: Trigger: Client Request: (\S+)", line)
                if m:
                    name = m.group(1)
                elif line.startswith("summary:"):
                    total = int(line.split()[1])
                    break
        if name and total is not None:
            entry, n, side, calls = name.split("/")
            c = counts.setdefault((entry, int(n)), {})
            c[side] = total / int(calls)
            if side == "bridge":
                c["own"] = own_instructions(path, entry) / int(calls)
    return {k: c for k, c in counts.items() if "bridge" in c and "direct" in c}


def read_watchdog(path):
    with open(path) as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if b.get("run_type") == "iteration"]
    errors = sorted({b.get("error_message") or "error" for b in runs if b.get("error_occurred")})
    runs = [b for b in runs if not b.get("error_occurred")]
    for b in runs:
        b["since_start_s"] = b["call_s"] + b["under_limit_s"]
    return runs, errors


# ---- Tables -----------------------------------------------------------------------------

def timing_section(t):
    ctx = t["context"]
    load = f"{', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}"
    if "load_after" in t:
        load += f"; when it ended: {', '.join(t['load_after'].split())}"
    out = [f"Machine: {machine()}. Load average (1, 5, 15 minutes) when the run began: "
           f"{load}.", "",
           f"MKL (static, in the benchmark and in the library): {ctx.get('mkl', '?')}.", "",
           f"OpenBLAS: {ctx.get('openblas', '?')}.", "",
           f"Medians of {t['repetitions']} repetitions. Within a repetition the sides take "
           "turns, batch by batch, and bridge/direct is the median of the ratios of those "
           "turns, so that both sides see the same load.", ""]
    rows = []
    for entry, n, b in t["rows"]:
        ob, gf = b.get("openblas_ns"), b.get("bridge_gflops")
        rows.append([entry, n, fmt_time(b["bridge_ns"]), fmt_time(b["direct_ns"]),
                     f"{b['ratio']:.3f}", fmt_time(ob) if ob else DASH,
                     f"{b['openblas_over_bridge']:.2f}" if ob else DASH,
                     f"{gf:.1f}" if gf else DASH])
    rows += [[entry, "", msg, "", "", "", "", ""] for entry, msg in t["errors"].items()
             if not entry.startswith("watchdog")]
    out += table(["entry point", "n", "bridge", "direct MKL", "bridge/direct", "OpenBLAS",
                  "OpenBLAS time / bridge time", "bridge GFLOP/s"], rows)
    peaks = t["peaks"]
    if peaks:
        out += ["", "One core's peak (`peak/*` in bench/timing.cpp: independent chains of fused "
                "multiply-adds in registers, 2 flops per lane per FMA, over CPU time): " +
                ", ".join(f"{k} {v:.1f} GFLOP/s" for k, v in sorted(peaks.items())) + ".", ""]
        isas = sorted(peaks)
        rows = []
        for e, n, b in t["rows"]:
            if n < 512 or not b.get("bridge_gflops"):
                continue
            og = b.get("openblas_gflops")
            rows.append([e, n, f"{b['bridge_gflops']:.1f}", f"{og:.1f}" if og else DASH,
                         f"{b['openblas_over_bridge']:.2f}" if og else DASH] +
                        [f"{100 * b['bridge_gflops'] / peaks[k]:.0f}%" for k in isas])
        out += table(["entry point", "n", "bridge GFLOP/s", "OpenBLAS GFLOP/s",
                      "bridge speed / OpenBLAS's"] + [f"% of {k} peak" for k in isas], rows)
    return out


def callgrind_section(counts):
    rows = [[e, n, f"{c['bridge']:.1f}", f"{c['direct']:.1f}",
             f"{c['bridge'] - c['direct']:+.1f}", f"{c['own']:.1f}"]
            for (e, n), c in counts.items()]
    return ["1000 calls per side after a warm-up. *bridge − direct* is what a caller pays "
            "more per call; *own* counts the instructions run in the entry point and in "
            "whatever it calls besides its kernel routine (the thread-count calls, a copy, "
            "the pivot conversion), which MKL's own paths do not blur.", ""] + table(
        ["entry point", "n", "bridge", "direct", "bridge − direct", "own"], rows)


def watchdog_section(runs, errors):
    if not runs:
        return [f"Not measured: {'; '.join(errors) or 'no run'}."]
    col = lambda k: [b[k] for b in runs]
    row = lambda label, k, f: [label, f(statistics.median(col(k))), f(min(col(k))),
                               f(max(col(k)))]
    s = lambda v: f"{v:.3f} s"
    return [f"{len(runs)} runs, each from a pool under the limit.", ""] + table(
        ["", "median", "min", "max"],
        [row("LU of order 3000 through the bridge", "call_s", s),
         row("MKL's pool right after the call", "pool_mb", lambda v: f"{v:.1f} MB"),
         row("from the call's return until memstat ≤ 24,999,999", "under_limit_s", s),
         row("from the call's start until then", "since_start_s", s)])


def targets_section(t, counts, allocations, watchdog):
    """The library's targets, each with its reason, against what this run
    measured."""
    rows = []

    def target(what, why, measured, met):
        rows.append([what, why, measured, "met" if met else "**missed**"])

    products = ("rmatrixgemmmkl", "cmatrixgemmmkl")
    if counts:
        own = {e: c["own"] for (e, n), c in counts.items()}
        prod = [own[e] for e in products if e in own]
        if prod:
            target("frame of the products: ≤ 60 instructions per call",
                   "what a host pays on every call beyond calling MKL itself",
                   f"{max(prod):.0f}", max(prod) <= 60)
    if t:
        rows_plain = [(e, n, b["ratio"]) for e, n, b in t["rows"] if e not in ON_PURPOSE]
        on_purpose = [(e, n, b["ratio"]) for e, n, b in t["rows"] if e in ON_PURPOSE]

        def ratio_target(what, why, sizes_ok, limit):
            plain = [x for x in rows_plain if sizes_ok(x[1])]
            if not plain:
                return
            worst = max(plain, key=lambda x: x[2])
            above = [f"{e} {n} {r:.3f}" for e, n, r in plain if r > limit]
            extra = [x for x in on_purpose if sizes_ok(x[1])]
            measured = (f"median {statistics.median(x[2] for x in plain):.3f} over "
                        f"{len(plain)}; worst {worst[2]:.3f} ({worst[0]}, {worst[1]})")
            if above:
                measured += f"; above: {', '.join(above)}"
            if extra:
                e, n, r = max(extra, key=lambda x: x[2])
                measured += (f". The entry points that copy or convert on purpose, apart: "
                             f"worst {r:.3f} ({e}, {n})")
            target(what, why, measured, not above)

        ratio_target("bridge/direct at the tiny sizes (4×4, 16-element vectors, 16 rows) "
                     "≤ 1.05", "a host making many small calls pays the frame on each",
                     lambda n: n in (4, 16), 1.05)
        ratio_target("bridge/direct at n ≥ 256 ≤ 1.005",
                     "on large operands the kernel's time should be all there is",
                     lambda n: n >= 256, 1.005)
        fast = [(e, n, b) for e, n, b in t["rows"]
                if e in products and n >= 512 and b.get("openblas_over_bridge")]
        if fast:
            worst = min(fast, key=lambda x: x[2]["openblas_over_bridge"])
            v = worst[2]["openblas_over_bridge"]
            target("products at n ≥ 512: ≥ 1.1 × OpenBLAS's speed",
                   "OpenBLAS is what a user would pick instead",
                   f"lowest {v:.2f} ({worst[0]}, {worst[1]})", v >= 1.1)
        if t["peaks"]:
            isa, peak = max(t["peaks"].items(), key=lambda x: x[1])
            prods = [(e, n, b) for e, n, b in t["rows"] if e in products and n >= 512]
            if prods:
                worst = min(prods, key=lambda x: x[2]["bridge_gflops"])
                share = worst[2]["bridge_gflops"] / peak
                target(f"products at n ≥ 512: ≥ 70% of one core's peak ({isa}, the widest)",
                       "every call runs on one core: what it leaves unused is lost",
                       f"lowest {100 * share:.0f}% ({worst[0]}, {worst[1]})", share >= 0.7)
    if allocations is not None:
        own = "The bridge adds no allocation" in allocations
        target("the bridge allocates nothing of its own",
               "an allocation would cost the host time on every call",
               "none found" if own else "allocations found", own)
    runs, _ = watchdog
    if runs:
        worst = max(b["under_limit_s"] for b in runs)
        target("watchdog: pool under the limit within 2.5 s",
               "how long a host's memory stays grown after a large call",
               f"at most {worst:.2f} s after the call's return "
               f"({max(b['since_start_s'] for b in runs):.2f} s after its start)", worst <= 2.5)
    return table(["target", "why", "measured", ""], rows, left=4) if rows else []


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--timing")
    p.add_argument("--callgrind")
    p.add_argument("--allocations")
    p.add_argument("--watchdog")
    p.add_argument("--load-after", help="the load average when the run ended")
    p.add_argument("--page", help="a Markdown page whose figures, between its markers, "
                   "are replaced by these")
    a = p.parse_args()
    t = read_timing(a.timing) if a.timing else None
    if t and a.load_after:
        t["load_after"] = a.load_after
    counts = read_callgrind(a.callgrind) if a.callgrind else {}
    allocations = open(a.allocations).read().rstrip() if a.allocations else None
    watchdog = read_watchdog(a.watchdog) if a.watchdog else ([], [])
    out = ["### Targets", ""] + targets_section(t, counts, allocations, watchdog) + [""]
    if t:
        out += ["### Time per call", ""] + timing_section(t) + [""]
    if a.callgrind:
        out += ["### The frame's cost in instructions (callgrind, one tiny call per entry "
                "point)", ""] + callgrind_section(counts) + [""]
    if allocations is not None:
        out += ["### Allocations (allocation functions interposed, MKL's buffer reuse off, "
                "the watchdog held off)",
                "", allocations, ""]
    if a.watchdog:
        out += ["### The memory watchdog end to end", ""] + watchdog_section(*watchdog) + [""]
    text = "\n".join(out)
    print(text)
    if a.page:
        write_page(a.page, text, t)


BEGIN, END = "<!-- figures: written by scripts/bench.sh -->", "<!-- end of figures -->"


def write_page(path, figures, t):
    with open(path) as f:
        page = f.read()
    head, rest = page.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    try:
        commit = subprocess.run(["git", "describe", "--always", "--dirty"],
                                capture_output=True, text=True).stdout.strip() or "?"
    except OSError:
        commit = "?"
    when = t["context"].get("date", "?") if t else "?"
    # The file name alone: where it lay on the measuring machine says nothing.
    library = os.path.basename(t["context"].get("bridge", "?")) if t else "?"
    provenance = f"Taken {when} at commit {commit}; library benchmarked: `{library}`."
    with open(path, "w") as f:
        f.write(f"{head}{BEGIN}\n\n{provenance}\n\n{figures}\n{END}{tail}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns the benchmark programs' output into the Markdown tables of the
README: times bridge against direct MKL and OpenBLAS, products and
factorizations against OpenBLAS and one core's peak, the frame's cost in
instructions, the watchdog's reaction time."""
import argparse
import glob
import json
import re
import statistics
import subprocess


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def machine():
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        return "?"
    fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
    get = lambda k: fields.get(k, "?").strip()
    return (f"{get('Model name')}, {get('CPU(s)')} logical CPUs "
            f"({get('Core(s) per socket')} cores per socket, {get('Thread(s) per core')} "
            f"thread(s) per core)")


def timing_table(path):
    with open(path) as f:
        data = json.load(f)
    ctx = data["context"]
    rows, errors, peaks = [], {}, {}
    for b in data["benchmarks"]:
        run = b["run_name"].replace("/manual_time", "")
        if b.get("error_occurred"):
            errors[run] = b.get("error_message", "error")
            continue
        if b.get("aggregate_name") != "median":
            continue
        if run.startswith("peak/"):
            peaks[run.split("/")[1]] = b["gflops"] / 1e9
        elif "bridge_ns" in b:
            entry, n = run.split("/")
            rows.append((entry, int(n), b))
    reps = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    out = [f"Machine: {machine()}; load average at the start "
           f"{', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}.",
           f"MKL (static, in the benchmark and in the library): {ctx.get('mkl', '?')}.",
           f"OpenBLAS: {ctx.get('openblas', '?')}.", "",
           f"Median of {reps} repetitions; each repetition alternates the sides call batch by "
           "call batch, so the ratio is taken under the same load.", "",
           "| entry point | n | bridge | direct MKL | bridge/direct | OpenBLAS | "
           "OpenBLAS time / bridge time | bridge GFLOP/s |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    dash = "–"
    for entry, n, b in rows:
        ob, gf = b.get("openblas_ns"), b.get("bridge_gflops")
        cells = [entry, str(n), fmt_time(b["bridge_ns"]), fmt_time(b["direct_ns"]),
                 f"{b['ratio']:.3f}", fmt_time(ob) if ob else dash,
                 f"{b['openblas_over_bridge']:.2f}" if ob else dash,
                 f"{gf:.1f}" if gf else dash]
        out.append("| " + " | ".join(cells) + " |")
    absent = sorted({run.split("/")[0] for run in errors if not run.startswith("watchdog")})
    for entry in absent:
        msgs = {m for r, m in errors.items() if r.split("/")[0] == entry}
        out.append(f"| {entry} | | {'; '.join(sorted(msgs))} | | | | | |")

    if peaks:
        out += ["", "One core's peak, measured by bench/timing.cpp (`peak/*`): independent chains "
                "of fused multiply-adds, 2 flops per lane per FMA: " +
                ", ".join(f"{k.replace('_fma', '').upper()} {v:.1f} GFLOP/s"
                          for k, v in sorted(peaks.items())) + "."]
        big = [(e, n, b) for e, n, b in rows if n >= 512 and b.get("bridge_gflops")]
        if big:
            isas = sorted(peaks)
            out += ["", "| entry point | n | bridge GFLOP/s | OpenBLAS GFLOP/s | "
                    "bridge speed / OpenBLAS's | " +
                    " | ".join(f"% of {k.replace('_fma', '').upper()} peak" for k in isas) + " |",
                    "|---|---:|---:|---:|---:|" + "---:|" * len(isas)]
            for e, n, b in big:
                og = b.get("openblas_gflops")
                cells = [e, str(n), f"{b['bridge_gflops']:.1f}",
                         f"{og:.1f}" if og else dash,
                         f"{b['openblas_over_bridge']:.2f}" if og else dash]
                cells += [f"{100 * b['bridge_gflops'] / peaks[k]:.0f}%" for k in isas]
                out.append("| " + " | ".join(cells) + " |")
    return out


# The routines an entry point hands its computation to: what they cost is the
# kernel's, everything else that the entry point runs is the bridge's own.
KERNEL = re.compile(r"(cblas_|LAPACKE_|mkl_dcsrmv)", re.IGNORECASE)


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


def callgrind_table(directory):
    counts = {}
    dumps = [p for p in glob.glob(f"{directory}/callgrind.out.*") if re.search(r"\.\d+$", p)]
    for path in sorted(dumps, key=lambda p: int(p.rsplit(".", 1)[1])):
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
    out = ["| entry point | n | bridge (instructions per call) | direct | bridge − direct | "
           "the entry point's own |",
           "|---|---:|---:|---:|---:|---:|"]
    for (entry, n), c in counts.items():
        if "bridge" in c and "direct" in c:
            out.append(f"| {entry} | {n} | {c['bridge']:.1f} | {c['direct']:.1f} | "
                       f"{c['bridge'] - c['direct']:+.1f} | {c['own']:.1f} |")
    return out


def watchdog_table(path):
    with open(path) as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if b.get("run_type") == "iteration"]
    errors = {b.get("error_message") for b in runs if b.get("error_occurred")}
    runs = [b for b in runs if not b.get("error_occurred")]
    for b in runs:
        b["since_start_s"] = b["call_s"] + b["under_limit_s"]
    if not runs:
        return [f"Not measured: {'; '.join(sorted(e for e in errors if e)) or 'no run'}."]
    col = lambda k: [b[k] for b in runs]
    row = lambda label, k, f: (f"| {label} | {f(statistics.median(col(k)))} | "
                               f"{f(min(col(k)))} | {f(max(col(k)))} |")
    return [f"{len(runs)} runs, each from a pool under the limit.", "",
            "| | median | min | max |", "|---|---:|---:|---:|",
            row("LU of order 3000 through the bridge", "call_s", lambda v: f"{v:.3f} s"),
            row("MKL's pool right after the call", "pool_mb", lambda v: f"{v:.1f} MB"),
            row("from the call's return until memstat ≤ 24,999,999", "under_limit_s",
                lambda v: f"{v:.3f} s"),
            row("from the call's start until then", "since_start_s", lambda v: f"{v:.3f} s")]


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--timing")
    p.add_argument("--callgrind")
    p.add_argument("--allocations")
    p.add_argument("--watchdog")
    a = p.parse_args()
    out = []
    if a.timing:
        out += ["### Time per call", ""] + timing_table(a.timing) + [""]
    if a.callgrind:
        out += ["### The frame's cost in instructions (callgrind, one tiny call per entry point)",
                ""] + callgrind_table(a.callgrind) + [""]
    if a.allocations:
        with open(a.allocations) as f:
            out += ["### Allocations per call (allocation functions interposed)", "",
                    f.read().rstrip(), ""]
    if a.watchdog:
        out += ["### The memory watchdog end to end", ""] + watchdog_table(a.watchdog) + [""]
    print("\n".join(out))


if __name__ == "__main__":
    main()

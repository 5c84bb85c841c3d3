#!/usr/bin/env bash
# Measures camrig and prints one table: scanner throughput against the read
# bandwidth and beside Hyperscan, start-up over the large simulated host, the
# game's stall while the hooks go in, the per-frame cost, and live-reload
# latency, each figure beside its goal, then a summary of the goals met.
#
#   bash scripts/bench.sh            # build dir: build-bench (override: BENCH_BUILD_DIR)
#   bash scripts/bench.sh --strict   # exit 1 when a goal is missed (else only on errors)
#   BENCH_RUNS=5 bash scripts/bench.sh   # fewer start-up runs and reload edits (default 20)
#   BENCH_STALL_REPEATS=10 ...           # fewer hook applies per thread count (default 20)
#   BENCH_KEEP=DIR ...                   # keep the raw results in DIR
#
# The machines are shared: every figure is a ratio or a median taken in this
# one run, and the table shows the load average at its start and end.
# Needs: cmake, ninja, Google Benchmark, Hyperscan, wine64 (its PE DLLs are a
# corpus), valgrind, strace, python3 (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-20}
stall_repeats=${BENCH_STALL_REPEATS:-20}
strict=0
for arg in "$@"; do
    case "$arg" in
        --strict) strict=1 ;;
        *) echo "usage: bash scripts/bench.sh [--strict]" >&2; exit 2 ;;
    esac
done

for tool in cmake ninja valgrind strace python3; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed" >&2; exit 2; }
done

echo "== building ($build)" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAMRIG_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target camrig simhost simhost_large bench_scan bench_frame attach_probe \
    startup_watch reload_probe stall_bench pacing_probe >/dev/null

plugin=$build/camrig.so
simhost=$build/simhost/simhost
simhost_large=$build/simhost/simhost_large
work=$(mktemp -d /tmp/camrig-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
results=$work/results
mkdir -p "$results"

# Other work on the machine moves every figure here; the table shows the load.
cut -d' ' -f1-3 /proc/loadavg >"$results/load.txt"

# --- scanner and frame: in-process, Google Benchmark --------------------------
echo "== scanner benchmark (a few minutes)" >&2
(cd "$work" && "$build/bench/bench_scan" --benchmark_min_time=0.1 --benchmark_format=json \
    >"$results/scan.json")
echo "== frame benchmark" >&2
mkdir -p "$work/frame"
(cd "$work/frame" && "$build/bench/bench_frame" --benchmark_min_time=0.2 --benchmark_format=json \
    >"$results/frame.json")

# --- start-up over the 64 MiB host ---------------------------------------------
# The config sets a tracking multiplier so that all eight rows are found and
# hooked. The preloaded watch times dlopen to the moment every entry changed.
echo "== start-up, $runs runs" >&2
mkdir -p "$work/startup/camrig"
printf '[common]\ntracking-speed-multiplier = 0.5\n' >"$work/startup/camrig/config.ini"
printf 'dt\n0.0166667\n' >"$work/startup/one.csv"
: >"$results/startup.txt"
: >"$results/startup_log.txt"
: >"$results/startup_cold.txt"
for _ in $(seq "$runs"); do
    rm -f "$work/startup/camrig.log" "$work/startup/watch.txt"
    (cd "$work/startup" && CAMRIG_STARTUP_OUT="$work/startup/watch.txt" LD_PRELOAD="$build/bench/startup_watch.so" \
        "$simhost_large" --plugin "$plugin" --scenario one.csv 2>/dev/null)
    cat "$work/startup/watch.txt" >>"$results/startup.txt"
    # The searches alone, in a process of their own, over the image as the
    # loader left it (the plug-in's first search maps its pages in).
    rm -f "$work/startup/cold.txt"
    (cd "$work/startup" && CAMRIG_STARTUP_COLD=1 CAMRIG_STARTUP_OUT="$work/startup/cold.txt" \
        LD_PRELOAD="$build/bench/startup_watch.so" "$simhost_large" --plugin "$plugin" --scenario one.csv \
        >/dev/null 2>&1)
    cat "$work/startup/cold.txt" >>"$results/startup_cold.txt" 2>/dev/null || true
    # Cross-check from the log's own clock: first line to the last report line.
    grep -E 'Reading config file|Created hook|Cannot create hook' "$work/startup/camrig.log" |
        sed -n '1p;$p' | cut -c2-24 | tr '\n' ' ' >>"$results/startup_log.txt"
    echo >>"$results/startup_log.txt"
done

echo "== DllMain attach, $runs runs" >&2
mkdir -p "$work/attach/camrig"
cp "$work/startup/camrig/config.ini" "$work/attach/camrig/config.ini"
: >"$results/attach.txt"
for _ in $(seq "$runs"); do
    (cd "$work/attach" && "$build/bench/attach_probe" "$plugin") >>"$results/attach.txt"
done

# --- the frame: instructions, system calls -------------------------------------
# 100 frames: 50 exploring, 50 locked on to a target. Two frame counts each, so
# start-up and the first frame's one-time work cancel out of the difference.
scenario=$work/frames.csv
{
    echo "dt,lockon,target,target_x,target_y,target_z"
    for _ in $(seq 50); do echo "0.0166667,0,0,0,0,0"; done
    for _ in $(seq 50); do echo "0.0166667,1,1,2,1,6"; done
} >"$scenario"
few=10
many=50
echo "== callgrind, 4 runs" >&2
mkdir -p "$work/frame_host"
: >"$results/callgrind.txt"
for mode in vanilla plugin; do
    for repeat in $few $many; do
        args=()
        [ "$mode" = plugin ] && args=(--plugin "$plugin")
        collected=$(cd "$work/frame_host" && valgrind --tool=callgrind --smc-check=all \
            --toggle-collect='HostRunFrame*' --callgrind-out-file="$work/frame_host/cg.out" \
            "$simhost" "${args[@]}" --scenario "$scenario" --repeat "$repeat" 2>&1 |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        echo "$mode $((repeat * 100)) $collected" >>"$results/callgrind.txt"
    done
done

echo "== strace, 2 runs" >&2
: >"$results/strace.txt"
for repeat in $few $many; do
    (cd "$work/frame_host" && strace -f -qq -o "$work/frame_host/strace.out" \
        "$simhost" --plugin "$plugin" --scenario "$scenario" --repeat "$repeat" 2>/dev/null)
    # System calls after the host said which functions are detoured, that is
    # while it plays its frames (and exits), on every thread. The host's own
    # look at the plug-in's log each frame (a stat of camrig.log, for its
    # trace's load count) is the game's, not the plug-in's, and is left out.
    count=$(awk '/write\(2, "simhost: detoured/ { n = 0; seen = 1; next }
                 /stat[a-z0-9]*\(AT_FDCWD, "camrig\.log"/ { next }
                 seen && $2 ~ /^[a-z_0-9]+\(/ { n++ }
                 END { print n + 0 }' "$work/frame_host/strace.out")
    echo "$((repeat * 100)) $count" >>"$results/strace.txt"
done

# --- the game's stall while the hooks are applied ------------------------------
echo "== stall during the hook apply, $stall_repeats applies at 8, 64 and 256 threads, three frame threads" >&2
# A failed apply (say, a thread that could not be held) is a row of the
# table, not the end of the run. The frames run on the main thread, as in a
# game, and then on the newest thread, which the hold treats like any other.
"$build/bench/stall_bench" "$stall_repeats" 8 64 256 >"$results/stall.txt" 2>"$results/stall_error.txt" || true
"$build/bench/stall_bench" --frame-newest "$stall_repeats" 8 64 256 >>"$results/stall.txt" \
    2>>"$results/stall_error.txt" || true
"$build/bench/stall_bench" --frame-worker "$stall_repeats" 8 64 256 >>"$results/stall.txt" \
    2>>"$results/stall_error.txt" || true

# --- realtime pacing -------------------------------------------------------------
# simhost --realtime plays 300 frames of 60, 30 and 144 fps (about 5 s); the probe
# times each trace line against the frame's due time on the scenario's clock.
# The last frame's error is the drift: deadlines count from the start, so it
# stays as small as any single frame's.
echo "== realtime pacing, 300 frames" >&2
mkdir -p "$work/pacing"
"$build/bench/pacing_probe" "$simhost" "$work/pacing" 300 >"$results/pacing.txt" || : >"$results/pacing.txt"

# --- live reload ----------------------------------------------------------------
echo "== live reload, $runs edits" >&2
mkdir -p "$work/reload"
"$build/bench/reload_probe" "$simhost" "$plugin" "$work/reload" "$runs" >"$results/reload.txt" || true

# --- the pattern doctor -----------------------------------------------------------
echo "== pattern doctor, 200 MiB" >&2
cmake --build "$build" -j4 --target doctor_bench >/dev/null
"$build/bench/doctor_bench" 200 5 >"$results/doctor.txt" 2>"$results/doctor_error.txt" || true

if [ -n "${BENCH_KEEP:-}" ]; then
    mkdir -p "$BENCH_KEEP" && cp "$results"/* "$BENCH_KEEP"/
fi

python3 - "$results" "$strict" <<'PY'
import json, os, re, statistics, sys
from datetime import datetime

results = sys.argv[1]
strict = sys.argv[2] == "1"
rows = []
met, missed = [], []

current = [""]

def row(name, figure, goal, ok):
    rows.append((name, figure, goal, "" if ok is None else ("met" if ok else "NOT MET")))
    if ok is None:
        return
    label = current[0].split(",")[0].split(" (")[0] + ": " + name.strip()
    (met if ok else missed).append(label)

def section(title):
    current[0] = title
    rows.append((title, None, None, None))

def note(text):
    rows.append((text, "", None, None))

def medians(path):
    data = json.load(open(path))
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[re.split(r"/(?:min_warmup_time|repeats)", b["run_name"])[0]] = b
    return data, out

scan, s = medians(os.path.join(results, "scan.json"))
context = scan["context"]
gb = lambda b: b["bytes_per_second"] / 1e9
patterns = ["CameraTick", "TargetPosition", "LockonState", "PivotInterp", "CameraAnim", "CameraZoom",
            "Collision", "Palanquin"]
# The anchor table was generated from the code64 corpus; wine64 is code it never saw.
corpora = [("random64", "pseudo-random", "random_corpus", 0.95),
           ("code64", "real code, the anchor table's source", "code_corpus", 0.95),
           ("wine64", "real code the anchor table never saw", "wine_corpus", 0.90)]
for corpus, label, source, goal in corpora:
    section("Scanner %s, 64 MiB of %s" % (corpus, label))
    note("  " + context.get(source, "?"))
    for p in patterns:
        sliced, one, peer = (s.get("%s/%s/%s" % (kind, corpus, p)) for kind in ("SearchRegion", "OneThread",
                                                                                 "Hyperscan"))
        if not sliced or not one or not peer:
            row("  " + p, "missing (the search or a check failed)", "", False)
            continue
        # Each ratio comes from paired timings: every search iteration is
        # followed by the yardstick over the same buffer.
        row("  %s, 4 slices" % p, "%.1f GB/s = %.2f x 4-thread read %.1f" % (gb(sliced), sliced["ratio"],
                                                                             sliced["ref_GBps"]),
            ">= %.2f" % goal, sliced["ratio"] >= goal)
        row("  %s, 1 thread" % p, "%.1f GB/s = %.2f x 1-thread read %.1f" % (gb(one), one["ratio"],
                                                                             one["ref_GBps"]),
            ">= %.2f" % goal, one["ratio"] >= goal)
        row("  %s, 1 thread / Hyperscan" % p, "%.2f x (Hyperscan %.1f GB/s)" % (peer["ratio"], peer["ref_GBps"]),
            ">= 1.00", peer["ratio"] >= 1.0)
for corpus, label in (("random4", "pseudo-random"), ("code4", "real code")):
    section("Scanner %s, 4 MiB cache-resident %s" % (corpus, label))
    row("  read bandwidth, 1 thread (vectorised sum)", "%.1f GB/s" % gb(s["Bandwidth/" + corpus]), "", None)
    for p in patterns:
        a, m = s.get("SearchRegion/%s/%s" % (corpus, p)), s.get("MemchrCompare/%s/%s" % (corpus, p))
        if not a or not m:
            row("  " + p, "missing", "", False)
            continue
        ratio = gb(a) / gb(m)
        row("  " + p, "%.1f GB/s = %.1f x memchr-and-compare %.1f" % (gb(a), ratio, gb(m)),
            ">= 2.5", ratio >= 2.5)

section("Start-up, simhost_large (64 MiB of code ahead of the host functions)")
hooked, warm, counts = [], [], []
for line in open(os.path.join(results, "startup.txt")):
    fields = dict(f.split("=") for f in line.split())
    counts.append(fields.get("hooked", "?"))
    if fields.get("load_to_hooked_us", "timeout") == "timeout":
        continue
    hooked.append(float(fields["load_to_hooked_us"]) / 1000)
    if float(fields.get("searches_us", "-1")) > 0:
        warm.append(float(fields["searches_us"]) / 1000)
cold = []
for line in open(os.path.join(results, "startup_cold.txt")):
    fields = dict(f.split("=") for f in line.split())
    if fields.get("cold_searches_us", "none") != "none":
        cold.append(float(fields["cold_searches_us"]) / 1000)
if hooked:
    row("  dlopen to all 8 entries hooked, median of %d" % len(hooked),
        "%.1f ms (%.1f to %.1f, %s)" % (statistics.median(hooked), min(hooked), max(hooked), counts[0]),
        "<= 40 ms", statistics.median(hooked) <= 40 and all(c == "8/8" for c in counts))
else:
    row("  dlopen to all 8 entries hooked", "no run settled", "<= 40 ms", False)
if warm:
    row("  the 8 searches alone, image already mapped in", "%.1f ms median, fastest of 3 a run" %
        statistics.median(warm), "", None)
if cold:
    row("  the 8 searches alone, image as loaded", "%.1f ms median of %d processes" %
        (statistics.median(cold), len(cold)), "", None)
if hooked and warm:
    row("  start-up / the searches, image already mapped in", "%.2f" % (statistics.median(hooked) /
                                                                   statistics.median(warm)), "", None)
if hooked and cold:
    ratio = statistics.median(hooked) / statistics.median(cold)
    row("  start-up / the searches, image as loaded", "%.2f" % ratio, "<= 1.30", ratio <= 1.3)
else:
    row("  start-up / the 8 searches alone", "not measured", "<= 1.30", False)
spans = []
for line in open(os.path.join(results, "startup_log.txt")):
    parts = line.split()
    if len(parts) == 4:
        t = [datetime.strptime(parts[i] + " " + parts[i + 1], "%Y-%m-%d %H:%M:%S.%f") for i in (0, 2)]
        spans.append((t[1] - t[0]).total_seconds() * 1000)
if spans:
    row("  log clock: first line to last hook report", "%.0f ms median (1 ms steps)" % statistics.median(spans),
        "", None)
attach = [float(x) for x in open(os.path.join(results, "attach.txt")) if x.strip()]
if attach:
    row("  DllMain attach, dependencies preloaded",
        "%.2f ms median of %d" % (statistics.median(attach) / 1000, len(attach)), "<= 2 ms",
        statistics.median(attach) / 1000 <= 2)

section("Stall while MH_ApplyQueued runs, a frame thread stepping every 1 ms")
note("  its longest gap during the apply minus that in an idle window as long; goal median/max")
stall = {}
for line in open(os.path.join(results, "stall.txt")):
    fields = dict(f.split("=") for f in line.split())
    stall[(fields["frame"], int(fields["threads"]))] = fields
stall_goals = {64: 0.5, 256: 1.0}
stall_error = " ".join(open(os.path.join(results, "stall_error.txt")).read().split())
if len(stall) < 9:
    text = stall_error.replace("stall_bench: ", "") or "no result"
    for start in range(0, len(text), 100):
        note("  " + text[start:start + 100])
for frame, where in (("main", "the main thread, as in a game"), ("newest", "the newest thread"),
                     ("worker", "a thread neither main nor newest (a render or worker thread)")):
    note("  frames on %s" % where)
    for threads in (8, 64, 256):
        goal = stall_goals.get(threads)
        goal_text = "%.1f/%.1f" % (goal, 2 * goal) if goal else ""
        f = stall.get((frame, threads))
        if not f:
            row("  %d others, extra stall" % threads, "not measured", goal_text, False)
            continue
        median, worst = float(f["extra_ms_median"]), float(f["extra_ms_max"])
        row("  %d others (%s spin), extra stall, %s runs" % (threads, f["spinners"], f["repeats"]),
            "%.2f ms median, max %.2f" % (median, worst), goal_text,
            median <= goal and worst <= 2 * goal if goal else None)
        row("  %d others, the apply call" % threads,
            "%.2f ms median, max %.2f" % (float(f["apply_ms_median"]), float(f["apply_ms_max"])), "", None)
    if (frame, 64) in stall and (frame, 256) in stall:
        growth = float(stall[(frame, 256)]["apply_ms_median"]) / float(stall[(frame, 64)]["apply_ms_median"])
        row("  the apply call, 256 others / 64 others", "%.2f (the thread count: x %.2f)" % (growth, 257 / 65),
            "<= %.2f" % (257 / 65), growth <= 257 / 65)

section("The frame (50 exploring + 50 locked-on frames, repeated; callgrind, strace -f)")
cg = {}
for line in open(os.path.join(results, "callgrind.txt")):
    mode, frames, ir = line.split()
    cg[(mode, int(frames))] = int(ir)
(f1, f2) = sorted({k[1] for k in cg})
per = lambda mode: (cg[(mode, f2)] - cg[(mode, f1)]) / (f2 - f1)
row("  host frame, vanilla", "%.0f instructions" % per("vanilla"), "", None)
overhead = per("plugin") - per("vanilla")
row("  plug-in overhead per frame", "%.0f instructions" % overhead, "<= 1500", overhead <= 1500)
_, fr = medians(os.path.join(results, "frame.json"))
for kind in ("explore", "lockon"):
    rig, van = fr["Frame/rig_" + kind], fr["Frame/vanilla_" + kind]
    row("  rig frame in-process, %s" % kind,
        "%.0f ns (vanilla %.0f, overhead %.0f)" % (rig["real_time"], van["real_time"],
                                                         rig["real_time"] - van["real_time"]), "", None)
allocs = max(fr["Frame/rig_" + k]["allocs_per_frame"] for k in ("explore", "lockon"))
row("  heap allocations per frame after the first", "%g" % allocs, "0", allocs == 0)
st = sorted((int(a), int(b)) for a, b in (l.split() for l in open(os.path.join(results, "strace.txt"))))
growth = (st[1][1] - st[0][1]) / (st[1][0] - st[0][0])
row("  system calls per frame after the first",
    "%g (%d at %d frames, %d at %d)" % (growth, st[0][1], st[0][0], st[1][1], st[1][0]), "0", growth == 0)

section("Live reload")
lat = [l.strip() for l in open(os.path.join(results, "reload.txt")) if l.strip()]
ok = [float(x) / 1000 for x in lat if x != "timeout"]
if ok:
    timeouts = len(lat) - len(ok)
    row("  save to the first frame with the new offset, median of %d" % len(lat),
        "%.2f ms (%.2f to %.2f%s)" % (statistics.median(ok), min(ok), max(ok),
                                            ", %d timed out" % timeouts if timeouts else ""),
        "<= 20 ms", statistics.median(ok) <= 20 and timeouts == 0)
else:
    row("  save to the first frame with the new offset", "no edit was seen", "<= 20 ms", False)

section("Realtime pacing (simhost --realtime, 300 frames at 60/30/144 fps)")
pacing = open(os.path.join(results, "pacing.txt")).read().split()
if pacing:
    v = {k: float(x) for k, x in (f.split("=") for f in pacing)}
    row("  frame late or early against its due time, median", "%.2f ms" % (v["median_us"] / 1000), "<= 0.5 ms",
        v["median_us"] <= 500)
    row("  the same, 99th percentile / largest", "%.2f / %.2f ms" % (v["p99_us"] / 1000, v["max_us"] / 1000), "",
        None)
    row("  drift: error of the last frame", "%.2f ms" % (v["drift_us"] / 1000), "<= 1 ms", abs(v["drift_us"]) <= 1000)
else:
    row("  the pacing probe", "failed", "<= 0.5 ms", False)

section("Pattern doctor: all missing rows, beside the exact search of all rows (median of 5, min-max)")
for line in open(os.path.join(results, "doctor.txt")):
    v = dict(f.split("=", 1) for f in line.split())
    ratio = float(v["doctor_per_exact"])
    row("  %s, doctor / exact (%s rows missing)" % (v["corpus"], v["missing_rows"]),
        "%.2f (%s ms, %s-%s / %s ms, %s-%s; read %s ms)" % (ratio, v["doctor_ms"], v["doctor_min"], v["doctor_max"],
                                                             v["exact_ms"], v["exact_min"], v["exact_max"], v["read_ms"]),
        "<= 4.00", ratio <= 4.0)

print()
load_before = open(os.path.join(results, "load.txt")).read().strip()
load_after = " ".join("%.2f" % x for x in os.getloadavg())
print("camrig benchmarks, %s, %d CPUs; load average %s at the start, %s at the end" %
      (context.get("host_name", "?"), context.get("num_cpus", 0), load_before, load_after))
# Columns are as wide as each section needs.
sections = []
for r in rows:
    if r[1] is None:
        sections.append([r])
    else:
        sections[-1].append(r)
for block in sections:
    print("\n" + block[0][0])
    body = [r for r in block[1:] if r[2] is not None]
    width = max([len(r[0]) for r in body] or [0])
    fwidth = max([len(r[1]) for r in body] or [0])
    for name, figure, goal, status in block[1:]:
        if goal is None:
            print(name)
        else:
            print(("%-*s  %-*s  %-9s %s" % (width, name, fwidth, figure, goal, status)).rstrip())
print()
print("goals: %d met, %d missed, of %d" % (len(met), len(missed), len(met) + len(missed)))
if missed:
    print("missed:\n  " + "\n  ".join(missed))
sys.exit(1 if strict and missed else 0)
PY

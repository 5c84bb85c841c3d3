#!/usr/bin/env bash
# Measures camrig and prints one table: scanner throughput against the read
# bandwidth and beside Hyperscan, start-up over the large simulated host, the
# game's stall while the hooks go in, the per-frame cost, and live-reload
# latency, each figure beside its goal, then a summary of the goals met.
#
#   bash scripts/bench.sh            # build dir: build-bench (override: BENCH_BUILD_DIR)
#   bash scripts/bench.sh --strict   # exit 1 when a goal is missed (else only on errors)
#   bash scripts/bench.sh --only scan,startup   # some parts only (scan frame startup attach
#                                              # callgrind strace stall pacing reload doctor)
#   BENCH_RUNS=5 bash scripts/bench.sh   # fewer start-up runs and reload edits (default 20)
#   BENCH_STALL_REPEATS=10 ...           # fewer hook applies per thread count (default 20)
#   BENCH_KEEP=DIR ...                   # keep the raw results in DIR
#
# The machines are shared: every figure is a ratio or a median taken in this
# one run, shown with its spread (lowest to highest over the repetitions); a
# goal is judged on the median. The table shows the load average at its start
# and end. Every row has a name of its own (section, group, row); a part of
# the table is a function of the report below, run when its results are there.
# Needs: cmake, ninja, Google Benchmark, Hyperscan, wine64 (its PE DLLs are a
# corpus), valgrind, strace, python3 (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-20}
stall_repeats=${BENCH_STALL_REPEATS:-20}
strict=0
only=all
usage="usage: bash scripts/bench.sh [--strict] [--only PART,...]"
while [ $# -gt 0 ]; do
    case "$1" in
        --strict) strict=1 ;;
        --only) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; only=$2; shift ;;
        --only=*) only=${1#--only=} ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
parts="scan frame startup attach callgrind strace stall pacing reload doctor"
for part in ${only//,/ }; do
    [ "$part" = all ] || [[ " $parts " == *" $part "* ]] || { echo "bench.sh: no part '$part' ($parts)" >&2; exit 2; }
done
want() { [ "$only" = all ] || [[ ",$only," == *",$1,"* ]]; }

for tool in cmake ninja valgrind strace python3; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed" >&2; exit 2; }
done

echo "== building ($build)" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAMRIG_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target camrig simhost simhost_large simhost_code16 simhost_code256 bench_scan \
    bench_frame attach_probe startup_watch reload_probe stall_bench pacing_probe >/dev/null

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
# The file output keeps every repetition, for the spreads.
if want scan; then
    echo "== scanner benchmark (a few minutes)" >&2
    (cd "$work" && "$build/bench/bench_scan" --benchmark_min_time=0.1 --benchmark_out="$results/scan.json" \
        --benchmark_out_format=json >/dev/null)
fi
if want frame; then
    echo "== frame benchmark" >&2
    mkdir -p "$work/frame"
    (cd "$work/frame" && "$build/bench/bench_frame" --benchmark_min_time=0.2 --benchmark_format=json \
        >"$results/frame.json")
fi

# --- start-up over hosts with 0, 16, 64 and 256 MiB of code ahead of the functions
# The config sets a tracking multiplier so that all eight rows are found and
# hooked. The preloaded watch times dlopen to the moment every entry changed.
# The plain host's start-up is the fixed part; for each host, two processes
# of their own time one read and one search round over the image as the loader
# left it (the plug-in's search maps its pages in).
startup_run() {  # host, output prefix
    local host=$1 out=$2
    rm -f "$work/startup/camrig.log" "$work/startup/watch.txt"
    (cd "$work/startup" && CAMRIG_STARTUP_OUT="$work/startup/watch.txt" LD_PRELOAD="$build/bench/startup_watch.so" \
        "$host" --plugin "$plugin" --scenario one.csv 2>/dev/null)
    cat "$work/startup/watch.txt" >>"$out.txt"
    for cold in read search; do
        rm -f "$work/startup/cold.txt"
        (cd "$work/startup" && CAMRIG_STARTUP_COLD=$cold CAMRIG_STARTUP_OUT="$work/startup/cold.txt" \
            LD_PRELOAD="$build/bench/startup_watch.so" "$host" --plugin "$plugin" --scenario one.csv \
            >/dev/null 2>&1) || true
        cat "$work/startup/cold.txt" >>"${out}_cold_$cold.txt" 2>/dev/null || echo "cold_${cold}_us=none" >>"${out}_cold_$cold.txt"
    done
    # Cross-check from the log's own clock: first line to the last report line.
    grep -E 'Reading config file|Created hook|Cannot create hook' "$work/startup/camrig.log" |
        sed -n '1p;$p' | cut -c2-24 | tr '\n' ' ' >>"${out}_log.txt"
    echo >>"${out}_log.txt"
}
if want startup; then
    echo "== start-up, $runs runs over 4 hosts" >&2
    mkdir -p "$work/startup/camrig"
    printf '[common]\ntracking-speed-multiplier = 0.5\n' >"$work/startup/camrig/config.ini"
    printf 'dt\n0.0166667\n' >"$work/startup/one.csv"
    sizes="0 16 64 256"
    for mib in $sizes; do
        : >"$results/startup$mib.txt"; : >"$results/startup${mib}_cold_read.txt"
        : >"$results/startup${mib}_cold_search.txt"; : >"$results/startup${mib}_log.txt"
    done
    # The hosts take turns, so a change in the machine's load reaches all alike.
    for _ in $(seq "$runs"); do
        for mib in $sizes; do
            case $mib in
                0) host=$simhost ;;
                64) host=$simhost_large ;;
                *) host=$build/simhost/simhost_code$mib ;;
            esac
            startup_run "$host" "$results/startup$mib"
        done
    done
fi

if want attach; then
    echo "== DllMain attach, $runs runs" >&2
    mkdir -p "$work/attach/camrig"
    printf '[common]\ntracking-speed-multiplier = 0.5\n' >"$work/attach/camrig/config.ini"
    : >"$results/attach.txt"
    for _ in $(seq "$runs"); do
        (cd "$work/attach" && "$build/bench/attach_probe" "$plugin") >>"$results/attach.txt"
    done
fi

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
if want callgrind; then
    echo "== callgrind, 8 runs" >&2
    mkdir -p "$work/frame_host/camrig"
    : >"$results/callgrind.txt"
    # plugin: no config (every new feature off); bindings: all four keys
    # bound, none pressed; recorder: a minute kept.
    for mode in vanilla plugin bindings recorder; do
        case $mode in
            bindings) printf '[controls]\ntoggle-key = F8\nswap-shoulder-key = Ctrl+F6\nrecord-key = F9\nnext-preset-key = PadLB+PadA\n' ;;
            recorder) printf '[recorder]\nseconds = 60\n' ;;
        esac >"$work/frame_host/camrig/config.ini"
        [ -s "$work/frame_host/camrig/config.ini" ] || rm -f "$work/frame_host/camrig/config.ini"
        for repeat in $few $many; do
            args=()
            [ "$mode" != vanilla ] && args=(--plugin "$plugin")
            collected=$(cd "$work/frame_host" && valgrind --tool=callgrind --smc-check=all \
                --toggle-collect='HostRunFrame*' --callgrind-out-file="$work/frame_host/cg.out" \
                "$simhost" "${args[@]}" --scenario "$scenario" --repeat "$repeat" 2>&1 |
                sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
            echo "$mode $((repeat * 100)) $collected" >>"$results/callgrind.txt"
        done
    done
    rm -f "$work/frame_host/camrig/config.ini"
fi

if want strace; then
    echo "== strace, 2 runs" >&2
    mkdir -p "$work/frame_host"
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
fi

# --- the game's stall while the hooks are applied ------------------------------
if want stall; then
    echo "== stall during the hook apply, $stall_repeats applies at 8, 64 and 256 threads, three frame threads" >&2
    # A failed apply (say, a thread that could not be held) is a row of the
    # table, not the end of the run. The frames run on the main thread, as in a
    # game, then on the newest thread, which the hold treats like any other,
    # then on a thread neither main nor newest.
    "$build/bench/stall_bench" "$stall_repeats" 8 64 256 >"$results/stall.txt" 2>"$results/stall_error.txt" || true
    "$build/bench/stall_bench" --frame-newest "$stall_repeats" 8 64 256 >>"$results/stall.txt" \
        2>>"$results/stall_error.txt" || true
    "$build/bench/stall_bench" --frame-worker "$stall_repeats" 8 64 256 >>"$results/stall.txt" \
        2>>"$results/stall_error.txt" || true
fi

# --- realtime pacing -------------------------------------------------------------
# simhost --realtime plays 300 frames of 60, 30 and 144 fps (about 5 s); the probe
# times each trace line against the frame's due time on the scenario's clock.
# The last frame's error is the drift: deadlines count from the start, so it
# stays as small as any single frame's.
if want pacing; then
    echo "== realtime pacing, 300 frames" >&2
    mkdir -p "$work/pacing"
    "$build/bench/pacing_probe" "$simhost" "$work/pacing" 300 >"$results/pacing.txt" || : >"$results/pacing.txt"
fi

# --- live reload ----------------------------------------------------------------
if want reload; then
    echo "== live reload, $runs edits" >&2
    mkdir -p "$work/reload"
    "$build/bench/reload_probe" "$simhost" "$plugin" "$work/reload" "$runs" >"$results/reload.txt" || true
fi

# --- the pattern doctor -----------------------------------------------------------
if want doctor; then
    echo "== pattern doctor, 200 MiB" >&2
    cmake --build "$build" -j4 --target doctor_bench >/dev/null
    "$build/bench/doctor_bench" 200 5 >"$results/doctor.txt" 2>"$results/doctor_error.txt" || true
fi

if [ -n "${BENCH_KEEP:-}" ]; then
    mkdir -p "$BENCH_KEEP" && cp "$results"/* "$BENCH_KEEP"/ 2>/dev/null || true
fi

python3 - "$results" "$strict" <<'PY'
import json, os, re, statistics, sys
from datetime import datetime

results = sys.argv[1]
strict = sys.argv[2] == "1"
rows = []
met, missed = [], []
labels = {}
place = {"section": "", "group": ""}

def path(name):
    return os.path.join(results, name)

def have(*names):
    return all(os.path.exists(path(n)) for n in names)

# Every goal row is named by its section's short title, its group (if any)
# and its own name; a name given twice is reported, never silently merged.
def row(name, figure, goal, ok):
    rows.append((name, figure, goal, "" if ok is None else ("met" if ok else "NOT MET")))
    if ok is None:
        return
    label = place["section"].split(",")[0].split(" (")[0]
    if place["group"]:
        label += ", " + place["group"]
    label += ": " + name.strip()
    labels[label] = labels.get(label, 0) + 1
    if labels[label] > 1:
        label += " (#%d: two rows share this name)" % labels[label]
    (met if ok else missed).append(label)

def section(title):
    place["section"], place["group"] = title, ""
    rows.append((title, None, None, None))

def group(name, text=None):
    place["group"] = name
    note("  " + (text or name))

def note(text):
    rows.append((text, "", None, None))

def spread(values):
    return statistics.median(values), min(values), max(values)

def with_spread(values, fmt="%.2f"):
    m, lo, hi = spread(values)
    return (fmt + " (" + fmt + "-" + fmt + ")") % (m, lo, hi)

def run_key(b):
    return re.split(r"/(?:min_warmup_time|repeats|manual_time)", b["run_name"])[0]

# Google Benchmark output: per benchmark, its repetitions (each a dict).
def repetitions(name):
    out = {}
    data = json.load(open(path(name)))
    for b in data["benchmarks"]:
        if b.get("run_type") == "iteration" and "error_occurred" not in b:
            out.setdefault(run_key(b), []).append(b)
    return data, out

def medians(name):
    data = json.load(open(path(name)))
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[run_key(b)] = b
    return data, out

def counter(reps, key):
    return [b[key] for b in reps]

gb = lambda b: b["bytes_per_second"] / 1e9
context = {}

# --- parts of the table: each reads its results and adds its rows -------------

def scanner():
    global context
    scan, reps = repetitions("scan.json")
    context = scan["context"]
    all_rows = [("elf200", "200 MiB of this machine's ELF code"),
                ("largest_elf", "the largest ELF executable here, as it is"),
                ("wine200", "200 MiB of Windows code (Wine's PE DLLs)"),
                ("llvm64", "64 MiB of the anchor table's own source"),
                ("random200", "200 MiB of pseudo-random bytes")]
    for corpus, label in all_rows:
        section("Scanner, all 8 rows in one pass (%s: %s)" % (corpus, label))
        note("  " + context.get("all_rows_" + corpus, "?"))
        place["group"] = corpus
        def pair(kind):
            return reps.get("AllRows/%s/%s" % (corpus, kind))
        for threads, read in (("4_threads", "4-thread"), ("1_thread", "1-thread")):
            r = pair(threads + "/read")
            name = "%s, time / best %s read" % (threads.replace("_", " "), read)
            if not r:
                row("  " + name, "missing (the search or a check failed)", "<= 1.50", False)
                continue
            cost = counter(r, "cost")
            row("  " + name, "%s; %.1f GB/s, read %.1f GB/s" % (
                with_spread(cost), statistics.median(counter(r, "GBps")), statistics.median(counter(r, "ref_GBps"))),
                "<= 1.50", statistics.median(cost) <= 1.5)
        for threads in ("1_thread", "4_threads"):
            r = pair(threads + "/hyperscan")
            name = "%s, Hyperscan's database / ours" % threads.replace("_", " ")
            if not r:
                row("  " + name, "missing", ">= 1.00", False)
                continue
            ratio = counter(r, "ratio")
            row("  " + name, "%s x (Hyperscan %.1f GB/s)" % (with_spread(ratio), statistics.median(counter(r, "ref_GBps"))),
                ">= 1.00", statistics.median(ratio) >= 1.0)
        r = pair("4_threads/eight_passes")
        if r:
            row("  4 threads, eight single-pattern passes / ours", "%s x" % with_spread(counter(r, "ratio")), "", None)

    patterns = ["CameraTick", "TargetPosition", "LockonState", "PivotInterp", "CameraAnim", "CameraZoom",
                "Collision", "Palanquin"]
    # The anchor table was generated from the code64 corpus; wine64 is code it never saw.
    corpora = [("random64", "pseudo-random", "random_corpus", 0.95),
               ("code64", "real code, the anchor table's source", "code_corpus", 0.95),
               ("wine64", "real code the anchor table never saw", "wine_corpus", 0.90)]
    for corpus, label, source, goal in corpora:
        section("Scanner %s, one pattern a pass, 64 MiB of %s" % (corpus, label))
        note("  " + context.get(source, "?"))
        for p in patterns:
            sliced, one, peer = (reps.get("%s/%s/%s" % (kind, corpus, p)) for kind in ("SearchRegion", "OneThread",
                                                                                     "Hyperscan"))
            if not sliced or not one or not peer:
                row("  " + p, "missing (the search or a check failed)", "", False)
                continue
            # Each ratio comes from paired timings: every search iteration is
            # followed by the yardstick over the same buffer.
            for name, r, what in (("4 slices", sliced, "best 4-thread read"), ("1 thread", one, "best 1-thread read")):
                ratio = counter(r, "ratio")
                row("  %s, %s" % (p, name), "%s x %s %.1f GB/s" % (with_spread(ratio), what,
                                                                   statistics.median(counter(r, "ref_GBps"))),
                    ">= %.2f" % goal, statistics.median(ratio) >= goal)
            ratio = counter(peer, "ratio")
            row("  %s, 1 thread / Hyperscan" % p, "%s x (Hyperscan %.1f GB/s)" % (
                with_spread(ratio), statistics.median(counter(peer, "ref_GBps"))), ">= 1.00",
                statistics.median(ratio) >= 1.0)
    for corpus, label in (("random4", "pseudo-random"), ("code4", "real code")):
        section("Scanner %s, 4 MiB cache-resident %s" % (corpus, label))
        bw = reps.get("Bandwidth/" + corpus)
        if bw:
            row("  read bandwidth, 1 thread (vectorised sum)", "%s GB/s" % with_spread([gb(b) for b in bw], "%.1f"),
                "", None)
        for p in patterns:
            a, m = reps.get("SearchRegion/%s/%s" % (corpus, p)), reps.get("MemchrCompare/%s/%s" % (corpus, p))
            if not a or not m:
                row("  " + p, "missing", "", False)
                continue
            # Not paired: repetition i of one beside repetition i of the other.
            ratio = [gb(x) / gb(y) for x, y in zip(a, m)]
            row("  " + p, "%s x memchr-and-compare (%.1f GB/s beside %.1f)" % (
                with_spread(ratio, "%.1f"), statistics.median(gb(x) for x in a), statistics.median(gb(y) for y in m)),
                ">= 2.5", statistics.median(ratio) >= 2.5)

def fields_of(name):
    out = []
    for line in open(path(name)):
        if line.strip():
            out.append(dict(f.split("=", 1) for f in line.split()))
    return out

def numbers(records, key, scale=1000.0):
    return [float(r[key]) / scale for r in records if r.get(key, "none") not in ("none", "timeout", "-1.0")]

def startup():
    sizes = [(0, "simhost, the fixed part"), (16, "simhost_code16"), (64, "simhost_large"), (256, "simhost_code256")]
    section("Start-up: dlopen to all 8 entries hooked, by MiB of code ahead of the host functions")
    note("  goal: the start-up minus the fixed part (the plain host's median) within 1.5 x one read of the image")
    note("  as the loader left it (fastest-out-of-memory kernel, a process of its own), run by run")
    fixed = None
    for mib, host in sizes:
        if not have("startup%d.txt" % mib):
            continue
        group("%d MiB" % mib, "%d MiB of code (%s)" % (mib, host))
        runs = fields_of("startup%d.txt" % mib)
        hooked = numbers(runs, "load_to_hooked_us")
        counts = {r.get("hooked", "?") for r in runs}
        if not hooked:
            row("  dlopen to all 8 hooked", "no run settled", "", False)
            continue
        all_hooked = counts == {"8/8"}
        row("  dlopen to all 8 hooked, %d runs" % len(hooked), "%s ms (%s)" % (with_spread(hooked, "%.1f"),
                                                                              ",".join(sorted(counts))),
            "<= 40 ms" if mib == 64 else "", (statistics.median(hooked) <= 40 and all_hooked) if mib == 64 else None)
        if mib == 0:
            fixed = statistics.median(hooked)
            continue
        cold_read = numbers(fields_of("startup%d_cold_read.txt" % mib), "cold_read_us")
        cold_search = numbers(fields_of("startup%d_cold_search.txt" % mib), "cold_searches_us")
        warm_search = numbers(runs, "searches_us")
        warm_read = numbers(runs, "read_us")
        if cold_read:
            row("  one read of the image as loaded", "%s ms" % with_spread(cold_read), "", None)
        if warm_read and warm_search:
            row("  mapped in: one-pass search / best read", "%s (search %.2f ms)" % (
                with_spread([a / b for a, b in zip(warm_search, warm_read)]), statistics.median(warm_search)), "", None)
        if cold_search:
            row("  the one-pass search alone, image as loaded", "%s ms" % with_spread(cold_search), "", None)
        if fixed is not None and cold_read:
            ratio = [(h - fixed) / c for h, c in zip(hooked, cold_read)]
            row("  (start-up - fixed) / one read", "%s (fixed %.1f ms)" % (with_spread(ratio), fixed), "<= 1.50",
                statistics.median(ratio) <= 1.5 and all_hooked)
        else:
            row("  (start-up - fixed) / one read", "not measured", "<= 1.50", False)
        # The search is now a small part of the start-up beside the fixed
        # part, so the older goal counts it out as the one above does.
        if mib == 64 and cold_search and fixed is not None:
            ratio = [(h - fixed) / c for h, c in zip(hooked, cold_search)]
            row("  (start-up - fixed) / the search alone, image as loaded", "%s (whole start-up: %s)" % (
                with_spread(ratio), with_spread([h / c for h, c in zip(hooked, cold_search)])), "<= 1.30",
                statistics.median(ratio) <= 1.3)
        spans = []
        for line in open(path("startup%d_log.txt" % mib)):
            parts = line.split()
            if len(parts) == 4:
                t = [datetime.strptime(parts[i] + " " + parts[i + 1], "%Y-%m-%d %H:%M:%S.%f") for i in (0, 2)]
                spans.append((t[1] - t[0]).total_seconds() * 1000)
        if spans:
            row("  log clock: first line to last hook report", "%s ms (1 ms steps)" % with_spread(spans, "%.0f"), "",
                None)

def attach():
    section("DllMain attach (dependencies preloaded)")
    attach = [float(x) / 1000 for x in open(path("attach.txt")) if x.strip()]
    if attach:
        row("  attach, %d runs" % len(attach), "%s ms" % with_spread(attach), "<= 2 ms",
            statistics.median(attach) <= 2)

# Frame-thread positions stall_bench knows; one it adds later gets its own
# group under its own name.
FRAME_PLACES = {"main": "frames on the main thread, as in a game", "newest": "frames on the newest thread",
                "worker": "frames on a thread neither main nor newest (a render or worker thread)"}

def stall():
    section("Stall while MH_ApplyQueued runs, a frame thread stepping every 1 ms")
    note("  its longest gap during the apply minus that in an idle window as long; goal median/max")
    stall = {}
    frames = list(FRAME_PLACES)
    for f in fields_of("stall.txt"):
        stall[(f["frame"], int(f["threads"]))] = f
        if f["frame"] not in frames:
            frames.append(f["frame"])
    stall_goals = {64: 0.5, 256: 1.0}
    stall_error = " ".join(open(path("stall_error.txt")).read().split()) if have("stall_error.txt") else ""
    if len(stall) < 3 * len(frames):
        text = stall_error.replace("stall_bench: ", "") or "no result"
        for start in range(0, len(text), 100):
            note("  " + text[start:start + 100])
    for frame in frames:
        group("%s thread" % frame, FRAME_PLACES.get(frame, "frames on the %s thread" % frame))
        for threads in (8, 64, 256):
            goal = stall_goals.get(threads)
            goal_text = "%.1f/%.1f" % (goal, 2 * goal) if goal else ""
            f = stall.get((frame, threads))
            if not f:
                row("  %d others, extra stall" % threads, "not measured", goal_text, False)
                continue
            median, worst = float(f["extra_ms_median"]), float(f["extra_ms_max"])
            row("  %d others, extra stall (%s spin, %s runs)" % (threads, f["spinners"], f["repeats"]),
                "%.2f ms median, max %.2f" % (median, worst), goal_text,
                median <= goal and worst <= 2 * goal if goal else None)
            row("  %d others, the apply call" % threads,
                "%.2f ms median, max %.2f" % (float(f["apply_ms_median"]), float(f["apply_ms_max"])), "", None)
        if (frame, 64) in stall and (frame, 256) in stall:
            growth = float(stall[(frame, 256)]["apply_ms_median"]) / float(stall[(frame, 64)]["apply_ms_median"])
            row("  the apply call, 256 others / 64 others", "%.2f (the thread count: x %.2f)" % (growth, 257 / 65),
                "<= %.2f" % (257 / 65), growth <= 257 / 65)

def frame_instructions():
    section("The frame (50 exploring + 50 locked-on frames, repeated; callgrind)")
    cg = {}
    for line in open(path("callgrind.txt")):
        mode, frames, ir = line.split()
        cg[(mode, int(frames))] = int(ir)
    (f1, f2) = sorted({k[1] for k in cg})
    per = lambda mode: (cg[(mode, f2)] - cg[(mode, f1)]) / (f2 - f1)
    row("  host frame, vanilla", "%.0f instructions" % per("vanilla"), "", None)
    overhead = per("plugin") - per("vanilla")
    row("  plug-in overhead per frame", "%.0f instructions" % overhead, "<= 1500", overhead <= 1500)
    for mode, what in (("bindings", "with all four keys bound, none pressed"), ("recorder", "with the recorder on")):
        if (mode, f2) in cg:
            row("  plug-in per frame %s" % what, "%.0f instructions (%+.0f)" % (per(mode) - per("vanilla"),
                per(mode) - per("plugin")), "", None)

def frame_in_process():
    section("The frame in-process (Google Benchmark)")
    _, fr = medians("frame.json")
    for kind in ("explore", "lockon"):
        rig, van = fr["Frame/rig_" + kind], fr["Frame/vanilla_" + kind]
        row("  rig frame, %s" % kind,
            "%.0f ns (vanilla %.0f, overhead %.0f)" % (rig["real_time"], van["real_time"],
                                                       rig["real_time"] - van["real_time"]), "", None)
    allocs = max(fr["Frame/rig_" + k]["allocs_per_frame"] for k in ("explore", "lockon"))
    row("  heap allocations per frame after the first", "%g" % allocs, "0", allocs == 0)

def frame_syscalls():
    section("The frame's system calls (strace -f)")
    st = sorted((int(a), int(b)) for a, b in (l.split() for l in open(path("strace.txt"))))
    growth = (st[1][1] - st[0][1]) / (st[1][0] - st[0][0])
    row("  system calls per frame after the first",
        "%g (%d at %d frames, %d at %d)" % (growth, st[0][1], st[0][0], st[1][1], st[1][0]), "0", growth == 0)

def reload():
    section("Live reload")
    lat = [l.strip() for l in open(path("reload.txt")) if l.strip()]
    ok = [float(x) / 1000 for x in lat if x != "timeout"]
    if ok:
        timeouts = len(lat) - len(ok)
        row("  save to the first frame with the new offset, %d edits" % len(lat),
            "%s ms%s" % (with_spread(ok), ", %d timed out" % timeouts if timeouts else ""),
            "<= 20 ms", statistics.median(ok) <= 20 and timeouts == 0)
    else:
        row("  save to the first frame with the new offset", "no edit was seen", "<= 20 ms", False)

def pacing():
    section("Realtime pacing (simhost --realtime, 300 frames at 60/30/144 fps)")
    pacing = open(path("pacing.txt")).read().split()
    if pacing:
        v = {k: float(x) for k, x in (f.split("=") for f in pacing)}
        row("  frame late or early against its due time, median", "%.2f ms" % (v["median_us"] / 1000), "<= 0.5 ms",
            v["median_us"] <= 500)
        row("  the same, 99th percentile / largest", "%.2f / %.2f ms" % (v["p99_us"] / 1000, v["max_us"] / 1000), "",
            None)
        row("  drift: error of the last frame", "%.2f ms" % (v["drift_us"] / 1000), "<= 1 ms",
            abs(v["drift_us"]) <= 1000)
    else:
        row("  the pacing probe", "failed", "<= 0.5 ms", False)

def doctor():
    section("Pattern doctor: all missing rows, beside the exact search of all rows (median of 5, min-max)")
    for line in open(path("doctor.txt")):
        if not line.strip():
            continue
        v = dict(f.split("=", 1) for f in line.split())
        ratio = float(v["doctor_per_exact"])
        row("  %s, doctor / exact (%s rows missing; %s / %s threads)" % (v["corpus"], v["missing_rows"],
                                                                        v["doctor_threads"], v["exact_threads"]),
            "%.2f (%s ms, %s-%s / %s ms, %s-%s; read %s ms)" % (ratio, v["doctor_ms"], v["doctor_min"],
                                                                 v["doctor_max"], v["exact_ms"], v["exact_min"],
                                                                 v["exact_max"], v["read_ms"]),
            "<= 4.00", ratio <= 4.0)

# The parts in table order, each with the result files it needs. A new part is
# a function above and a line here.
PARTS = [
    (scanner, ["scan.json"]),
    (startup, ["startup0.txt"]),
    (attach, ["attach.txt"]),
    (stall, ["stall.txt"]),
    (frame_instructions, ["callgrind.txt"]),
    (frame_in_process, ["frame.json"]),
    (frame_syscalls, ["strace.txt"]),
    (reload, ["reload.txt"]),
    (pacing, ["pacing.txt"]),
    (doctor, ["doctor.txt"]),
]
for part, needs in PARTS:
    if have(*needs):
        part()

print()
load_before = open(path("load.txt")).read().strip()
load_after = " ".join("%.2f" % x for x in os.getloadavg())
print("camrig benchmarks, %s, %d CPUs; load average %s at the start, %s at the end" %
      (context.get("host_name", os.uname().nodename), context.get("num_cpus", os.cpu_count() or 0), load_before,
       load_after))
print("figures: median (lowest-highest) over the repetitions; goals judged on the median")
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
shared = [l for l, n in labels.items() if n > 1]
if shared:
    print("rows sharing a name (give each its own): " + "; ".join(shared))
sys.exit(1 if strict and missed else 0)
PY

#!/usr/bin/env bash
# Plays a scenario through the simulated game once vanilla and once per
# camrig config, and draws one picture to compare them by: the top view with
# the player, the lock-on target and every camera path; each camera's offset
# from the game's own camera over time, in the camera's terms (right, up,
# forward); the scenario's phases shaded and named.
#
#   bash scripts/preview.sh [--scenario FILE] [--out DIR] CONFIG...
#
# FILE defaults to examples/tour.csv, DIR to out/preview. Each run writes
# DIR/preview-<UTC time>.png and keeps its traces, configs and logs in
# DIR/preview-<UTC time>/; nothing earlier is touched. CAMRIG_BUILD names the
# build folder (default: build/ in the repository).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: bash scripts/preview.sh [--scenario FILE] [--out DIR] CONFIG..."
fail() {
    echo "preview: $*" >&2
    exit 2
}

# Every path is made absolute against the caller's folder before anything
# changes folder, and everything is checked before anything is written.
absolute() {
    case "$1" in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$PWD/$1" ;;
    esac
}

scenario="$root/examples/tour.csv"
out="$root/out/preview"
configs=()
labels=()
while [ $# -gt 0 ]; do
    case "$1" in
        --scenario | --out)
            [ $# -ge 2 ] || fail "$1 needs a value"$'\n'"$usage"
            if [ "$1" = --scenario ]; then scenario=$(absolute "$2"); else out=$(absolute "$2"); fi
            shift 2
            ;;
        -h | --help)
            echo "$usage"
            exit 0
            ;;
        -*) fail "unknown option \"$1\""$'\n'"$usage" ;;
        *)
            configs+=("$(absolute "$1")")
            labels+=("$1")
            shift
            ;;
    esac
done
[ ${#configs[@]} -gt 0 ] || fail "name at least one config file"$'\n'"$usage"
[ ${#configs[@]} -le 8 ] || fail "at most 8 configs fit one picture, not ${#configs[@]}"
for c in "${configs[@]}" "$scenario"; do
    [ -f "$c" ] && [ -r "$c" ] || fail "cannot read $c"
done
build=$(absolute "${CAMRIG_BUILD:-$root/build}")
simhost="$build/simhost/simhost"
plugin="$build/camrig.so"
[ -x "$simhost" ] && [ -f "$plugin" ] ||
    fail "no simhost or camrig.so in $build: build first (cmake --preset default && cmake --build build)"
command -v gnuplot >/dev/null || fail "gnuplot is needed (apt-get install gnuplot-nox)"
mkdir -p "$out" || fail "cannot create $out"

# The run's own folder, claimed with a plain mkdir so that two runs in the
# same second never share one.
stamp=$(date -u +%Y%m%d-%H%M%S)
run="$out/preview-$stamp"
n=1
until mkdir "$run" 2>/dev/null; do
    n=$((n + 1))
    run="$out/preview-$stamp-$n"
    [ $n -lt 100 ] || fail "cannot create a run folder in $out"
done
picture="$run.png"

# Names from the command line end up in a gnuplot script, which would run
# anything in backquotes: only plain characters are kept for the legend.
plain() { printf '%s' "$1" | tr -c 'A-Za-z0-9._/+-' '_'; }

cp "$scenario" "$run/scenario.csv"
(cd "$run" && "$simhost" --scenario scenario.csv --trace vanilla.csv) || fail "the vanilla run failed"
for i in "${!configs[@]}"; do
    k=$((i + 1))
    mkdir -p "$run/config$k/camrig"
    cp "${configs[$i]}" "$run/config$k/camrig/config.ini"
    (cd "$run/config$k" && "$simhost" --plugin "$plugin" --scenario ../scenario.csv --trace ../config$k.csv \
        2>simhost.stderr) || fail "the run with ${labels[$i]} failed: $(cat "$run/config$k/simhost.stderr")"
    if grep -qE "^\[[^]]*\] An error occurred reading the config file" "$run/config$k/camrig.log"; then
        echo "preview: camrig could not read ${labels[$i]} and ran on its defaults" >&2
        labels[$i]="${labels[$i]} (NOT READ: defaults)"
    fi
done

# The trace's columns by name, so that added columns never shift anything.
columns='NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }'

# Offsets from the vanilla camera, frame by frame, in the camera's own frame:
# right = (cos yaw, 0, -sin yaw), forward = (sin yaw, 0, cos yaw), up = y.
for k in $(seq 1 ${#configs[@]}); do
    paste -d, "$run/vanilla.csv" "$run/config$k.csv" | awk -F, '
        NR == 1 { half = NF / 2; for (i = 1; i <= half; i++) c[$i] = i; next }
        {
            v = 0; p = half
            dx = $(p + c["out_x"]) - $(v + c["out_x"]); dy = $(p + c["out_y"]) - $(v + c["out_y"])
            dz = $(p + c["out_z"]) - $(v + c["out_z"]); yaw = $(c["yaw"])
            printf "%s,%.6f,%.6f,%.6f\n", $(c["time"]), dx * cos(yaw) - dz * sin(yaw), dy, dx * sin(yaw) + dz * cos(yaw)
        }' >"$run/offsets$k.dat"
done

# The phases: the flag each is read from, its name, its lane in the phase
# strip (top to bottom), its colour, and where its name goes in the top view
# (1 above the player's path, -1 below, 2 and -2 further out), so that phases
# close together stay legible.
phase_flags="lockon zoom anim deathblow hit palanquin"
phase_names="lock-on zoom camera_animation finisher collision_hit palanquin"
phase_colours="0xf4a261 0x2a9d8f 0x9b5de5 0xe63946 0x457b9d 0xc9a227"
phase_sides="1 -1 2 1 -1 1"
phase_awk="BEGIN { n = split(\"$phase_flags\", flag, \" \"); split(\"$phase_names\", name, \" \")
                   split(\"$phase_colours\", colour, \" \"); split(\"$phase_sides\", side, \" \") }"

# Phases as spans of time: lane, start, end, colour, one line per span.
awk -F, -v OFS=, "$columns $phase_awk"'
    {
        for (f = 1; f <= n; f++) {
            on = $(c[flag[f]]) == 1
            if (on && !was[f]) start[f] = prev
            if (!on && was[f]) print n + 1 - f, start[f], prev, colour[f]
            was[f] = on
        }
        prev = $(c["time"])
    }
    END { for (f = 1; f <= n; f++) if (was[f]) print n + 1 - f, start[f], prev, colour[f] }' \
    "$run/vanilla.csv" >"$run/phases.dat"

# The player's path for the top view: z, x, the target (flag, z, x), then one
# column per phase, 1 while it is on.
awk -F, -v OFS=, "$columns $phase_awk"'
    {
        line = $(c["pivot_z"]) OFS $(c["pivot_x"]) OFS $(c["target"]) OFS $(c["tgt_z"]) OFS $(c["tgt_x"])
        for (f = 1; f <= n; f++) line = line OFS ($(c[flag[f]]) == 1)
        print line
    }' "$run/vanilla.csv" >"$run/player.dat"

# Each phase named at the middle of its first span on the player's path, in
# its own colour: z, x, name, side, colour.
awk -F, -v OFS=, "$columns $phase_awk"'
    {
        z[NR] = $(c["pivot_z"]); x[NR] = $(c["pivot_x"])
        for (f = 1; f <= n; f++) {
            on = $(c[flag[f]]) == 1
            if (on && !seen[f]) { seen[f] = 1; from[f] = NR }
            if (on && from[f] && !done[f]) to[f] = NR
            if (!on && seen[f]) done[f] = 1
        }
    }
    END {
        for (f = 1; f <= n; f++) {
            if (!seen[f]) continue
            mid = int((from[f] + to[f]) / 2)
            print z[mid], x[mid], name[f], side[f], colour[f]
        }
    }' "$run/vanilla.csv" | sed 's/_/ /g' >"$run/phase_marks.dat"

# Ticks of scenario time on the player's path, so the top view and the time
# plots below can be read together: z, x, label. A tick every 10 s, or every
# 5 s or 1 s on a shorter scenario.
end_time=$(awk -F, "$columns"'{ t = $(c["time"]) } END { print t + 0 }' "$run/vanilla.csv")
tick=$(awk -v t="$end_time" 'BEGIN { print (t >= 60 ? 10 : t >= 20 ? 5 : 1) }')
awk -F, -v OFS=, -v step="$tick" "$columns"'
    BEGIN { mark = 0 }
    $(c["time"]) >= mark { print $(c["pivot_z"]), $(c["pivot_x"]), mark " s", $(c["frame"]); mark += step }' \
    "$run/vanilla.csv" >"$run/time_marks.dat"
# Where each camera is at those ticks: z, x, one file per run (0: vanilla).
for k in $(seq 0 ${#configs[@]}); do
    awk -F, -v OFS=, '
        FNR == NR { tick[$4] = 1; next }
        FNR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
        $(c["frame"]) in tick { print $(c["out_z"]), $(c["out_x"]) }' \
        "$run/time_marks.dat" "$run/$([ "$k" = 0 ] && echo vanilla || echo "config$k").csv" >"$run/camera_marks$k.dat"
done

# The top view is drawn at one scale when that leaves it at least a fifth as
# high as wide; a long, straight walk has its sideways axis stretched.
extent_x=0
extent_z=0
read -r extent_z extent_x < <(cat "$run"/vanilla.csv "$run"/config*.csv | awk -F, '
    $1 == "frame" { for (i = 1; i <= NF; i++) c[$i] = i; next }
    {
        see($(c["out_z"]), $(c["out_x"])); see($(c["pivot_z"]), $(c["pivot_x"]))
        if ($(c["target"]) == 1) see($(c["tgt_z"]), $(c["tgt_x"]))
    }
    function see(z, x) {
        if (z == "" || x == "") return
        if (!n++) { z0 = z1 = z; x0 = x1 = x }
        if (z < z0) z0 = z; if (z > z1) z1 = z; if (x < x0) x0 = x; if (x > x1) x1 = x
    }
    END { print z1 - z0, x1 - x0 }')
scale=$(awk -v z="$extent_z" -v x="$extent_x" 'BEGIN { print (z > 0 && x / z < 0.2) ? "0.2" : "-1" }')
if [ "$scale" = -1 ]; then scale_note="metres, one scale"; else scale_note="metres, x stretched against z"; fi

colours=(0x1f77b4 0xd62728 0x2ca02c 0xff7f0e 0x9467bd 0x8c564b 0xe377c2 0x17becf)
shading=""
o=1
while IFS=, read -r lane a b colour; do
    shading+="set object $o rect from first $a, graph 0 to first $b, graph 1 fc rgb $colour"
    shading+=" fs transparent solid 0.18 noborder behind"$'\n'
    o=$((o + 1))
done <"$run/phases.dat"

# The player's path is drawn thick in each phase's colour where that phase
# is on, under the thin dashed path itself.
read -r -a phase_colour_list <<<"$phase_colours"
paths=""
for f in "${!phase_colour_list[@]}"; do
    column=$((6 + f))
    colour=${phase_colour_list[$f]#0x}
    paths+="'player.dat' using 1:(\$$column == 1 ? \$2 : 1/0) with lines lw 9 lc rgb '#60$colour' notitle, "
done
paths+="'player.dat' using 1:2 with lines dt 2 lw 2 lc rgb 'black' title 'player (pivot), in the colour of each phase', "
paths+="'player.dat' using (\$3 == 1 ? \$4 : 1/0):(\$3 == 1 ? \$5 : 1/0) with lines lw 4"
paths+=" lc rgb '#7b2cbf' title 'lock-on target', "
paths+="'vanilla.csv' every ::1 using 5:3 with lines lw 5 lc rgb '#aaaaaa' title 'vanilla (the game alone)', "
paths+="'camera_marks0.dat' using 1:2 with points pt 7 ps 1.1 lc rgb '#888888' notitle"
offsets=()
for k in $(seq 1 ${#configs[@]}); do
    colour=${colours[$((k - 1))]}
    title=$(plain "${labels[$((k - 1))]}")
    paths+=", 'config$k.csv' every ::1 using 5:3 with lines lw 1.5 lc rgb $colour title '$title'"
    paths+=", 'camera_marks$k.dat' using 1:2 with points pt 7 ps 0.8 lc rgb $colour notitle"
    for axis in 2 3 4; do
        offsets[$axis]+="${offsets[$axis]:+, }'offsets$k.dat' using 1:$axis with lines lw 1.8 lc rgb $colour notitle"
    done
done
marks=""
for side in 1 -1 2 -2; do
    case $side in 1) lift=1.4 ;; -1) lift=-1.4 ;; 2) lift=2.8 ;; -2) lift=-2.8 ;; esac
    marks+=", 'phase_marks.dat' using 1:(\$4 == $side ? \$2 : 1/0):3:5 with labels boxed offset 0,$lift"
    marks+=" font 'Sans,12:Bold' tc rgb variable notitle"
done
scenario_name=$(plain "$(basename "$scenario")")
count="${#configs[@]} configs"
[ ${#configs[@]} -gt 1 ] || count="1 config"

cat >"$run/preview.gp" <<GNUPLOT
set terminal pngcairo size 1600,1450 font "Sans,12"
set output "$picture"
set datafile separator ","
set multiplot title "camrig preview: $scenario_name, vanilla and $count" font "Sans,16"

# Top view: the world seen from above, forward (z) across, sideways (x) up.
set lmargin 17
set rmargin 4
set size 1, 0.39
set origin 0, 0.57
set title "Top view: the player, the lock-on target and the camera paths ($scale_note; dots every $tick s)"
set style textbox opaque noborder
set xlabel "z (m)"
set ylabel "x (m)"
set grid lc rgb "#dddddd"
set key outside below center horizontal maxcols 3 font "Sans,11" samplen 3 spacing 1.1
set size ratio $scale
plot $paths$marks, \\
     "time_marks.dat" using 1:2 with points pt 7 ps 0.7 lc rgb "black" notitle, \\
     "time_marks.dat" using 1:2:3 with labels boxed offset 1.8,-0.8 font "Sans,9" tc rgb "#333333" notitle
set size noratio
unset key

# The phases as lanes over time.
set size 1, 0.11
set origin 0, 0.465
set title "Phases"
unset xlabel
set format x ""
set ylabel ""
set yrange [0.4:6.6]
set ytics ("lock-on" 6, "zoom" 5, "camera animation" 4, "finisher" 3, "collision hit" 2, "palanquin" 1) font "Sans,10"
set grid xtics
set xrange [0:$end_time]
plot "phases.dat" using ((\$2 + \$3) / 2):1:((\$3 - \$2) / 2):(0.32):4 with boxxyerror fs solid 0.85 noborder lc rgb variable notitle
set autoscale y
set ytics autofreq font "Sans,10"
set grid

# Offsets from the vanilla camera in the camera's own frame, phases shaded.
$shading
set size 1, 0.15
set title "Offset from the vanilla camera (colours as in the legend): right (m)"
set origin 0, 0.31
plot 0 with lines lc rgb "black" lw 1 notitle, ${offsets[2]}
set title "up (m)"
set origin 0, 0.16
plot 0 with lines lc rgb "black" lw 1 notitle, ${offsets[3]}
set title "forward, toward the player (m)"
set origin 0, 0.0
set format x "%g"
set xlabel "scenario time (s)"
set size 1, 0.165
plot 0 with lines lc rgb "black" lw 1 notitle, ${offsets[4]}
unset multiplot
GNUPLOT
# gnuplot warns about every empty series (a scenario without a zoom has no
# zoom to draw); its messages are kept, and shown when it fails.
(cd "$run" && gnuplot preview.gp 2>gnuplot.log) ||
    fail "gnuplot could not draw $picture (script: $run/preview.gp):"$'\n'"$(cat "$run/gnuplot.log")"

echo "Preview: $picture"
echo "  traces, configs and logs: $run/"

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

# Names from the command line end up in the gnuplot script as literal text:
# in single quotes (where gnuplot substitutes nothing, backquotes included),
# a quote doubled, control characters dropped; the terminal draws text as
# written (no enhanced-text markup, so "_" stays "_").
gnuplot_text() {
    local text
    text=$(printf '%s' "$1" | tr -d '\000-\037\177')
    printf "'%s'" "${text//\'/\'\'}"
}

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

# Offsets from the game's own camera, frame by frame, in the camera's own
# frame (right, up, forward), as the trace gives them.
for k in $(seq 1 ${#configs[@]}); do
    awk -F, "$columns"'{ printf "%s,%s,%s,%s\n", $(c["time"]), $(c["off_right"]), $(c["off_up"]), $(c["off_fwd"]) }' \
        "$run/config$k.csv" >"$run/offsets$k.dat"
done

# The phases: the flag each is read from, its name, its lane in the phase
# strip (top to bottom), its colour, and where its name goes in the top view
# (1 above the player's path, -1 below, 2 and -2 further out), so that phases
# close together stay legible.
phase_flags="lockon zoom anim deathblow hit palanquin"
phase_names="lock-on zoom camera_animation finisher collision_hit palanquin"
# Phase colours are muted earth tones, apart from the saturated colours the
# configs are drawn in.
phase_colours="0xb08850 0x6e9a7e 0x9a86b0 0xb07a7a 0x7890a8 0xa8a05a"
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

# The time ticks go on the top axis, above the view, where no phase name can
# be: each at the z where the player is at that time, on a faint line down
# through the dot on the path. Ticks closer than a label's width share one.
near=$(awk -v z="$extent_z" 'BEGIN { print (z > 0 ? z * 0.045 : 1) }')
time_tics=$(awk -F, -v near="$near" '
    function flush() { if (count) list = list (list ? ", " : "") "\"" text " s\" " (sum / count) }
    {
        t = $3; sub(/ s$/, "", t)
        if (count && ($1 - last > near || last - $1 > near)) { flush(); count = 0 }
        if (!count) { text = t; sum = 0 } else text = text ", " t
        sum += $1; count++; last = $1
    }
    END { flush(); print list }' "$run/time_marks.dat")

# Each config keeps its colour from run to run: the colour is picked by its
# file name, the next free one when another config of the run has it.
colours=(0x1f77b4 0xd62728 0x2ca02c 0xff7f0e 0x9467bd 0x8c564b 0xe377c2 0x17becf)
config_colours=()
taken=()
for i in "${!labels[@]}"; do
    slot=$(($(basename -- "${labels[$i]% (NOT READ: defaults)}" | cksum | cut -d' ' -f1) % ${#colours[@]}))
    while [ -n "${taken[$slot]:-}" ]; do slot=$(((slot + 1) % ${#colours[@]})); done
    taken[$slot]=1
    config_colours[$i]=${colours[$slot]}
done

# Key and button presses of the scenario (its keys and pad columns, when it
# has them): time and the names newly held, one line per press, presses closer
# than a hundredth of the run named together.
awk -F, -v OFS=, '
    /^[ \t]*(#|$)/ { next }
    !header { header = 1; for (i = 1; i <= NF; i++) c[$i] = i; next }
    {
        pressed = ""
        for (w = 1; w <= 2; w++) {
            name = w == 1 ? "keys" : "pad"
            cell = (name in c) ? $(c[name]) : ""
            if (cell != "" && cell != held[name]) pressed = pressed (pressed ? " " : "") cell
            held[name] = cell
        }
        if (pressed != "") print frame + 0, pressed
        frame++
    }' "$run/scenario.csv" >"$run/presses.raw"
awk -F, -v OFS=, -v near="$(awk -v t="$end_time" 'BEGIN { print t / 100 }')" '
    FNR == NR { press[$1] = $2; next }
    FNR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
    ($(c["frame"]) in press) {
        t = $(c["time"]); name = press[$(c["frame"])]
        if (n && t - last <= near) label[n] = label[n] ", " name
        else { n++; at[n] = t; label[n] = name }
        last = t
    }
    END { for (i = 1; i <= n; i++) print at[i], label[i] }' "$run/presses.raw" "$run/vanilla.csv" >"$run/presses.dat"
rm -f "$run/presses.raw"
press_marks=""
while IFS=, read -r at names; do
    press_marks+="set arrow from first $at, graph 0 to first $at, graph 1 nohead dt 3 lw 1.2 lc rgb '#333333'"$'\n'
    press_marks+="set label $(gnuplot_text "$names") at first $at, graph 1.06 center font 'Sans,9' tc rgb '#333333'"$'\n'
done <"$run/presses.dat"
press_note=""
[ -s "$run/presses.dat" ] && press_note=", key presses dotted"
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
    colour=${config_colours[$((k - 1))]}
    title=$(gnuplot_text "${labels[$((k - 1))]}")
    paths+=", 'config$k.csv' every ::1 using 5:3 with lines lw 1.5 lc rgb $colour title $title"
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
count="${#configs[@]} configs"
[ ${#configs[@]} -gt 1 ] || count="1 config"
scenario_title=$(gnuplot_text "camrig preview: $(basename -- "$scenario"), vanilla and $count")

cat >"$run/preview.gp" <<GNUPLOT
set terminal pngcairo size 1600,1450 font "Sans,12" noenhanced
set output $(gnuplot_text "$picture")
set datafile separator ","
set multiplot title $scenario_title font "Sans,16"

# Top view: the world seen from above, forward (z) across, sideways (x) up.
set lmargin 17
set rmargin 4
set size 1, 0.39
set origin 0, 0.57
set title "Top view: the player, the lock-on target and the camera paths ($scale_note; dots every $tick s, their times above)"
set style textbox opaque noborder
set xlabel "z (m)"
set ylabel "x (m)"
set link x2
set x2tics ($time_tics) font "Sans,9" textcolor rgb "#333333" scale 0.5
set grid xtics ytics x2tics lc rgb "#dddddd"
set key outside below center horizontal maxcols 3 font "Sans,11" samplen 3 spacing 1.1
set size ratio $scale
plot $paths$marks, \\
     "time_marks.dat" using 1:2 with points pt 7 ps 0.7 lc rgb "black" notitle
set size noratio
unset key
unset x2tics
unset link x2
set grid nox2tics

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
$press_marks
set size 1, 0.15
set title "Offset from the vanilla camera (colours as in the legend$press_note): right (m)" offset 0,0.6
set origin 0, 0.31
plot 0 with lines lc rgb "black" lw 1 notitle, ${offsets[2]}
unset label
set title "up (m)" offset 0,0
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

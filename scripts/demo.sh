#!/usr/bin/env bash
# Builds camrig and plays the demo tour through the simulated host, once
# vanilla and once with the plug-in, then draws both camera paths.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# CAMRIG_DEMO_BUILD names an existing build folder to use instead of
# installing, configuring and building the default one.
build="${CAMRIG_DEMO_BUILD:-$root/build}"
if [ -z "${CAMRIG_DEMO_BUILD:-}" ]; then
    bash scripts/install-deps.sh
    cmake --preset default >/dev/null
    cmake --build build
fi

out="$root/out/demo"
rm -rf "$out"
mkdir -p "$out/camrig"
cp examples/config.ini "$out/camrig/config.ini"
cp examples/tour.csv "$out/tour.csv"
cd "$out"

"$build/simhost/simhost" --scenario tour.csv --trace vanilla.csv
"$build/simhost/simhost" --plugin "$build/camrig.so" --scenario tour.csv --trace camrig.csv

# Frame spans in which a flag column of the tour is 1, as "first last" pairs.
spans() {
    awk -F, -v col="$1" '
        /^#/ || /^[[:space:]]*$/ { next }
        !header { for (i = 1; i <= NF; i++) if ($i == col) c = i; header = 1; next }
        { on = ($c == 1) }
        on && !was { start = n }
        !on && was { print start, n - 1 }
        { was = on; n++ }
        END { if (was) print start, n - 1 }' tour.csv
}

objects=""
k=1
while read -r a b; do
    objects+="set object $k rect from first $a/60.0, graph 0 to first $b/60.0, graph 1 fc rgb '#ffd8a8' fs solid 0.5 noborder behind"$'\n'
    k=$((k + 1))
done < <(spans lockon)
while read -r a b; do
    objects+="set object $k rect from first $a/60.0, graph 0 to first $b/60.0, graph 1 fc rgb '#c5d8f0' fs solid 0.6 noborder behind"$'\n'
    k=$((k + 1))
done < <(spans hit)

# The tour's lock-on and hit flags beside the plug-in's trace, frame by frame.
awk -F, '
    /^#/ || /^[[:space:]]*$/ { next }
    !header { for (i = 1; i <= NF; i++) { if ($i == "lockon") l = i; if ($i == "hit") h = i }
              print "lockon,hit"; header = 1; next }
    { print (l ? $l : 0) "," (h ? $h : 0) }' tour.csv > flags.csv
paste -d, camrig.csv flags.csv > camrig_flags.csv

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,1000 font ",11"
set output "camera_paths.png"
set datafile separator ","
set key top left box opaque
set multiplot layout 2,1 title "Camera path: the host's own camera (vanilla) and with camrig"
set title "Top view (orange: lock-on, blue: collision hit)"
set xlabel "z, forward (m)"
set ylabel "x (m)"
set size ratio -1
set offsets graph 0.02, graph 0.02, graph 0.1, graph 0.1
plot "vanilla.csv" every ::1 using 5:3 with lines lw 1.5 lc rgb "#888888" title "vanilla", \
     "camrig.csv" every ::1 using 5:3 with lines lw 1.5 lc rgb "#d62728" title "camrig", \
     "camrig_flags.csv" every ::1 using 5:(\$25 == 1 ? \$3 : 1/0) with points pt 7 ps 0.4 lc rgb "#ff7f0e" title "lock-on", \
     "camrig_flags.csv" every ::1 using 5:(\$26 == 1 ? \$3 : 1/0) with points pt 7 ps 0.4 lc rgb "#1f77b4" title "hit"
set size noratio
set offsets 0, 0, graph 0.1, graph 0.1
set title "Height over time (orange: lock-on, blue: collision hit)"
set xlabel "time (s)"
set ylabel "camera y (m)"
$objects
plot "vanilla.csv" every ::1 using (\$1/60.0):4 with lines lw 1.5 lc rgb "#888888" title "vanilla", \
     "camrig.csv" every ::1 using (\$1/60.0):4 with lines lw 1.5 lc rgb "#d62728" title "camrig"
unset multiplot
GNUPLOT

echo "Demo done:"
echo "  picture: $out/camera_paths.png"
echo "  traces:  $out/vanilla.csv $out/camrig.csv"
echo "  log:     $out/camrig.log"

#!/bin/bash
# What loading quorvid's libraries costs before main, group by group: an
# empty program linked (without --as-needed) against the Qt floor alone and
# the floor plus each group of libraries quorvid links, each run N times in
# a row per round, R rounds interleaved. Prints the median microseconds per
# exec (exec, loading, the libraries' initialisers, exit) and the number of
# libraries each loads.
#
#   bench/startup_libraries.sh [N=20] [R=5]     (pin it with taskset -c 6,7)
set -eu
N=${1:-20}
R=${2:-5}
work=$(mktemp -d /tmp/quorvid-loading-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo 'int main(void) { return 0; }' > "$work/empty.c"

qt="-lQt6Widgets -lQt6Gui -lQt6Core"
gst="-lgstapp-1.0 -lgstvideo-1.0 -lgstaudio-1.0 -lgstbase-1.0 -lgstreamer-1.0 -lgio-2.0 -lgobject-2.0 -lglib-2.0"
ffmpeg="-lavcodec -lavformat -lavutil -lswscale"
curl="-lcurl"
rest="-lasound -lavc1394 -lrom1394 -lraw1394 -lz -lyuv -lX11 -lXext -ljpeg -lstdc++"
declare -A groups=(
  [nothing]=""
  [floor]="$qt"
  [floor+gstreamer]="$qt $gst"
  [floor+ffmpeg]="$qt $ffmpeg"
  [floor+curl]="$qt $curl"
  [floor+alsa,1394,x11,jpeg]="$qt $rest"
  [all]="$qt $gst $ffmpeg $curl $rest"
)
order=(nothing floor floor+gstreamer floor+ffmpeg floor+curl floor+alsa,1394,x11,jpeg all)
for name in "${order[@]}"; do
  # shellcheck disable=SC2086
  gcc "$work/empty.c" -o "$work/$name" -Wl,--no-as-needed ${groups[$name]}
done

declare -A times
for _ in $(seq "$R"); do
  for name in "${order[@]}"; do
    start=$(date +%s%N)
    for _ in $(seq "$N"); do "$work/$name"; done
    end=$(date +%s%N)
    times[$name]+=" $(( (end - start) / N / 1000 ))"
  done
done
printf '%-28s %10s %8s  %s\n' group libraries median "rounds (us per exec)"
for name in "${order[@]}"; do
  median=$(tr ' ' '\n' <<< "${times[$name]}" | sed '/^$/d' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
  printf '%-28s %10d %8d  %s\n' "$name" "$(ldd "$work/$name" | wc -l)" "$median" "${times[$name]}"
done

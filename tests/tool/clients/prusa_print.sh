#!/bin/sh
# --print as a slicer takes it: the default field at N^3 cubes, --print 60 to
# 3MF and to binary STL; PrusaSlicer's --info must find each manifold, one
# part and 59.5 to 60 mm large, and --export-gcode with its default settings
# (no supports) must write G-code. Exits 77 (skipped) without prusa-slicer.
#   prusa_print.sh <tool> <work folder> [N]
tool=$1
work=$2
n=${3:-128}
if ! command -v prusa-slicer >/dev/null 2>&1; then
  echo "prusa_print skipped: prusa-slicer is not installed"; exit 77
fi
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
printf 'Nx = %s\nNy = %s\nNz = %s\n' "$n" "$n" "$n" > bulb.inp
fail=0
for out in print.3mf print.stl; do
  start=$(date +%s.%N)
  if ! "$tool" bulb.inp "$out" --print 60 >tool.log 2>&1; then
    echo "FAIL $out: the tool failed"; cat tool.log; fail=1; continue
  fi
  made=$(date +%s.%N)
  prusa-slicer --info "$out" >info.log 2>&1
  manifold=$(sed -n 's/^manifold = //p' info.log)
  parts=$(sed -n 's/^number_of_parts = *//p' info.log)
  largest=$(sed -n 's/^size_[xyz] = //p' info.log | sort -g | tail -n 1)
  echo "$out: manifold = $manifold, parts = $parts, largest size = $largest mm"
  [ "$manifold" = yes ] || { echo "FAIL $out: not manifold"; fail=1; }
  [ "$parts" = 1 ] || { echo "FAIL $out: $parts parts"; fail=1; }
  awk -v s="$largest" 'BEGIN { exit !(s >= 59.5 && s <= 60.0) }' || { echo "FAIL $out: largest size $largest"; fail=1; }
  if ! prusa-slicer --export-gcode "$out" --output "$out.gcode" >slice.log 2>&1 || [ ! -s "$out.gcode" ]; then
    echo "FAIL $out: no G-code"; tail -n 5 slice.log; fail=1; continue
  fi
  sliced=$(date +%s.%N)
  estimate=$(sed -n 's/^; estimated printing time (normal mode) = //p' "$out.gcode" | head -n 1)
  awk -v a="$start" -v b="$made" -v c="$sliced" -v e="$estimate" -v f="$out" \
    'BEGIN { printf "%s: meshed in %.1f s, sliced in %.1f s, estimate %s\n", f, b - a, c - b, e }'
done
exit $fail

#!/bin/sh
# The strong-scaling table over MPI ranks on one machine, in one command:
# for each grid size and STL format, the one-process run of the build (the
# host mesher on every core given), then each shape ranks x threads of the
# same cores, each file compared with the one-process file byte for byte.
#
#   bench/mpi_scaling.sh [--build DIR] [--base DIR] [--cpus LIST] [--shapes "1x12 3x4 12x1"]
#                        [--sizes "256 400"] [--formats "ascii binary"] [--out FILE] [--repeat K]
#
# --build: the MPI build folder (default build-mpi); --base: an older MPI
# build folder, run the same way beside it (its bench_mpi must know
# --format, or only ASCII is run there); --cpus: the cores, for taskset
# (default: none, every core); --out: where the files go (default
# /tmp/mpi_scaling.stl, on the file system to measure); --repeat: runs of
# each shape, the fastest kept. Prints one line per run and the table.
set -eu
build=build-mpi
base=
cpus=
shapes="1x12 3x4 12x1"
sizes="256 400"
formats="ascii binary"
out=/tmp/mpi_scaling.stl
repeat=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--base DIR] [--cpus LIST] [--shapes LIST] [--sizes LIST] [--formats LIST] [--out FILE] [--repeat K]" >&2; exit 2 ;;
  esac
done
. "$(dirname "$0")/mpi_shapes.sh"

# seconds of the fastest of $repeat runs of a command whose line ends in
# ": <seconds> s, ..." ; the lines go to standard error.
fastest() {
  best=
  i=0
  while [ $i -lt $repeat ]; do
    line=$("$@" 2>/dev/null | grep '^bench_mpi:' | head -1) || true
    echo "$line" >&2
    case "$line" in *FAILED*|*DIFFERENT*|"") echo FAILED; return ;; esac
    t=$(echo "$line" | sed -n 's/^[^:]*:[^:]*: \([0-9.]*\) s,.*/\1/p')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

table=
for n in $sizes; do
  for f in $formats; do
    row="| $n^3 | $f |"
    for b in $base $build; do
      bench=$b/bench/bench_mpi
      fmt="--format $f"
      if ! "$bench" --help 2>/dev/null | grep -q -- '--format'; then
        [ "$f" = ascii ] || { row="$row (n/a) |"; for s in $shapes; do row="$row |"; done; continue; }
        fmt=
      fi
      keep=
      "$bench" --help 2>/dev/null | grep -q -- '--keep' && keep=--keep
      ref=$(fastest $pin $mpiexec -n 1 "$bench" --plain $keep --n $n --threads $cores $fmt --out "$out.one")
      row="$row $ref s |"
      for s in $shapes; do
        r=${s%x*}
        t=${s#*x}
        if "$bench" --help 2>/dev/null | grep -q -- '--compare'; then
          cmp="--reference-seconds $ref --reference-threads $cores --compare $out.one"
        else
          cmp=
        fi
        w=$(fastest $pin $mpiexec -n $r "$bench" --n $n --threads $t $fmt --out "$out" $cmp)
        if [ "$w" = FAILED ] || [ "$ref" = FAILED ]; then
          row="$row $w |"
        else
          row="$row $w s ($(echo "scale=2; $ref / $w" | bc)) |"
        fi
      done
      rm -f "$out.one"
    done
    table="$table$row
"
  done
done
header="| size | format |"
for b in $base $build; do
  header="$header $b: one process |"
  for s in $shapes; do header="$header $s (efficiency) |"; done
done
echo
echo "$header"
printf '%s' "$table"

#!/bin/sh
# The welded formats over MPI ranks on one machine, in one command: for each
# grid size and welded output, the tool of the MPI build run as one process
# on every core given, then each shape ranks x threads of the same cores,
# each file compared with the one-process file byte for byte; the efficiency
# is the one-process time over the shape's time.
#
#   bench/mpi_welded_scaling.sh [--build DIR] [--base DIR] [--cpus LIST] [--shapes "1x12 3x4 12x1"]
#                               [--sizes "256 400"] [--outputs "ply ascii.ply obj"] [--dir DIR] [--repeat K]
#                               [-- tool options...]
#
# --build: the MPI build folder (default build-mpi); --base: an older MPI
# build folder, run the same way beside it, shape by shape; --cpus: the
# cores, for taskset (default: every core); --outputs: what is written, by
# its name (ply: binary PLY, ascii.ply: ASCII PLY, obj, 3mf, welded.stl: the
# welded ASCII STL); --dir: where the files go (default /tmp, on the file
# system to measure); --repeat: runs of each, the fastest kept. Options
# after -- go to every run of the tool (e.g. -- --simplify 0.5). The grid is
# the default box at n^3 cubes, refined as the tool refines welded meshes.
set -eu
build=build-mpi
base=
cpus=
shapes="1x12 3x4 12x1"
sizes="256 400"
outputs="ply"
dir=/tmp
repeat=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --outputs) outputs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--build DIR] [--base DIR] [--cpus LIST] [--shapes LIST] [--sizes LIST] [--outputs LIST] [--dir DIR] [--repeat K] [-- tool options]" >&2; exit 2 ;;
  esac
done
. "$(dirname "$0")/mpi_shapes.sh"

now() { date +%s.%N; }
# The fastest of $repeat runs of a command, in seconds; FAILED when one fails.
fastest() {
  best=
  i=0
  while [ $i -lt $repeat ]; do
    s=$(now)
    "$@" >/dev/null 2>&1 || { echo FAILED; return; }
    t=$(echo "$(now) - $s" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  printf '%.2f' "$best"
}

table=
for n in $sizes; do
  input=$dir/mpi_welded_scaling.$n.inp
  printf 'Nx = %s\nNy = %s\nNz = %s\n' "$n" "$n" "$n" > "$input"
  for o in $outputs; do
    case "$o" in
      ply) ext=ply; opts= ;;
      ascii.ply) ext=ply; opts=--ascii ;;
      obj) ext=obj; opts= ;;
      3mf) ext=3mf; opts= ;;
      welded.stl) ext=stl; opts="--boundary closed" ;;
      *) echo "$0: unknown output $o" >&2; exit 2 ;;
    esac
    row="| $n^3 | $o |"
    for b in $base $build; do
      tool=$b/levelset/vyncufracls
      one=$dir/mpi_welded_scaling.one.$ext
      many=$dir/mpi_welded_scaling.many.$ext
      ref=$(fastest $pin "$tool" --threads $cores "$input" "$one" $opts "$@")
      echo "$b: $n^3 $o, one process x $cores threads: $ref s" >&2
      row="$row $ref s |"
      for s in $shapes; do
        r=${s%x*}
        t=${s#*x}
        w=$(fastest $pin $mpiexec -n $r "$tool" --threads $t "$input" "$many" $opts "$@")
        same=DIFFERENT
        cmp -s "$one" "$many" && same=same
        echo "$b: $n^3 $o, $s: $w s, bytes $same" >&2
        if [ "$w" = FAILED ] || [ "$ref" = FAILED ]; then
          row="$row FAILED |"
        else
          row="$row $w s ($(echo "scale=2; $ref / $w" | bc), $same) |"
        fi
        rm -f "$many"
      done
      rm -f "$one"
    done
    table="$table$row
"
  done
  rm -f "$input"
done
header="| size | output |"
for b in $base $build; do
  header="$header $b: one process |"
  for s in $shapes; do header="$header $s (efficiency, bytes) |"; done
done
echo
echo "$header"
printf '%s' "$table"

# Sourced by the MPI scaling scripts once their options are read: from
# $cpus and $shapes ("RxT ..."), the taskset prefix ($pin), the mpiexec
# line ($mpiexec) and the cores every shape uses ($cores; the shapes must
# agree).
pin=
[ -n "$cpus" ] && pin="taskset -c $cpus"
mpiexec="mpiexec --oversubscribe --bind-to none"
[ "$(id -u)" = 0 ] && mpiexec="$mpiexec --allow-run-as-root"
cores=0
for s in $shapes; do
  c=$(( ${s%x*} * ${s#*x} ))
  [ $cores -eq 0 ] && cores=$c
  [ $c -eq $cores ] || { echo "$0: every shape must use the same cores ($s)" >&2; exit 2; }
done

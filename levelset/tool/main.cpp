// vyncufracls: meshes the zero level set of the power-8 bulb field read from
// a parameter file and writes it as an ASCII STL file.
//
// Exit status: 0 when the file was written, 2 for a bad command line, 1 for
// every other failure.
#include <cstdio>

#include "vyncufracls_stdoutput.hpp"
#include "vyncufracls_inputmain.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#endif

int main(int argc, char** argv) {
#if defined(VYN_MPI)
  vyncuda::fractallevelset::mt_mpi_session mpi(&argc, &argv);
#endif
  // A pipe sees each line when it is printed, not at exit.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // A mesh written to standard output gets no console line inside it.
  vyncuda::fractallevelset::mt_console_away_from_output(argc, argv);
  puts("VYN Cuda Fractal Levelset Tests.");
  return vyncuda::fractallevelset::mt_exitstatus(vyncuda::fractallevelset::inputmain(argc, argv));
}

// What the checking programs run under mpiexec share: their folder, made by
// rank 0 before any rank uses it, and the look for temporary files left in it.
#pragma once

#include <mpi.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vyncufracls_pars.hpp"

namespace vyntest {

// A grid of a checking program's table.
struct grid_case {
  const char* name;
  vyncuda::fractallevelset::marchingtet_pars pars;
};

// The folder named by the one argument, made by rank 0 and there for every
// rank on return; empty (after the usage line) when it is missing.
inline std::string mpi_check_folder(int argc, char** argv, const char* program) {
  if (argc < 2) {
    std::printf("useage: %s DIR\n", program);
    return "";
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) mkdir(argv[1], 0777);
  MPI_Barrier(MPI_COMM_WORLD);
  return argv[1];
}

// True when nothing in dir looks like a temporary file of a writer.
inline bool no_temporaries(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) return false;
  return true;
}

}  // namespace vyntest

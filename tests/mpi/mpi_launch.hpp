// What the MPI tests share: the tool launched under mpiexec in a folder of
// the test's own, and the temporary files a launch may leave there.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

namespace vyntest {

// Oversubscribed, allowed as root (CI containers), unbound so that a rank's
// threads spread.
inline std::vector<std::string> mpiexec_args(int n) {
  return {"--oversubscribe", "--allow-run-as-root", "--bind-to", "none", "-n", std::to_string(n), tool_path()};
}

// Whether s ends with t (an output's extension picks its reader).
inline bool ends_with(const std::string& s, const std::string& t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Names in dir that look like temporary files of the tool.
inline std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) r.push_back(e.path().string());
  return r;
}

#if defined(VYN_MPIEXEC)
// A test of the tool under mpiexec, in a temporary folder of its own.
class mpi_launch_test : public ::testing::Test {
 protected:
  explicit mpi_launch_test(const char* prefix) : dir_(prefix) {}
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) { std::ofstream(in_dir(name)) << text; }
  // A parameter file of the given text, or the shipped example for none.
  std::string input_for(const char* name, const char* text) {
    if (*text == '\0') return std::string(VYN_EXAMPLES) + "/mandelbulb.inp";
    write(std::string(name) + ".inp", text);
    return in_dir(std::string(name) + ".inp");
  }
  run_result run_ranks(int n, const std::vector<std::string>& args) {
    std::vector<std::string> all = mpiexec_args(n);
    all.insert(all.end(), args.begin(), args.end());
    return run_program(VYN_MPIEXEC, all, dir_.path());
  }
  run_result run_shell(const std::string& cmd) { return run_program("/bin/sh", {"-c", cmd}, dir_.path()); }
  std::vector<std::string> temporaries() const { return temporaries_in(dir_.path()); }
  temp_dir dir_;
};
#endif

}  // namespace vyntest

// What the preview picture and the progress observer cost beside meshing:
// the host mesher at n^3 cubes (default 200) of the default field into a
// counting sink alone, through the observer that feeds the progress line,
// beside a preview sink drawing on its own thread, and the drawing's own
// work measured in place on one thread.
//
//   bench_feedback [n] [preview size, default 1024]
//
// Wall times, all host threads; the best of three runs each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_teesink.hpp"

using namespace vyncuda::fractallevelset;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Meshes into sink with stdout sent to /dev/null (the mesher prints its
// count); the wall time.
double mesh_into(const marchingtet_pars& pars, trianglesink& sink) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* null = std::fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  const clock_type::time_point t0 = clock_type::now();
  mt_cpu_options options;
  marchingtets_cpu(pars, sink, options);
  const double s = seconds_since(t0);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(null);
  return s;
}

// Draws on the calling thread and keeps the time spent drawing.
class inline_drawing_sink : public trianglesink {
 public:
  inline_drawing_sink(const float lo[3], const float hi[3], int size) : canvas_(lo, hi, size) {}
  int put(const float* t, long n) override {
    const clock_type::time_point t0 = clock_type::now();
    canvas_.draw(t, n);
    seconds += seconds_since(t0);
    return 1;
  }
  int finish() override { return 1; }
  double seconds = 0.0;

 private:
  preview_canvas canvas_;
};

template <class F>
double best_of_three(F f) {
  double best = 1e30;
  for (int i = 0; i < 3; i++) {
    const double s = f();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  const int size = argc > 2 ? std::atoi(argv[2]) : 1024;
  const marchingtet_pars pars = make_default_box_pars(n, 64);
  const float lo[3] = {pars.xyz_min.x, pars.xyz_min.y, pars.xyz_min.z};
  const float hi[3] = {pars.xyz_max.x, pars.xyz_max.y, pars.xyz_max.z};
  long ntriangles = 0;

  const double alone = best_of_three([&] {
    counting_trianglesink count;
    const double s = mesh_into(pars, count);
    ntriangles = count.ntriangles();
    return s;
  });
  const double observed = best_of_three([&] {
    counting_trianglesink count;
    progress_reporter reporter(progress_off, "bench_feedback");
    observer_trianglesink observer(count, reporter);
    return mesh_into(pars, observer);
  });
  const double with_preview = best_of_three([&] {
    counting_trianglesink count;
    preview_trianglesink preview(lo, hi, size);
    tee_trianglesink tee({&count, &preview});
    const double s = mesh_into(pars, tee);
    return s;
  });
  const double drawing = best_of_three([&] {
    inline_drawing_sink draw(lo, hi, size);
    mesh_into(pars, draw);
    return draw.seconds;
  });

  std::printf("host mesher, %d^3 cubes, %ld triangles, preview %d x %d\n", n, ntriangles, size, size);
  std::printf("  mesh into a counting sink:            %7.3f s\n", alone);
  std::printf("  ... through the progress observer:    %7.3f s (%+.1f%%)\n", observed,
              100.0 * (observed - alone) / alone);
  std::printf("  ... beside the preview sink:          %7.3f s (%+.1f%%)\n", with_preview,
              100.0 * (with_preview - alone) / alone);
  std::printf("  drawing alone, one thread, in place:  %7.3f s (%.0f triangles/s)\n", drawing,
              ntriangles / drawing);
  return 0;
}

// The command-line options of the tool and of the self-test runner: one
// table of rows (name, what it takes, help text, how it is applied), read by
// the parser and by the help printer alike, so an option is added in one
// place.
#pragma once

#include <string>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_vertexattributes.hpp"

namespace vyncuda {
namespace fractallevelset {

// What the options of one command line said.
struct mt_cmdline_options {
  mt_backend_choice choice;
  bool help = false;
  bool version = false;
  bool progress = false;     // progress on standard error even when it is not a terminal
  bool quiet = false;        // no progress line and no summary
  std::string preview;       // the preview picture's path, empty for none
  int preview_size = 1024;   // its width and height in pixels
  // The area scan instead of a mesh: the files' prefix, and the lists
  // (empty when not given).
  bool scan = false;
  std::string scan_prefix;
  std::vector<int> scan_iterations;
  std::vector<int> scan_sizes;
  // What the tool writes and how (tool only). A negative number or a false
  // *_given flag means the option was not given.
  mt_meshformat format = mt_format_ascii_stl;
  bool format_given = false;
  bool ascii = false;        // text PLY
  int boundary = -1;         // 0 open, 1 closed
  int refine = -1;           // bisection steps
  float simplify = -1.0f;    // fraction of the triangles to keep
  float simplify_error = -1.0f;
  float size_mm = -1.0f;
  float scale = 1.0f;
  bool scale_given = false;
  // Vertex colours and normals, and the viewer page (tool only).
  mt_color_mode color = mt_color_none;
  int color_axis = 1;        // 0 x, 1 y, 2 z
  mt_palette palette = mt_palette_viridis;
  bool color_range_given = false;
  float color_lo = 0.0f, color_hi = 1.0f;
  bool normals = false;
  std::string viewer;        // the page's path, empty for none
  // The field (tool only): the map's power, a Julia constant, the kind of
  // value and the distance field's level; and the scan's list of powers.
  float power = 8.0f;
  bool julia = false;
  float julia_c[3] = {0.0f, 0.0f, 0.0f};
  int field = -1;             // an mt_field_kind, -1 when not given
  float de_epsilon = -1.0f;   // -1: half the grid's smallest cell edge
  std::vector<float> scan_powers;
  // Printing: the parts kept, the flat base and which way is up.
  bool keep_largest = false;  // only the largest body
  float min_part = -1.0f;     // drop bodies under this fraction of the largest's volume
  float base = -1.0f;         // cut this far above the lowest point and cap the cut
  int build_axis = 2;         // 0 x, 1 y, 2 z
  float print_mm = -1.0f;     // --print S: the printable object S millimetres large
};

// Which command lines an option belongs to.
enum mt_option_scope {
  mt_option_everywhere = 0,  // the tool and the self-test runner
  mt_option_toolonly = 1,    // the tool only
};

// Takes the options of the scope out of argv wherever they stand: each
// "--name value" or "--name=value", "--help" or "-h"; "--" ends the options.
// argv keeps the program name and the other arguments in their order, argc
// their number; so do the caller's own flags listed in own_flags
// (null-terminated, may be null). 1, or -1 after printing
// "<caller> error: ..." for a bad or unknown option (argv then unchanged).
int mt_parse_cmdline_options(int& argc, char** argv, mt_cmdline_options& out, const char* caller,
                             const char* const* own_flags = nullptr, mt_option_scope scope = mt_option_everywhere);

// The paths a tool command line would write: its second other argument
// (the output) and the value of --preview, found by the table's rows
// without applying or printing anything (the parse proper comes later).
std::vector<std::string> mt_cmdline_output_paths(int argc, char** argv);

// Prints the option lines of the scope that follow a usage line.
void mt_print_cmdline_options(mt_option_scope scope = mt_option_everywhere);

}  // namespace fractallevelset
}  // namespace vyncuda

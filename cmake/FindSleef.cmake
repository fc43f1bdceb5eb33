# FindSleef: the SLEEF vectorised math library (Debian: libsleef-dev).
#
# Defines Sleef_FOUND, Sleef_INCLUDE_DIR, Sleef_LIBRARY and the imported
# target Sleef::sleef. Debian puts sleef.h under the multiarch include
# directory, which find_path searches by itself.
find_path(Sleef_INCLUDE_DIR NAMES sleef.h)
find_library(Sleef_LIBRARY NAMES sleef)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sleef REQUIRED_VARS Sleef_LIBRARY Sleef_INCLUDE_DIR
                                  REASON_FAILURE_MESSAGE "install it with: apt-get install libsleef-dev")
mark_as_advanced(Sleef_INCLUDE_DIR Sleef_LIBRARY)

if(Sleef_FOUND AND NOT TARGET Sleef::sleef)
  add_library(Sleef::sleef UNKNOWN IMPORTED)
  set_target_properties(Sleef::sleef PROPERTIES IMPORTED_LOCATION "${Sleef_LIBRARY}"
                                                INTERFACE_INCLUDE_DIRECTORIES "${Sleef_INCLUDE_DIR}")
endif()

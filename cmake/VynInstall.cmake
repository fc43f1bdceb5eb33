# `cmake --install` puts the tool, the self-test runner, the libraries, their
# headers and a CMake package into the prefix, so that another project can
#   find_package(vyncufracls)
# and link vyncufracls::levelset (everything but main), vyncufracls::cudalib,
# vyncufracls::textlib or one layer (vyncufracls::geometry ... ::tool).
include(CMakePackageConfigHelpers)

set(VYN_PACKAGE_VERSION ${PROJECT_VERSION})
set(VYN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vyncufracls)
set(VYN_LEVELSET_LAYERS geometry field io mesh tool)
if(VYN_MPI)
  set(VYN_LEVELSET_LAYERS geometry field io mesh mpi tool)
endif()

# Layer names such as io or tool are too common for a shared lib folder.
foreach(layer IN LISTS VYN_LEVELSET_LAYERS)
  set_target_properties(${layer} PROPERTIES OUTPUT_NAME vyncufracls_${layer})
endforeach()

install(TARGETS vyncufracls vyncu_selftest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS textlib cudalib ${VYN_LEVELSET_LAYERS} levelset EXPORT vyncufraclsTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Headers are included by their bare names from each library's folder; the
# installed folders keep that shape (cudalib/hostruntime/ as a subfolder).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/textlib/ DESTINATION ${VYN_INSTALL_INCLUDEDIR}/textlib
        FILES_MATCHING PATTERN "*.hpp")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/cudalib/ DESTINATION ${VYN_INSTALL_INCLUDEDIR}/cudalib
        FILES_MATCHING PATTERN "*.hpp")
foreach(layer IN LISTS VYN_LEVELSET_LAYERS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/levelset/${layer}/ DESTINATION ${VYN_INSTALL_INCLUDEDIR}/levelset/${layer}
          FILES_MATCHING PATTERN "*.hpp")
endforeach()

install(EXPORT vyncufraclsTargets NAMESPACE vyncufracls:: DESTINATION ${VYN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vyncufraclsConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vyncufraclsConfig.cmake INSTALL_DESTINATION ${VYN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vyncufraclsConfigVersion.cmake VERSION ${VYN_PACKAGE_VERSION}
                                 COMPATIBILITY SameMinorVersion)
# The package finds SLEEF the way the build does, with the project's own
# find module installed beside it.
install(FILES ${PROJECT_BINARY_DIR}/vyncufraclsConfig.cmake ${PROJECT_BINARY_DIR}/vyncufraclsConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindSleef.cmake
        DESTINATION ${VYN_INSTALL_CMAKEDIR})

# cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DSOURCE=<this folder>
#       [-DCXX=<compiler>] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P run_consumer.cmake
# Installs the build tree into a fresh prefix under WORK, then configures,
# builds and runs the consumer project against that prefix alone. The
# consumer takes the build's compiler and flags, so that it links a
# sanitizer build's libraries too.
foreach(v BUILD WORK SOURCE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_consumer error: -D${v}=... is required")
  endif()
endforeach()

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "run_consumer error: '${cmd}' failed (${rc})")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
step(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
set(options -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(CXX)
  list(APPEND options "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
step(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build ${options})
step(${CMAKE_COMMAND} --build ${WORK}/build)
step(${WORK}/build/consumer)

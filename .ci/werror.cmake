# CI's README step: the README's plain build with warnings as errors, as
# every build of CI has them (.ci/run gives this file as the environment's
# CMAKE_TOOLCHAIN_FILE, which CMake takes for a new build directory).
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)

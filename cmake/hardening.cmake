# The hardening that Debian's packaging builds give a program
# (dpkg-buildflags): a stack protector for functions with arrays or
# addresses of locals, the C library's checked string and memory calls
# (_FORTIFY_SOURCE=2, which needs an optimised build), and relocations that
# are all done at the start and then made read-only (-z relro -z now).
#
# shotmeta_harden(TARGET ...) applies it to the program and its library,
# on ELF systems.  The sanitizer build stays without it: the checked calls
# would go past the sanitizers' own.  A packager who passes _FORTIFY_SOURCE
# in the flags, as Debian's builds do, keeps that setting.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
check_cxx_compiler_flag(-fstack-protector-strong SHOTMETA_HAVE_STACK_PROTECTOR)
check_linker_flag(CXX "-Wl,-z,relro,-z,now" SHOTMETA_HAVE_BINDNOW)

function(shotmeta_harden)
  if(WIN32 OR SHOTMETA_SANITIZE OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(SHOTMETA_HAVE_STACK_PROTECTOR)
      target_compile_options(${target} PRIVATE -fstack-protector-strong)
    endif()
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
      target_compile_definitions(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND SHOTMETA_HAVE_BINDNOW)
      target_link_options(${target} PRIVATE "LINKER:-z,relro,-z,now")
    endif()
  endforeach()
endfunction()

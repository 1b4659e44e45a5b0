# The 32-bit Windows build (cmake/i686-w64-mingw32.cmake): the cross-built
# dependencies, the static runtime, and the module-definition files that give
# the exports their ordinals.
set(TARVOK_WIN32_DEPS "" CACHE STRING
  "Folders of the cross-built FFmpeg, zlib and libpng (scripts/build-win32 sets them)")
list(APPEND CMAKE_FIND_ROOT_PATH ${TARVOK_WIN32_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${TARVOK_WIN32_DEPS})
# pkg-config looks only at the cross-built dependencies, never at the host's.
set(pc_dirs "")
foreach(dep ${TARVOK_WIN32_DEPS})
  list(APPEND pc_dirs ${dep}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pc_dirs "${pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# The toolchain's runtime (libgcc, libstdc++, winpthreads) goes into every
# product: the DLLs and programs need nothing but Windows' own DLLs and each other.
add_link_options(-static -static-libgcc -static-libstdc++)
# The record's layout is the one a 32-bit Windows C compiler gives; pin the
# structure layout rules to Microsoft's in case a default ever changes.
add_compile_options(-mms-bitfields)
# Doubles computed in SSE2 registers, not on the x87 stack with its 80-bit
# intermediates: times and rates come out as on x86-64, to the last tick.
add_compile_options(-msse2 -mfpmath=sse)

# Links the static FFmpeg libraries named in pkg-config module list `prefix`
# (with their private dependencies) into `target`.
function(tarvok_link_static_pkg target prefix)
  target_include_directories(${target} PRIVATE ${${prefix}_STATIC_INCLUDE_DIRS})
  target_link_options(${target} PRIVATE ${${prefix}_STATIC_LDFLAGS_OTHER})
  target_link_directories(${target} PRIVATE ${${prefix}_STATIC_LIBRARY_DIRS})
  target_link_libraries(${target} PRIVATE ${${prefix}_STATIC_LIBRARIES})
endfunction()

# The DLLs and every program in one folder, where Windows (and wine) finds
# the DLLs a program loads.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

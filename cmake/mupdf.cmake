# MuPDF is linked statically from Debian's libmupdf-dev. Its pkg-config file
# reports an older version than the headers hold, so the version is read from
# FZ_VERSION instead and checked here.
pkg_check_modules(MUPDF_PC REQUIRED mupdf)
pkg_check_modules(HARFBUZZ REQUIRED harfbuzz)
pkg_check_modules(FREETYPE REQUIRED freetype2)

file(STRINGS /usr/include/mupdf/fitz/version.h _fz_version REGEX "^#define FZ_VERSION \"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" MUPDF_VERSION "${_fz_version}")
if(NOT MUPDF_VERSION VERSION_EQUAL 1.21.1)
  message(FATAL_ERROR "MuPDF 1.21.1 is required, found ${MUPDF_VERSION}")
endif()

execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --libs --static mupdf
                OUTPUT_VARIABLE _mupdf_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(_mupdf_libs UNIX_COMMAND "${_mupdf_libs}")
# OpenJPEG from its static archive (costuras.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/costuras.cmake)
list(TRANSFORM _mupdf_libs REPLACE "^-lopenjp2$" "${QEL_OPENJP2_ESTATICA}")

add_library(mupdf_static INTERFACE)
target_include_directories(mupdf_static SYSTEM INTERFACE ${MUPDF_PC_INCLUDE_DIRS})
target_link_directories(mupdf_static INTERFACE /usr/lib)
target_link_libraries(mupdf_static INTERFACE ${_mupdf_libs} ${HARFBUZZ_LIBRARIES} ${FREETYPE_LIBRARIES})

# Code outside the core must not see MuPDF. Its headers sit in the compiler's
# default search path, so a folder of stand-ins, one per MuPDF header and each
# an #error, is searched first by every target outside the core
# (`qel_sin_mupdf()` in a folder's CMakeLists.txt): including MuPDF there, or
# a header that does, fails the build.
set(QEL_SIN_MUPDF ${CMAKE_BINARY_DIR}/sin_mupdf)
file(GLOB_RECURSE _mupdf_headers RELATIVE /usr/include /usr/include/mupdf/*.h)
foreach(_h IN LISTS _mupdf_headers)
  file(CONFIGURE OUTPUT ${QEL_SIN_MUPDF}/${_h}
       CONTENT "#error \"MuPDF is reached only from qel-pdf-core/src, through the engine's requests\"\n")
endforeach()
macro(qel_sin_mupdf)
  include_directories(BEFORE ${QEL_SIN_MUPDF})
endmacro()

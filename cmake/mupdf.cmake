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

add_library(mupdf_static INTERFACE)
target_include_directories(mupdf_static SYSTEM INTERFACE ${MUPDF_PC_INCLUDE_DIRS})
target_link_directories(mupdf_static INTERFACE /usr/lib)
target_link_libraries(mupdf_static INTERFACE ${_mupdf_libs} ${HARFBUZZ_LIBRARIES} ${FREETYPE_LIBRARIES})

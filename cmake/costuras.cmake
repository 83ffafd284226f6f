# The seam between the core and the libraries under it, in one place.
#
# The core keeps its budgets and its safety where the libraries do the work,
# and some of that work is reached only by putting a function of ours in the
# place of one of theirs when the program is linked: a wrap (--wrap=NAME: every
# call to NAME from another object goes to __wrap_NAME, which may call the
# library's own as __real_NAME) or a definition of the program's own that a
# shared library finds before its own. Each depends on the library's code as it
# is in one version: a wrapped entry's arguments and what it does, the internal
# functions a definition stands for. So every replacement is listed here with
# the library and version it was written against, the versions are checked
# when the build is configured, and a library of another version fails the
# build rather than run under a replacement written for different code. The
# sources check the same versions from the libraries' headers.
#
# MuPDF 1.21.1 (checked in mupdf.cmake), statically linked; wrapped:
#   pdf_process_contents, pdf_open_contents_stream, pdf_process_glyph
#     every run of content is counted (src/presupuesto.cpp);
#   fz_get_pixmap_from_image
#     an image is not decoded whole for a degenerate matrix (src/imagen_a_escala.cpp);
#   pdf_load_inline_image
#     an inline image declaring more than its decoder may make is refused
#     first (src/imagen_declarada.cpp);
#   pdf_new_buffer_processor
#     an inline image in a palette is written back as drawn (src/en_linea_escrita.cpp);
#   pdf_new_filter_processor
#     a colour set in a named colour space is written back in it, not as a
#     device colour (src/colores_escritos.cpp);
#   pdf_store_item, pdf_find_item
#     what is loaded from an object written in place is not stored
#     (src/almacen_por_documento.cpp);
#   fz_load_tiff, fz_load_tiff_info, fz_load_tiff_subimage_count, fz_load_tiff_subimage
#     MuPDF's TIFF reader is never run (src/tiff_de_mupdf.cpp);
#   fz_load_jpx, fz_load_jpx_info
#     JPEG 2000 is decoded at the reduction that fits (src/jpx_a_escala.cpp).
#   pdf_eval_function, fz_process_shade, fz_walk_path, fz_paint_pixmap_with_bbox,
#   fz_pool_alloc
#     the loops that never look at a cookie (function evaluation, meshes,
#     paths and dashes, tiling cells, text extraction's characters) look at
#     the request's deadline (src/plazo.cpp).
# OpenJPEG 2.5.0, statically linked so that its calls between its own objects
# go through the linker; wrapped:
#   opj_setup_decoder, opj_decode
#     the reduction is asked for and laid out (src/jpx_a_escala.cpp);
#   opj_malloc, opj_calloc, opj_realloc, opj_free, opj_aligned_malloc,
#   opj_aligned_realloc, opj_aligned_32_malloc, opj_aligned_32_realloc,
#   opj_aligned_free
#     its memory is counted against the unit of work (src/openjpeg_contado.cpp).
# libjpeg 6.2 (libjpeg-turbo 2.1.5), shared; defined in the program:
#   jpeg_get_small, jpeg_free_small, jpeg_get_large, jpeg_free_large
#     its memory manager, counted (src/decodificadores.cpp).
# jbig2dec 0.19, shared; defined in the program over its internal entries,
# whose declarations jbig2dec does not install and are written by hand:
#   jbig2_arith_decode, jbig2_image_compose
#     its long loops read the unit's clock (src/decodificadores.cpp).

set(QEL_OPENJPEG_VERSION 2.5.0)
set(QEL_LIBJPEG_TURBO_VERSION 2.1.5)
set(QEL_JBIG2DEC_VERSION 0.19)

pkg_check_modules(QEL_OPENJP2_PC REQUIRED libopenjp2)
pkg_check_modules(QEL_LIBJPEG_PC REQUIRED libjpeg)
pkg_check_modules(QEL_JBIG2DEC_PC REQUIRED jbig2dec)
foreach(_lib OPENJP2:OPENJPEG LIBJPEG:LIBJPEG_TURBO JBIG2DEC:JBIG2DEC)
  string(REPLACE ":" ";" _par "${_lib}")
  list(GET _par 0 _pc)
  list(GET _par 1 _nuestra)
  if(NOT QEL_${_pc}_PC_VERSION VERSION_EQUAL QEL_${_nuestra}_VERSION)
    message(FATAL_ERROR "The link-time replacements of cmake/costuras.cmake were written for "
                        "${_nuestra} ${QEL_${_nuestra}_VERSION}; found ${QEL_${_pc}_PC_VERSION}")
  endif()
endforeach()

# OpenJPEG's static archive, in place of the shared library wherever it is
# linked, MuPDF's own list of libraries included.
find_library(QEL_OPENJP2_ESTATICA NAMES libopenjp2.a REQUIRED)
add_library(qel_openjp2 INTERFACE)
target_include_directories(qel_openjp2 SYSTEM INTERFACE ${QEL_OPENJP2_PC_INCLUDE_DIRS})
target_link_libraries(qel_openjp2 INTERFACE ${QEL_OPENJP2_ESTATICA} Threads::Threads m)

set(QEL_ENVUELTAS
    # MuPDF 1.21.1
    pdf_process_contents pdf_open_contents_stream pdf_process_glyph fz_get_pixmap_from_image
    pdf_load_inline_image pdf_new_buffer_processor pdf_new_filter_processor pdf_store_item pdf_find_item
    fz_load_tiff fz_load_tiff_info
    fz_load_tiff_subimage_count fz_load_tiff_subimage fz_load_jpx fz_load_jpx_info
    pdf_eval_function fz_process_shade fz_walk_path fz_paint_pixmap_with_bbox fz_pool_alloc
    # OpenJPEG 2.5.0
    opj_setup_decoder opj_decode opj_malloc opj_calloc opj_realloc opj_free opj_aligned_malloc opj_aligned_realloc
    opj_aligned_32_malloc opj_aligned_32_realloc opj_aligned_free)
set(QEL_DEFINICIONES
    # libjpeg-turbo 2.1.5
    jpeg_get_small jpeg_free_small jpeg_get_large jpeg_free_large
    # jbig2dec 0.19
    jbig2_arith_decode jbig2_image_compose)

# The options that put the replacements in place in whatever links `destino`.
# Each replacement is named to the linker as undefined, so that its object is
# taken from the core's archive even where nothing else of it is used.
function(qel_costuras destino)
  foreach(_nombre IN LISTS QEL_ENVUELTAS)
    target_link_options(${destino} INTERFACE "LINKER:--wrap=${_nombre}" "LINKER:--undefined=__wrap_${_nombre}")
  endforeach()
  foreach(_nombre IN LISTS QEL_DEFINICIONES)
    target_link_options(${destino} INTERFACE "LINKER:--undefined=${_nombre}")
  endforeach()
endfunction()

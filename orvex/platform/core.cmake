# The emulated PC: glyph tables generated from Debian's console fonts (orvex_fonts) and the
# machine with its screens, input, clock, files, serial ports, line editor and the headless
# backend (orvex_platform).

set(ORVEX_CONSOLE_FONT_DIR /usr/share/consolefonts CACHE PATH "Directory of the PSF console fonts")
find_program(ORVEX_GZIP gzip REQUIRED)

add_executable(orvex_fontgen
  ${CMAKE_CURRENT_LIST_DIR}/fontgen/fontgen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_include_directories(orvex_fontgen PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Each cell height is taken from the first font of its list that has a character, so the
# later fonts only fill gaps.
set(_orvex_font_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(_orvex_font_args)
set(_orvex_font_files)
set(_orvex_fonts_8 FullGreek-VGA Uni2-VGA)
set(_orvex_fonts_14 FullGreek-VGA Uni2-VGA Uni2-Fixed)
set(_orvex_fonts_16 FullGreek-VGA Uni2-VGA)
foreach(height 8 14 16)
  set(_list)
  foreach(family ${_orvex_fonts_${height}})
    set(_src ${ORVEX_CONSOLE_FONT_DIR}/${family}${height}.psf.gz)
    set(_psf ${_orvex_font_dir}/${family}${height}.psf)
    add_custom_command(
      OUTPUT ${_psf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_orvex_font_dir}
      COMMAND sh -c "'${ORVEX_GZIP}' -dc '${_src}' > '${_psf}'"
      DEPENDS ${_src}
      COMMENT "Decompressing ${family}${height}.psf.gz"
      VERBATIM)
    list(APPEND _list ${_psf})
    list(APPEND _orvex_font_files ${_psf})
  endforeach()
  list(JOIN _list "," _joined)
  list(APPEND _orvex_font_args "${height}=${_joined}")
endforeach()

set(_orvex_font_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated_fonts.cpp)
add_custom_command(
  OUTPUT ${_orvex_font_cpp}
  COMMAND orvex_fontgen ${_orvex_font_cpp} ${_orvex_font_args}
  DEPENDS orvex_fontgen ${_orvex_font_files}
  COMMENT "Generating code page 437 glyph tables"
  VERBATIM)

add_library(orvex_fonts STATIC ${_orvex_font_cpp})
target_include_directories(orvex_fonts PUBLIC ${CMAKE_CURRENT_LIST_DIR})

set(_orvex_platform_sources)
foreach(src machine text_screen graphics_screen input clock files serial_port line_editor keys
            cp437 headless_backend script dumps)
  list(APPEND _orvex_platform_sources ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()
add_library(orvex_platform STATIC ${_orvex_platform_sources})
target_include_directories(orvex_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvex_platform PUBLIC orvex_fonts orvex_render)

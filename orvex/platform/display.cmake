# Frame rendering and PNG files (used by both backends) and the SDL2 window backend.
find_package(PNG REQUIRED)
find_package(SDL2 REQUIRED)

add_library(orvex_render STATIC render.cpp png_writer.cpp)
target_include_directories(orvex_render PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvex_render PUBLIC orvex_fonts PNG::PNG)

add_library(orvex_sdl STATIC sdl_backend.cpp sdl_keys.cpp sdl_view.cpp)
target_link_libraries(orvex_sdl PUBLIC orvex_platform orvex_render SDL2::SDL2)

# brushwick.exe: the program on the Win32 layer, with its icon, version resource and manifest.
enable_language(RC)

# The icon: every size of app/icons at 4, 8 and 32 bits per pixel, the smaller depths reduced to
# their palettes here, then joined into one .ico.
find_program(BRUSHWICK_ICOTOOL icotool REQUIRED)
find_program(BRUSHWICK_CONVERT convert REQUIRED)
set(icon_dir ${PROJECT_BINARY_DIR}/generated/icon)
set(icon_file ${icon_dir}/brushwick.ico)
set(icon_commands)
set(icon_images)
set(icon_sources)
foreach(size 16 24 32 48 128)
  set(png ${PROJECT_SOURCE_DIR}/app/icons/brushwick-${size}.png)
  list(APPEND icon_sources ${png})
  list(APPEND icon_commands
       COMMAND ${BRUSHWICK_CONVERT} ${png} -colors 15 PNG8:${icon_dir}/${size}-4.png
       COMMAND ${BRUSHWICK_CONVERT} ${png} -colors 255 PNG8:${icon_dir}/${size}-8.png)
  list(APPEND icon_images -b 4 ${icon_dir}/${size}-4.png -b 8 ${icon_dir}/${size}-8.png -b 32 ${png})
endforeach()
add_custom_command(OUTPUT ${icon_file}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
                   ${icon_commands}
                   COMMAND ${BRUSHWICK_ICOTOOL} -c -o ${icon_file} ${icon_images}
                   DEPENDS ${icon_sources}
                   COMMENT "Making the program's icon"
                   VERBATIM)
add_custom_target(bw_icon_file DEPENDS ${icon_file})

set(BRUSHWICK_ICON_FILE ${icon_file})
set(BRUSHWICK_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/app/windows/brushwick.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/brushwick.rc.in ${PROJECT_BINARY_DIR}/generated/brushwick.rc @ONLY)
# The resources as an object library: the program and the window tests carry the same icon.
add_library(bw_resources_win32 OBJECT ${PROJECT_BINARY_DIR}/generated/brushwick.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/generated/brushwick.rc PROPERTIES
                            OBJECT_DEPENDS "${icon_file};${BRUSHWICK_MANIFEST_FILE}")
add_dependencies(bw_resources_win32 bw_icon_file)

# A program with windows: no console of its own.
add_executable(brushwick WIN32 app/main.cpp app/brushwick_app.cpp app/command_line.cpp app/config_check.cpp)
target_link_libraries(brushwick PRIVATE bw_dialog bw_window_win32 bw_resources_win32)

# brushwick.com: the console companion that cmd prefers for a bare `brushwick` and that waits for the
# program. Kernel32 alone and no runtime: its own entry point, no start-up code, no C or C++ library.
add_executable(brushwick_console ${PROJECT_SOURCE_DIR}/platform/win32/sys_console_companion.cpp)
set_target_properties(brushwick_console PROPERTIES OUTPUT_NAME brushwick SUFFIX .com)
target_compile_options(brushwick_console PRIVATE -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
                       -fno-asynchronous-unwind-tables -fno-tree-loop-distribute-patterns)
target_link_options(brushwick_console PRIVATE -nostdlib -nostartfiles -Wl,--entry=CompanionStart -mconsole)
target_link_libraries(brushwick_console PRIVATE kernel32)

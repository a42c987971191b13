# What `cmake --install` puts where: the two programs, the window module, the desktop entry and its
# metainfo, the systemd units, the icons, the manual pages and the documents.
include(GNUInstallDirs)

# Distributions name the documentation folder after the package, which is lower case.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/brushwick")
endif()

set(BRUSHWICK_APP_ID org.orvelle.Brushwick)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# The program loads libcurl by its soname, out of sight of the packaging's library scan; this program,
# built only when asked for (cmake --build ... --target brushwick-curl-probe), links it instead.
add_executable(brushwick-curl-probe EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/platform/posix/curl_probe.cpp)
target_link_libraries(brushwick-curl-probe PRIVATE CURL::libcurl)

install(TARGETS brushwick brushwick-sign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The Qt window, among the program's own libraries, where the program looks for it relative to itself.
install(TARGETS brushwick-qt LIBRARY DESTINATION ${BRUSHWICK_WINDOW_MODULE_DIR})

install(FILES ${packaging_dir}/${BRUSHWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${BRUSHWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A nightly run for the system's folders and one for each user's, and a template that runs
# /etc/brushwick/<instance>.txt; none is enabled by installing. The units live under the prefix
# (/usr/lib/systemd after the /usr merge, /usr/local/lib/systemd for a copy of one's own, both where
# systemd looks); an absolute folder may be given instead. They are written when installing, with the
# prefix given then, so that they run the program installed beside them.
set(BRUSHWICK_SYSTEMD_SYSTEM_UNIT_DIR lib/systemd/system CACHE STRING "Where the system units are installed")
set(BRUSHWICK_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING "Where the user units are installed")
install(CODE "set(brushwick_units_source \"${packaging_dir}/systemd\")
set(brushwick_units_scratch \"${PROJECT_BINARY_DIR}/packaging/systemd\")
set(brushwick_bindir \"${CMAKE_INSTALL_BINDIR}\")
set(brushwick_system_unit_dir \"${BRUSHWICK_SYSTEMD_SYSTEM_UNIT_DIR}\")
set(brushwick_user_unit_dir \"${BRUSHWICK_SYSTEMD_USER_UNIT_DIR}\")")
install(SCRIPT ${packaging_dir}/install-units.cmake)

# The system unit's configurations live in /etc/brushwick and its logs in /var/log/brushwick; a
# package ships both folders (debian/), a copy under another prefix makes them on its first start.
# The icon theme finds the icon by the desktop entry's id, so every size is installed under that name.
foreach(size 16 24 32 48 128)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/brushwick-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${BRUSHWICK_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/brushwick.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BRUSHWICK_APP_ID}.svg)

# Manual pages are installed compressed, as man-db and Debian expect; -n keeps the archive free of
# the build's time stamps, so two builds give the same bytes.
find_program(BRUSHWICK_GZIP gzip REQUIRED)
set(man_pages)
foreach(page brushwick.1 brushwick-sign.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/${page} ${PROJECT_BINARY_DIR}/packaging/${page}
                     COMMAND ${BRUSHWICK_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/packaging/${page}
                     DEPENDS ${packaging_dir}/${page}
                     COMMENT "Compressing the manual page ${page}"
                     VERBATIM)
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(brushwick_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

file(GLOB example_configs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.txt)
install(FILES ${example_configs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/publishing-updates.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

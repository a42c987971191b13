# The Windows packages, built by `cpack` in build-windows/: a zip of the programs (brushwick.exe, its
# console companion brushwick.com, brushwick-sign.exe), the licence, the
# README and the example configurations, and an installer made with NSIS that shows the licence first.
if(TARGET brushwick)
  install(TARGETS brushwick brushwick_console RUNTIME DESTINATION .)
endif()
if(TARGET brushwick-sign)
  install(TARGETS brushwick-sign RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/publishing-updates.md
        DESTINATION .)
# The examples, with Windows paths in place of Linux ones where a configuration names folders.
file(GLOB example_configs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.txt)
file(GLOB windows_configs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/windows/*.txt)
foreach(config IN LISTS windows_configs)
  get_filename_component(name ${config} NAME)
  list(REMOVE_ITEM example_configs ${PROJECT_SOURCE_DIR}/examples/${name})
endforeach()
install(FILES ${example_configs} ${windows_configs} DESTINATION examples)

# NSIS's makensis from Debian's nsis package cross-builds the installer on Linux.
find_program(BRUSHWICK_MAKENSIS makensis)
set(CPACK_GENERATOR ZIP)
if(BRUSHWICK_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
endif()
set(CPACK_PACKAGE_NAME brushwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvelle)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "empties folders of the files that name masks select")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Brushwick)
set(CPACK_NSIS_PACKAGE_NAME Brushwick)
set(CPACK_NSIS_DISPLAY_NAME "Brushwick ${PROJECT_VERSION}")
set(CPACK_NSIS_MENU_LINKS brushwick.exe Brushwick README.md "Read me")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# Installed under Program Files, the program cannot write beside itself, so that copy never updates
# itself (the installer stops at the folder it cannot write), as the Debian package never does; a
# copy unpacked from the zip into a folder of the user's updates as published.
set(CPACK_NSIS_INSTALLED_ICON_NAME brushwick.exe)
# The installer and its uninstaller carry the program's own icon.
# A 64-bit installer for a 64-bit program, into the 64-bit Program Files; it also runs where only
# 64-bit Windows programs can (Wine without its 32-bit half, as in the tests).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${BRUSHWICK_ICON_FILE})
set(CPACK_NSIS_MUI_UNIICON ${BRUSHWICK_ICON_FILE})
include(CPack)

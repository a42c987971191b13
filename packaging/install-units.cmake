# Run by `cmake --install`: writes the systemd units with the path of the program being installed,
# the prefix being the one given to the install, not the one the build was configured with.
foreach(var brushwick_bindir brushwick_system_unit_dir brushwick_user_unit_dir)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
set(BRUSHWICK_PROGRAM "${brushwick_bindir}/brushwick")

# One unit of the scope, written as name from source, running /etc/brushwick/<config>.txt (or the
# user's own nightly.txt).
function(brushwick_install_unit scope name source BRUSHWICK_CONFIG)
  configure_file("${brushwick_units_source}/${scope}/${source}" "${brushwick_units_scratch}/${scope}/${name}" @ONLY)
  file(INSTALL "${brushwick_units_scratch}/${scope}/${name}" DESTINATION "${brushwick_${scope}_unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
brushwick_install_unit(system brushwick.service brushwick.service.in nightly)
brushwick_install_unit(system brushwick.timer brushwick.timer.in nightly)
brushwick_install_unit(system brushwick@.service brushwick.service.in %i)
brushwick_install_unit(system brushwick@.timer brushwick@.timer.in %i)
brushwick_install_unit(user brushwick.service brushwick.service.in nightly)
brushwick_install_unit(user brushwick.timer brushwick.timer.in nightly)

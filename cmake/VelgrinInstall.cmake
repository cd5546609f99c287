# How the suite is installed. The programs go beside the library, which they find relative to
# themselves, each with a desktop entry and an icon in the hicolor theme. The build tree keeps
# CMake's build rpath; only the installed copies carry the install rpath.
file(RELATIVE_PATH velgrin_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
# The programs' data folder (the test application's pictures) as seen from the programs.
file(RELATIVE_PATH velgrin_data_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/velgrin)

# velgrin_install_configured(<template.in> <destination> [RENAME <name>] [CODE <cmake code>])
# Installs the template with the paths of the installation filled in: @PREFIX@, @FULL_BINDIR@,
# @FULL_LIBDIR@, @FULL_INCLUDEDIR@, @FULL_DATADIR@ and @VERSION@. They are worked out when
# installing, so that `cmake --install --prefix <folder>` gives files that name that folder.
# CODE runs just before the template is filled (to set more of its variables).
function(velgrin_install_configured template destination)
  cmake_parse_arguments(ARG "" "RENAME" "CODE" ${ARGN})
  get_filename_component(name ${template} NAME_WLE)
  if(ARG_RENAME)
    set(name ${ARG_RENAME})
  endif()
  set(code "set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")\nset(VERSION \"${PROJECT_VERSION}\")\n")
  foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      string(APPEND code "set(FULL_${dir} \"${CMAKE_INSTALL_${dir}}\")\n")
    else()
      string(APPEND code "set(FULL_${dir} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}\")\n")
    endif()
  endforeach()
  if(IS_ABSOLUTE "${destination}")
    set(placed "\$ENV{DESTDIR}${destination}/${name}")
  else()
    set(placed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}")
  endif()
  # Written straight to its place: the build tree may belong to someone else than the
  # installing user.
  install(CODE "${code}${ARG_CODE}
message(STATUS \"Installing: ${placed}\")
configure_file(\"${template}\" \"${placed}\" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${placed}\")")
endfunction()

# velgrin_install_program(<target> DESKTOP <entry.desktop.in> ICON <64x64 png>)
function(velgrin_install_program target)
  cmake_parse_arguments(ARG "" "DESKTOP;ICON" "" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${velgrin_lib_from_bin}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  velgrin_install_configured(${ARG_DESKTOP} ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${ARG_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
    RENAME ${target}.png)
endfunction()

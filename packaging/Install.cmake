# Install layout and the .deb/.rpm packages (cpack -G DEB / -G RPM).
set(PKG ${CMAKE_SOURCE_DIR}/packaging/linux)
set(APP_ID ru.orvant.installer)

install(TARGETS orvant-installer orvant-installer-launcher
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PKG}/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PKG}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${PKG}/${APP_ID}.policy ${CMAKE_BINARY_DIR}/${APP_ID}.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${APP_ID}.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PKG}/icons/${APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${APP_ID}.png)
endforeach()
install(FILES ${PKG}/icons/${APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The report's schema, and the Ansible collection where ansible-core looks
# by default.
# The readiness check for node_exporter, every hour once an administrator
# enables the timer (shipped disabled).
install(FILES ${PKG}/orvant-installer-readiness.service ${PKG}/orvant-installer-readiness.timer
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/SourceFiles/fleet/report.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvant-installer)
# The collection is installed as ansible-galaxy builds it: the artefact's
# MANIFEST.json and FILES.json let "ansible-galaxy collection verify
# --offline" check the installed copy.
option(KAVREL_ANSIBLE_COLLECTION "Put the Ansible collection in the packages (needs ansible-galaxy)" ON)
if(KAVREL_ANSIBLE_COLLECTION)
  find_program(ANSIBLE_GALAXY ansible-galaxy)
  if(NOT ANSIBLE_GALAXY)
    message(FATAL_ERROR "ansible-galaxy (Debian: ansible-core) builds the Ansible collection "
      "the packages carry; install it, or configure with -DKAVREL_ANSIBLE_COLLECTION=OFF "
      "to leave the collection out")
  endif()
  set(COLLECTION_SRC ${CMAKE_SOURCE_DIR}/packaging/ansible/ansible_collections/orvant/installer)
  set(COLLECTION_OUT ${CMAKE_BINARY_DIR}/ansible-collection)
  set(COLLECTION_TREE ${COLLECTION_OUT}/ansible_collections/orvant/installer)
  file(GLOB_RECURSE COLLECTION_FILES CONFIGURE_DEPENDS ${COLLECTION_SRC}/*)
  list(FILTER COLLECTION_FILES EXCLUDE REGEX "/__pycache__/|[.]pyc$|/tests/output/|[.]tar[.]gz$")
  file(STRINGS ${COLLECTION_SRC}/galaxy.yml COLLECTION_VERSION REGEX "^version:")
  string(REGEX REPLACE "^version: *" "" COLLECTION_VERSION "${COLLECTION_VERSION}")
  set(COLLECTION_TARBALL ${COLLECTION_OUT}/orvant-installer-${COLLECTION_VERSION}.tar.gz)
  add_custom_command(OUTPUT ${COLLECTION_TREE}/MANIFEST.json
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${COLLECTION_OUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${COLLECTION_TREE}
    # Its caches and temporary files stay in the build tree, not in $HOME.
    COMMAND ${CMAKE_COMMAND} -E env ANSIBLE_HOME=${COLLECTION_OUT}/home ANSIBLE_NOCOLOR=1
            ${ANSIBLE_GALAXY} collection build --output-path ${COLLECTION_OUT} ${COLLECTION_SRC}
    COMMAND ${CMAKE_COMMAND} -E chdir ${COLLECTION_TREE} ${CMAKE_COMMAND} -E tar xzf ${COLLECTION_TARBALL}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${COLLECTION_OUT}/home
    DEPENDS ${COLLECTION_FILES}
    COMMENT "Building the Ansible collection orvant.installer with ansible-galaxy"
    VERBATIM)
  add_custom_target(ansible_collection ALL DEPENDS ${COLLECTION_TREE}/MANIFEST.json)
  install(DIRECTORY ${COLLECTION_OUT}/ansible_collections/orvant
          DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections)
endif()

# The settings file, all commented out: a conffile the administrator edits.
install(FILES ${PKG}/settings.conf DESTINATION /etc/orvant-installer
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(WRITE ${CMAKE_BINARY_DIR}/debian-control/conffiles "/etc/orvant-installer/settings.conf\n")

# Lintian's view of the .deb (see the file for why); the .rpm leaves it out.
install(FILES ${PKG}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME orvant-installer)

set(DOC ${CMAKE_INSTALL_DATADIR}/doc/orvant-installer)
install(FILES ${PKG}/copyright DESTINATION ${DOC})
install(FILES ${CMAKE_SOURCE_DIR}/SourceFiles/branch/resources/fonts/ubuntu/LICENCE.txt
        DESTINATION ${DOC} RENAME UBUNTU-FONT-LICENCE)
# Debian wants the changelog and manual pages compressed, reproducibly.
set(COMPRESSED)
foreach(doc changelog orvant-installer.1 orvant-installer-launcher.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${doc}.gz
    COMMAND gzip -9n -c ${PKG}/${doc} > ${CMAKE_BINARY_DIR}/${doc}.gz
    DEPENDS ${PKG}/${doc})
  list(APPEND COMPRESSED ${CMAKE_BINARY_DIR}/${doc}.gz)
endforeach()
add_custom_target(packaging_docs ALL DEPENDS ${COMPRESSED})
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${DOC})
install(FILES ${CMAKE_BINARY_DIR}/orvant-installer.1.gz
              ${CMAKE_BINARY_DIR}/orvant-installer-launcher.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME orvant-installer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvant")
set(CPACK_PACKAGE_CONTACT "Orvant <support@orvant.ru>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "setup assistant for electronic signature workstations")
set(CPACK_PACKAGE_DESCRIPTION
  "Checks whether the chosen crypto provider kit is installed in a sufficient\nversion, installs what is missing with the distribution's own tools,\nregisters the browser plug-in's trusted sites and adds root certificates.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The program opens GIO (libglib2.0-0) and the PC/SC library when it needs
# them, where dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt5network5, libssl3, libglib2.0-0, libpcsclite1, sudo, unzip, pkexec | policykit-1")
# xrdb: the launcher reads the desktop's Xft.dpi with it; without it a HiDPI
# desktop that sets only Xft.dpi gets an unscaled window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x11-xserver-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/conffiles)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_PACKAGE_REQUIRES
  "qt5-qtbase >= 5.15, qt5-qtbase-gui >= 5.15, openssl-libs, glib2, pcsc-lite-libs, sudo, unzip, polkit")
# CPack writes no Recommends for rpm; a weak dependency all the same.
set(CPACK_RPM_PACKAGE_SUGGESTS "xrdb")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /etc
  /usr/share/applications /usr/share/metainfo /usr/share/polkit-1 /usr/share/polkit-1/actions
  /usr/share/icons /usr/share/icons/hicolor /usr/share/doc
  /usr/share/man /usr/share/man/man1
  /usr/share/ansible /usr/share/ansible/collections
  /usr/share/ansible/collections/ansible_collections
  /usr/share/lintian /usr/share/lintian/overrides
  /usr/lib/systemd /usr/lib/systemd/system)
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/orvant-installer/settings.conf"
  "%exclude /usr/share/lintian/overrides/orvant-installer")
foreach(size 16x16 24x24 32x32 48x48 64x64 128x128 256x256 scalable)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()

set(CPACK_GENERATOR DEB RPM)
include(CPack)

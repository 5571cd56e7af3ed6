# What `cmake --install` puts under a prefix: the service library and the interface library with
# their headers, the host stand-ins of the platform libraries they link, the daemon, the client
# tool, the VNC bridge with its browser page, the framework stand-in's jars, the systemd units
# (installed by tools/systemd, under lib/systemd/system) and the tools' man pages and bash
# completions (installed by tools/docs); and how others build against it: the
# CMake package RemoteDesktopService (targets RemoteDesktop::service and RemoteDesktop::client)
# and the pkg-config file remotedesktopservice.pc.
include(CMakePackageConfigHelpers)

set(RDS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/RemoteDesktopService)

set_target_properties(remotedesktopservice PROPERTIES EXPORT_NAME service)
set_target_properties(remotedesktop_client PROPERTIES EXPORT_NAME client)
set_target_properties(android_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(android_gui PROPERTIES EXPORT_NAME gui)

# The libraries that others link carry the major version in their SONAME
# (libremotedesktopservice.so.1), the full one in their file name, and an unversioned link for
# the linker. The simulated framebuffer is preloaded by its path and has no SONAME to keep.
foreach(library remotedesktopservice remotedesktop_client android_platform android_gui)
    set_target_properties(${library} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

install(TARGETS remotedesktopservice remotedesktop_client android_platform android_gui
    EXPORT RemoteDesktopServiceTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/RemoteDesktopService.h
    ${PROJECT_SOURCE_DIR}/include/ScreenFormat.h
    DESTINATION ${RDS_INSTALL_SERVICE_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/interface/include/remotedesktop
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
    DESTINATION ${RDS_INSTALL_PLATFORM_INCLUDEDIR})

if(RDS_BUILD_TOOLS)
    install(TARGETS remotedesktopd rdsctl rdsvnc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS rds_simulated_fb0 LIBRARY DESTINATION ${RDS_INSTALL_PRIVATE_LIBDIR})
    install(TARGETS rdsctl-record rdsvnc-webrtc-peer
        RUNTIME DESTINATION ${RDS_INSTALL_PRIVATE_LIBDIR})
    install(DIRECTORY ${CMAKE_BINARY_DIR}/${RDS_INSTALL_WEBDIR}/ DESTINATION ${RDS_INSTALL_WEBDIR})
endif()
string(REPLACE ":" ";" rds_framework_jar_list "${RDS_FRAMEWORK_JARS}")
foreach(jar IN LISTS rds_framework_jar_list)
    install(FILES ${CMAKE_BINARY_DIR}/${RDS_INSTALL_JAVADIR}/${jar}
        DESTINATION ${RDS_INSTALL_JAVADIR})
endforeach()

install(EXPORT RemoteDesktopServiceTargets
    NAMESPACE RemoteDesktop::
    DESTINATION ${RDS_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/RemoteDesktopServiceConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/RemoteDesktopServiceConfig.cmake
    INSTALL_DESTINATION ${RDS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/RemoteDesktopServiceConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/RemoteDesktopServiceConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/RemoteDesktopServiceConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/AndroidHostLibraries.cmake
    DESTINATION ${RDS_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from where it lies, so that the installed tree can move.
# pkg-config has no notion of system headers: the platform's come with -isystem in Cflags.
file(RELATIVE_PATH RDS_PC_PREFIX_FROM_PCDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" RDS_PC_PREFIX_FROM_PCDIR "${RDS_PC_PREFIX_FROM_PCDIR}")
set(rds_pc_system_includes ${ANDROID_HOST_INCLUDE_DIR} ${JNI_INCLUDE_DIRS})
list(REMOVE_DUPLICATES rds_pc_system_includes)
string(JOIN " -isystem " RDS_PC_SYSTEM_INCLUDES ${rds_pc_system_includes})
get_filename_component(RDS_PC_ANDROID_LIBDIR ${ANDROID_LIBLOG} DIRECTORY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/remotedesktopservice.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/remotedesktopservice.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/remotedesktopservice.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

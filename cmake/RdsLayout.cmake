# The build tree keeps the installed layout for what a program finds relative to itself: the
# programs in bin/, the framework's jars and the browser page in share/, so that the daemon finds
# its jars and the VNC bridge its page the same way in both. Installed binaries find their libraries through $ORIGIN; the system libraries
# outside the default search path (liblog, libutils, libjvm) keep their absolute folders.
set(RDS_INSTALL_JAVADIR ${CMAKE_INSTALL_DATADIR}/remotedesktopservice/java)
# The page and the part of noVNC that it loads, laid out as the source tree's web/ is, so that
# rdsvnc --web takes either folder.
set(RDS_INSTALL_WEBDIR ${CMAKE_INSTALL_DATADIR}/remotedesktopservice/web)
# The tools' man pages and bash completions, where man and bash-completion look under a prefix.
set(RDS_INSTALL_MAN1DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(RDS_INSTALL_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Libraries for the programs alone, not to link against.
set(RDS_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/remotedesktopservice)
# The service's headers and the host stand-ins of the platform's headers keep to a folder of
# their own; the interface library's headers are <remotedesktop/...> in the include folder.
set(RDS_INSTALL_SERVICE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/remotedesktopservice)
set(RDS_INSTALL_PLATFORM_INCLUDEDIR ${RDS_INSTALL_SERVICE_INCLUDEDIR}/platform)
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH TRUE)
set(CMAKE_INSTALL_RPATH "$ORIGIN")

file(RELATIVE_PATH RDS_LIBDIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

# A library that a program loads by its path: built where it is installed.
function(rds_private_library target)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${RDS_INSTALL_PRIVATE_LIBDIR})
endfunction()

# A program that is installed: built into bin/ and linked to find the libraries beside bin/.
function(rds_runtime_program target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}
        INSTALL_RPATH "$ORIGIN/${RDS_LIBDIR_FROM_BINDIR}")
endfunction()

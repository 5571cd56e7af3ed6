# AOSP's libutils and liblog as Debian packages them (android-libutils-dev, android-liblog-dev):
# headers under <prefix>/include/android, libraries in the multiarch "android" folder; and the
# header-only part of libbase that we use (android-libbase-dev: unique_fd). Imported targets give
# their headers as system headers, which keeps our -Werror off their code.
if(NOT TARGET Android::log)
    find_path(ANDROID_HOST_INCLUDE_DIR NAMES utils/RefBase.h log/log.h
        PATH_SUFFIXES android REQUIRED)
    find_library(ANDROID_LIBLOG NAMES log
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
    find_library(ANDROID_LIBUTILS NAMES utils
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)

    add_library(Android::log SHARED IMPORTED)
    set_target_properties(Android::log PROPERTIES
        IMPORTED_LOCATION "${ANDROID_LIBLOG}"
        INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_HOST_INCLUDE_DIR}")

    add_library(Android::utils SHARED IMPORTED)
    set_target_properties(Android::utils PROPERTIES
        IMPORTED_LOCATION "${ANDROID_LIBUTILS}"
        INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_HOST_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES Android::log)

    find_path(ANDROID_BASE_INCLUDE_DIR NAMES android-base/unique_fd.h
        PATH_SUFFIXES android REQUIRED)
    add_library(Android::base INTERFACE IMPORTED)
    set_target_properties(Android::base PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_BASE_INCLUDE_DIR}")
endif()

# AOSP's libutils, liblog and libbase as Debian packages them (android-libutils-dev,
# android-liblog-dev, android-libbase-dev): headers under <prefix>/include/android, libraries in
# the multiarch "android" folder. Imported targets give their headers as system headers, which
# keeps our -Werror off their code.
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

    # The headers alone (unique_fd is all inline), and the library for what is not.
    find_path(ANDROID_BASE_INCLUDE_DIR NAMES android-base/unique_fd.h
        PATH_SUFFIXES android REQUIRED)
    find_library(ANDROID_LIBBASE NAMES base
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
    add_library(Android::base_headers INTERFACE IMPORTED)
    set_target_properties(Android::base_headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_BASE_INCLUDE_DIR}")
    add_library(Android::base SHARED IMPORTED)
    set_target_properties(Android::base PROPERTIES
        IMPORTED_LOCATION "${ANDROID_LIBBASE}"
        INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_BASE_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES Android::log)
endif()

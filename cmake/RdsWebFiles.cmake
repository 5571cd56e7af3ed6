# Run at build time (cmake -P) with SOURCE, the source tree's web/, and DEST, the build tree's
# copy: the page, and of noVNC the modules the page loads (its core and the zlib port that the
# core imports) with their licences. A copy rather than links: the bridge opens no file through
# a symbolic link. file(COPY) leaves files that are up to date alone.
set(novnc ${SOURCE}/node_modules/@novnc/novnc)
if(NOT EXISTS ${novnc}/core/rfb.js)
    message(FATAL_ERROR "noVNC is not installed in ${novnc}: run scripts/deps.sh")
endif()
file(COPY ${SOURCE}/page DESTINATION ${DEST})
set(novnc_dest ${DEST}/node_modules/@novnc/novnc)
file(COPY ${novnc}/core DESTINATION ${novnc_dest} FILES_MATCHING PATTERN "*.js")
file(COPY ${novnc}/vendor/pako/lib DESTINATION ${novnc_dest}/vendor/pako
    FILES_MATCHING PATTERN "*.js")
file(COPY ${novnc}/LICENSE.txt ${novnc}/AUTHORS DESTINATION ${novnc_dest})
file(COPY ${novnc}/docs/LICENSE.MPL-2.0 DESTINATION ${novnc_dest}/docs)
file(COPY ${novnc}/vendor/pako/LICENSE DESTINATION ${novnc_dest}/vendor/pako)

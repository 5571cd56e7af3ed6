# Run at build time (cmake -P) with SOURCE, the source tree's web/, and DEST, the build tree's
# copy: the page and the fleet page, of noVNC the modules they load (its core and the zlib port
# that the core imports) and of MQTT.js its browser bundle, with their licences. The fleet page
# loads the page's peer.js, which lies beside it here as in an installed copy. A copy rather
# than links: the bridge serves no file through a link that leads out of its folder.
# file(COPY) leaves files that are up to date alone.
file(COPY ${SOURCE}/page ${SOURCE}/fleet DESTINATION ${DEST})
set(mqtt ${SOURCE}/node_modules/mqtt)
if(EXISTS ${mqtt}/dist/mqtt.esm.js)
    file(COPY ${mqtt}/dist/mqtt.esm.js DESTINATION ${DEST}/node_modules/mqtt/dist)
    file(COPY ${mqtt}/LICENSE.md DESTINATION ${DEST}/node_modules/mqtt)
else()
    message(WARNING "MQTT.js is not installed in ${mqtt}: the fleet page stays without it until "
        "scripts/deps.sh has installed it")
endif()
# Without noVNC the bridge still serves VNC viewers, and says that the page is not complete.
set(novnc ${SOURCE}/node_modules/@novnc/novnc)
if(NOT EXISTS ${novnc}/core/rfb.js)
    message(WARNING "noVNC is not installed in ${novnc}: the browser page stays without it "
        "until scripts/deps.sh has installed it")
    return()
endif()
set(novnc_dest ${DEST}/node_modules/@novnc/novnc)
file(COPY ${novnc}/core DESTINATION ${novnc_dest} FILES_MATCHING PATTERN "*.js")
file(COPY ${novnc}/vendor/pako/lib DESTINATION ${novnc_dest}/vendor/pako
    FILES_MATCHING PATTERN "*.js")
file(COPY ${novnc}/LICENSE.txt ${novnc}/AUTHORS DESTINATION ${novnc_dest})
file(COPY ${novnc}/docs/LICENSE.MPL-2.0 DESTINATION ${novnc_dest}/docs)
file(COPY ${novnc}/vendor/pako/LICENSE DESTINATION ${novnc_dest}/vendor/pako)

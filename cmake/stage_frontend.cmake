# Copies the front end into the build tree together with the npm assets it needs
# (the QR library and the Mitr font files), ready to embed.
#   cmake -DSOURCE=<repo> -DSTAGE=<dir> -P stage_frontend.cmake
file(REMOVE_RECURSE "${STAGE}")
file(COPY "${SOURCE}/frontend/" DESTINATION "${STAGE}"
     PATTERN "vendor" EXCLUDE PATTERN "fonts" EXCLUDE)

set(modules "${SOURCE}/node_modules")
if(NOT EXISTS "${modules}/qrcode-generator/qrcode.js")
  message(FATAL_ERROR "npm packages missing: run scripts/install-deps.sh")
endif()
file(COPY "${modules}/qrcode-generator/qrcode.js" DESTINATION "${STAGE}/vendor")
foreach(subset thai latin)
  foreach(weight 400 600 700)
    file(COPY "${modules}/@fontsource/mitr/files/mitr-${subset}-${weight}-normal.woff2"
         DESTINATION "${STAGE}/fonts")
  endforeach()
endforeach()

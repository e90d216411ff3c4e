# The npm files that the front end embeds, each as "<file under node_modules>|<folder in the
# stage>". Read by CMakeLists.txt (so that the staged assets depend on them) and by
# stage_frontend.cmake (which copies them).
set(frontend_npm_files "qrcode-generator/qrcode.js|vendor")
foreach(subset thai latin)
  foreach(weight 400 600 700)
    list(APPEND frontend_npm_files "@fontsource/mitr/files/mitr-${subset}-${weight}-normal.woff2|fonts")
  endforeach()
endforeach()

# Renders the brand mark as square PNGs for the Windows icon:
#   cmake -DRSVG=<rsvg-convert> -DSVG=<zuvo.svg> -DDIR=<folder> -P render_icons.cmake
foreach(px 16 24 32 48 64 256)
  execute_process(COMMAND ${RSVG} -w ${px} -h ${px} -o ${DIR}/zuvo-${px}.png ${SVG}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "rsvg-convert failed for ${px} px")
  endif()
endforeach()

# Fails when one of FILES names a library among those it needs at load time
# that it loads on first call instead (platform/lazyload): FFmpeg's, libcurl,
# GStreamer's with GObject and GIO, ALSA, the DV tape libraries, libjpeg,
# libyuv and the X extensions.
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read ${file}")
  endif()
  string(REGEX MATCHALL "NEEDED[^\n]*\\[(libav[a-z]*|libsw[a-z]*|libcurl[a-z-]*|libgst[a-z]*-1\\.0|libgobject-2\\.0|libgio-2\\.0|libasound|lib(avc|rom|raw)1394|libjpeg|libyuv|libXext|libXfixes)\\.so[^]\n]*\\]" found "${dynamic}")
  if(found)
    message(FATAL_ERROR "${file} loads at start: ${found}")
  endif()
  string(REGEX MATCHALL "NEEDED" needs "${dynamic}")
  list(LENGTH needs count)
  message(STATUS "${file}: ${count} libraries needed, none that loads on first call")
endforeach()

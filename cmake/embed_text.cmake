# Writes a C++ source whose function returns a text file's contents.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns>
#         -DFUNCTION=<name> -P embed_text.cmake
file(READ "${INPUT}" text)
if(text MATCHES "\\)zuvo_text\"")
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by cmake/embed_text.cmake. Do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

std::string_view ${FUNCTION}() {
  static constexpr std::string_view text = R\"zuvo_text(${text})zuvo_text\";
  return text;
}

}  // namespace ${NAMESPACE}
")

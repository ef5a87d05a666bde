# Writes a C++ source defining `extern const char <NAME>[]` with the text of INPUT.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<qualified name> -P embed_text.cmake
# (bv_embed_text in bv.cmake runs it at build time).
file(READ "${INPUT}" text)
string(FIND "${text}" ")bv_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${NAME}")
set(content "// Generated from ${INPUT}; do not edit.\nnamespace ${CMAKE_MATCH_1} {\nextern const char ${CMAKE_MATCH_2}[];\nconst char ${CMAKE_MATCH_2}[] = R\"bv_embed(${text})bv_embed\";\n}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()

# cmake -DCXX=... -DVIEW=<module view> -DHEADER=<include text> -DEXPECT=build|fail -DWORK=<dir> -P this
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp "#include ${HEADER}\nint main() { return 0; }\n")
execute_process(
  COMMAND ${CXX} -std=c++17 -fsyntax-only -I${VIEW}/public -I${VIEW}/private ${WORK}/probe.cpp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "build" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "#include ${HEADER} should build against ${VIEW}:\n${err}")
elseif(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "#include ${HEADER} built against ${VIEW}; it points up a layer and must not")
  endif()
  # Failing for another reason (a broken header) would hide a leak: it must be "not found".
  if(NOT err MATCHES "No such file or directory")
    message(FATAL_ERROR "#include ${HEADER} failed, but not because the header is out of reach:\n${err}")
  endif()
endif()

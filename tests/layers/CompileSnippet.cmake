# cmake -DCXX=... -DVIEW=<module view> -DCODE=<expression> -DEXPECT=build|fail -DREASON=<regex> -DWORK=<dir> -P this
# Compiles one expression (returned as text) against a module's include folders; a
# "fail" case must fail for the reason given (so a broken header cannot pass for the
# expected error).
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp
  "#include \"platform/settings/SettingKeys.h\"\n#include <string>\nusing namespace ORB;\n"
  "std::string Probe() { return ${CODE}; }\nint main() { return Probe().empty(); }\n")
execute_process(
  COMMAND ${CXX} -std=c++17 -fsyntax-only -I${VIEW}/public -I${VIEW}/private ${WORK}/probe.cpp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "build" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "${CODE} should build:\n${err}")
elseif(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${CODE} built; it must not")
  endif()
  if(NOT err MATCHES "${REASON}")
    message(FATAL_ERROR "${CODE} failed, but not for the reason expected (${REASON}):\n${err}")
  endif()
endif()

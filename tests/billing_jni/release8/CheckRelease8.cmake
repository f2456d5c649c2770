# The flags orb-billing.jar and the test classes are compiled with accept Java 8 and
# refuse anything newer. Run with -DJAVAC=... -DFLAGS=... -DDIR=<this folder> -DOUT=<scratch>.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${JAVAC}" ${flags} -d "${OUT}" "${DIR}/Java8Code.java"
  RESULT_VARIABLE plain OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT plain EQUAL 0)
  message(FATAL_ERROR "Java 8 code did not compile with ${FLAGS}:\n${out}${err}")
endif()
execute_process(COMMAND "${JAVAC}" ${flags} -d "${OUT}" "${DIR}/NewerCode.java"
  RESULT_VARIABLE newer OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(newer EQUAL 0)
  message(FATAL_ERROR "code using 'var' compiled with ${FLAGS}: newer language is not refused")
endif()
if(NOT err MATCHES "var")
  message(FATAL_ERROR "javac refused NewerCode.java, but not for its 'var':\n${err}")
endif()

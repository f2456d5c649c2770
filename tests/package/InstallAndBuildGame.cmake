# Installs the SDK of ORB_BUILD_DIR into a scratch prefix, checks that its public
# headers show nothing of libcurl or JNI, then builds and runs the game project in
# ORB_GAME_SOURCE_DIR against that prefix with find_package(orb CONFIG REQUIRED).
foreach(var ORB_BUILD_DIR ORB_GAME_SOURCE_DIR ORB_WORK_DIR ORB_CXX_COMPILER)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
endfunction()

set(prefix ${ORB_WORK_DIR}/prefix)
set(game_build ${ORB_WORK_DIR}/game)
file(REMOVE_RECURSE ${ORB_WORK_DIR})

set(config_args "")
if(ORB_CONFIG)
  set(config_args --config ${ORB_CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${ORB_BUILD_DIR} --prefix ${prefix} ${config_args})

file(GLOB_RECURSE headers ${prefix}/include/*.h ${prefix}/include/*.hpp)
if(NOT headers)
  message(FATAL_ERROR "no public headers were installed under ${prefix}/include")
endif()
foreach(header ${headers})
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "[<\"](curl/|jni|jni_md)")
      message(FATAL_ERROR "public header ${header} shows a platform library: ${line}")
    endif()
  endforeach()
endforeach()

set(build_type Debug)
if(ORB_CONFIG)
  set(build_type ${ORB_CONFIG})
endif()
run(${CMAKE_COMMAND} -S ${ORB_GAME_SOURCE_DIR} -B ${game_build}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=${build_type}
    -DCMAKE_CXX_COMPILER=${ORB_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${ORB_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${ORB_CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${game_build} ${config_args})

find_program(game NAMES game PATHS ${game_build} ${game_build}/${build_type} NO_DEFAULT_PATH REQUIRED)
run(${game})
message(STATUS "the installed SDK built and ran a game")

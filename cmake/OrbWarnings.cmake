# Every target of the project builds warning-free with these.
function(orb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(ORB_WERROR "Treat warnings as errors" OFF)

# The Google Play proxy's tests run against the in-process services sandbox, with the
# sandbox store or a scripted store of their own signing with its key.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB)

# The completed-payment file tests read reference files written by .NET's BinaryFormatter
# (Mono) and have Mono's BinaryFormatter read the files the SDK writes.
set(ORB_GPLAY_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata/nrbf" CACHE PATH
  "Reference files of the completed-payment file format (written by BinaryFormatter)")
find_program(ORB_MCS mcs)
find_program(ORB_MONO mono)
set(ORB_GPLAY_CHECKER "")
set(ORB_GPLAY_MORE_VECTORS "")
set(ORB_GPLAY_MONO "")
if(ORB_MCS AND ORB_MONO AND EXISTS "${ORB_GPLAY_TESTDATA_DIR}/nrbf_tool.cs")
  set(ORB_GPLAY_MONO "${ORB_MONO}")
  set(ORB_GPLAY_CHECKER "${CMAKE_CURRENT_BINARY_DIR}/gplay/nrbf_tool.exe")
  add_custom_command(OUTPUT "${ORB_GPLAY_CHECKER}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gplay"
    COMMAND ${ORB_MCS} -nologo "-out:${ORB_GPLAY_CHECKER}" "${ORB_GPLAY_TESTDATA_DIR}/nrbf_tool.cs"
    DEPENDS "${ORB_GPLAY_TESTDATA_DIR}/nrbf_tool.cs"
    COMMENT "Building the BinaryFormatter checker nrbf_tool.exe")
  set(ORB_GPLAY_MORE_VECTORS "${CMAKE_CURRENT_BINARY_DIR}/gplay/more_vectors.exe")
  add_custom_command(OUTPUT "${ORB_GPLAY_MORE_VECTORS}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gplay"
    COMMAND ${ORB_MCS} -nologo "-out:${ORB_GPLAY_MORE_VECTORS}" "${CMAKE_CURRENT_LIST_DIR}/more_vectors.cs"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/more_vectors.cs"
    COMMENT "Building the BinaryFormatter file generator more_vectors.exe")
  add_custom_target(orb_gplay_nrbf_checker DEPENDS "${ORB_GPLAY_CHECKER}" "${ORB_GPLAY_MORE_VECTORS}")
endif()

# The test program exists only once the area loop has created it.
function(orb_gplay_test_setup)
  target_compile_definitions(orb_tests_gplay PRIVATE
    ORB_GPLAY_TESTDATA_DIR="${ORB_GPLAY_TESTDATA_DIR}"
    ORB_GPLAY_CHECKER="${ORB_GPLAY_CHECKER}"
    ORB_GPLAY_MORE_VECTORS="${ORB_GPLAY_MORE_VECTORS}"
    ORB_GPLAY_MONO="${ORB_GPLAY_MONO}"
    ORB_PAYFILE_TOOL="$<TARGET_FILE:orb-payfile>")
  add_dependencies(orb_tests_gplay orb-payfile)
  if(TARGET orb_gplay_nrbf_checker)
    add_dependencies(orb_tests_gplay orb_gplay_nrbf_checker)
  endif()
endfunction()
cmake_language(DEFER CALL orb_gplay_test_setup)

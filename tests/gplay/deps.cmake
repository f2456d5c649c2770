# The Google Play proxy's tests run against the in-process services sandbox, with the
# sandbox store or a scripted store of their own signing with its key.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB)

# The completed-payment file tests read reference files written by .NET's BinaryFormatter
# (Mono; tests/gplay/data, made by dotnet/ReferenceFiles.cs through
# scripts/make-payfile-data.sh) and have BinaryFormatter read the files the SDK writes
# (dotnet/PayfileCheck.cs).
set(ORB_GPLAY_TESTDATA_DIR "${CMAKE_CURRENT_LIST_DIR}/data")
find_program(ORB_MCS mcs)
find_program(ORB_MONO mono)
set(ORB_GPLAY_CHECKER "")
set(ORB_GPLAY_MORE_VECTORS "")
set(ORB_GPLAY_REFERENCE_WRITER "")
set(ORB_GPLAY_MONO "")
if(ORB_MCS AND ORB_MONO)
  set(ORB_GPLAY_MONO "${ORB_MONO}")
  set(orb_dotnet "${CMAKE_CURRENT_LIST_DIR}/dotnet")
  set(orb_dotnet_out "${CMAKE_CURRENT_BINARY_DIR}/gplay")
  # name: the program; the rest: its C# sources.
  function(orb_mono_program var name)
    set(exe "${orb_dotnet_out}/${name}.exe")
    add_custom_command(OUTPUT "${exe}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${orb_dotnet_out}"
      COMMAND ${ORB_MCS} -nologo "-out:${exe}" ${ARGN}
      DEPENDS ${ARGN}
      COMMENT "Building the Mono program ${name}.exe")
    set(${var} "${exe}" PARENT_SCOPE)
  endfunction()
  orb_mono_program(ORB_GPLAY_CHECKER payfile_check "${orb_dotnet}/PayfileCheck.cs" "${orb_dotnet}/RecordLists.cs")
  orb_mono_program(ORB_GPLAY_REFERENCE_WRITER reference_files "${orb_dotnet}/ReferenceFiles.cs"
    "${orb_dotnet}/RecordLists.cs")
  orb_mono_program(ORB_GPLAY_MORE_VECTORS more_vectors "${CMAKE_CURRENT_LIST_DIR}/more_vectors.cs")
  add_custom_target(orb_gplay_nrbf_checker
    DEPENDS "${ORB_GPLAY_CHECKER}" "${ORB_GPLAY_REFERENCE_WRITER}" "${ORB_GPLAY_MORE_VECTORS}")
endif()

# The test program exists only once the area loop has created it.
function(orb_gplay_test_setup)
  target_compile_definitions(orb_tests_gplay PRIVATE
    ORB_GPLAY_TESTDATA_DIR="${ORB_GPLAY_TESTDATA_DIR}"
    ORB_GPLAY_CHECKER="${ORB_GPLAY_CHECKER}"
    ORB_GPLAY_MORE_VECTORS="${ORB_GPLAY_MORE_VECTORS}"
    ORB_GPLAY_REFERENCE_WRITER="${ORB_GPLAY_REFERENCE_WRITER}"
    ORB_GPLAY_MONO="${ORB_GPLAY_MONO}"
    ORB_PAYFILE_TOOL="$<TARGET_FILE:orb-payfile>")
  add_dependencies(orb_tests_gplay orb-payfile)
  if(TARGET orb_gplay_nrbf_checker)
    add_dependencies(orb_tests_gplay orb_gplay_nrbf_checker)
  endif()
endfunction()
if(NOT ORB_TEST_SKIP_AREA)
  cmake_language(DEFER CALL orb_gplay_test_setup)
endif()

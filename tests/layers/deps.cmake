# Not a test program: one test per row below compiles a one-line source against a
# module's include folders (cmake/OrbLayers.cmake) and checks that an include pointing
# up a layer fails to build while one pointing down builds.
set(ORB_TEST_SKIP_AREA TRUE)
set(orb_layer_cases
  # module   expect  include
  "platform  fail    <orb/core/V3SDKManager.h>"
  "platform  fail    \"sdk/core/ErrorText.h\""
  "core      fail    <orb/auth/SDKAuth.h>"
  "core      fail    \"sdk/auth/AuthText.h\""
  "core      fail    <orb/orb.h>"
  "auth      fail    <orb/pay/SDKPayV3.h>"
  "auth      fail    \"sdk/pay/PayInternal.h\""
  "pay       fail    <orb/auth/SDKAuth.h>"
  "pay       fail    <orb/engine/Engine.h>"
  "core      build   <orb/platform/Json.h>"
  "auth      build   <orb/core/V3SDKManager.h>"
  "pay       build   \"sdk/core/ErrorText.h\""
  "engine    build   <orb/orb.h>"
  "engine    build   \"sdk/auth/AuthText.h\"")
set(orb_layer_index 0)
foreach(row ${orb_layer_cases})
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 0 module)
  list(GET fields 1 expect)
  list(GET fields 2 header)
  math(EXPR orb_layer_index "${orb_layer_index} + 1")
  add_test(NAME Layers.${module}_${expect}_${orb_layer_index}
    COMMAND ${CMAKE_COMMAND}
      -DCXX=${CMAKE_CXX_COMPILER}
      -DVIEW=${ORB_MODULE_VIEW_${module}}
      -DHEADER=${header}
      -DEXPECT=${expect}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layers/${orb_layer_index}
      -P ${CMAKE_CURRENT_LIST_DIR}/CompileAgainstLayer.cmake)
endforeach()

# Settings are read through typed keys only: a string key or a misspelt name does not
# compile.
set(orb_setting_cases
  "build|Settings::Instance().Get(SettingKeys::ChatServerKey)|"
  "fail|Settings::Instance().Get(\"chat_server_key\")|SettingKey"
  "fail|Settings::Instance().Get(SettingKeys::ChatServerKy)|ChatServerKy")
set(orb_setting_index 0)
foreach(row ${orb_setting_cases})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 expect)
  list(GET fields 1 code)
  list(LENGTH fields count)
  set(reason "")
  if(count GREATER 2)
    list(GET fields 2 reason)
  endif()
  math(EXPR orb_setting_index "${orb_setting_index} + 1")
  add_test(NAME SettingKeys.${expect}_${orb_setting_index}
    COMMAND ${CMAKE_COMMAND}
      -DCXX=${CMAKE_CXX_COMPILER}
      -DVIEW=${ORB_MODULE_VIEW_core}
      "-DCODE=${code}"
      -DEXPECT=${expect}
      "-DREASON=${reason}"
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/setting-keys/${orb_setting_index}
      -P ${CMAKE_CURRENT_LIST_DIR}/CompileSnippet.cmake)
endforeach()

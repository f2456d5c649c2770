# Physical layers of the SDK.
#
# orb_module(<name> DIR <folder> [USES <module>...] [LIBS <target>...])
#
# makes the object library orb_<name>_objs from every .cpp under <folder> and gives it
# two include folders built in the build tree, each holding links to exactly what the
# module may read:
#   public:  orb/<name> and orb/<used> for every used module (include/orb/...), so
#            <orb/auth/...> is not found from a module below auth;
#   private: <folder> of the module and of every used module, so "sdk/core/X.h" style
#            internal includes work downwards and fail upwards.
# The engine, on top, also sees the umbrella <orb/orb.h>.
set(ORB_LAYER_VIEW_DIR ${PROJECT_BINARY_DIR}/layers)
set(ORB_SDK_MODULES "")

# The public header folder of each module under include/orb/.
set(ORB_MODULE_PUBLIC_platform platform)
set(ORB_MODULE_PUBLIC_core core)
set(ORB_MODULE_PUBLIC_auth auth)
set(ORB_MODULE_PUBLIC_pay pay)
set(ORB_MODULE_PUBLIC_engine engine)

function(orb_layer_link target link)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(IS_SYMLINK ${link})
    file(REMOVE ${link})
  endif()
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

function(orb_module name)
  cmake_parse_arguments(M "" "DIR" "USES;LIBS" ${ARGN})
  set(view ${ORB_LAYER_VIEW_DIR}/${name})
  set(ORB_MODULE_DIR_${name} ${M_DIR} CACHE INTERNAL "")
  foreach(m ${name} ${M_USES})
    if(NOT DEFINED ORB_MODULE_DIR_${m})
      message(FATAL_ERROR "orb_module(${name}): module '${m}' must be declared before it is used")
    endif()
    orb_layer_link(${PROJECT_SOURCE_DIR}/include/orb/${ORB_MODULE_PUBLIC_${m}} ${view}/public/orb/${ORB_MODULE_PUBLIC_${m}})
    orb_layer_link(${PROJECT_SOURCE_DIR}/${ORB_MODULE_DIR_${m}} ${view}/private/${ORB_MODULE_DIR_${m}})
  endforeach()
  if(name STREQUAL "engine")
    orb_layer_link(${PROJECT_SOURCE_DIR}/include/orb/orb.h ${view}/public/orb/orb.h)
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${M_DIR}/*.cpp)
  # Sources that are targets of their own (the Java bridge, the Android host) stay out
  # of the SDK library.
  list(FILTER sources EXCLUDE REGEX "/platform/billing/jni/")
  list(FILTER sources EXCLUDE REGEX "/platform/host/android/")
  # The JSON reader is a library of its own (orb_json), shared with the sandbox.
  list(FILTER sources EXCLUDE REGEX "/platform/json/")
  set(target orb_${name}_objs)
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # A section per function and object: a game that links with --gc-sections (the NDK's
  # default) keeps only the parts of the SDK it reaches.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  orb_warnings(${target})
  target_include_directories(${target} PRIVATE ${view}/public ${view}/private)
  target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json Threads::Threads
    CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORB_SDK_MODULES ${name})
  set(ORB_SDK_MODULES ${ORB_SDK_MODULES} ${name} PARENT_SCOPE)
  set(ORB_MODULE_VIEW_${name} ${view} CACHE INTERNAL "")
endfunction()

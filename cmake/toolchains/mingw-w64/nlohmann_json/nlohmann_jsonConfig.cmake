# Host nlohmann/json headers for the cross build, exposed through a folder
# that holds only them.
set(_kelmora_json_root "${CMAKE_BINARY_DIR}/host-headers")
if(NOT EXISTS "${_kelmora_json_root}/nlohmann")
  file(MAKE_DIRECTORY "${_kelmora_json_root}")
  file(CREATE_LINK /usr/include/nlohmann "${_kelmora_json_root}/nlohmann" SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_kelmora_json_root}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_kelmora_json_root}")
endif()
set(nlohmann_json_FOUND TRUE)

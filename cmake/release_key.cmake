# -DKELMORA_RELEASE_PUBLIC_KEY=FILE: the release public keys (release-key.pub
# as `kelmora-cli keygen` writes it) are compiled into kelmora-launcher and
# kelmora-cli, and copied beside them as release-key.pub (the installer ships
# that copy). Without it releases are not checked for signatures.
set(KELMORA_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "Release public key file compiled into the programs")

if(KELMORA_RELEASE_PUBLIC_KEY)
  if(NOT EXISTS "${KELMORA_RELEASE_PUBLIC_KEY}")
    message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: no such file: ${KELMORA_RELEASE_PUBLIC_KEY}")
  endif()
  file(STRINGS "${KELMORA_RELEASE_PUBLIC_KEY}" kelmora_key_lines)
  set(kelmora_key_count 0)
  foreach(line IN LISTS kelmora_key_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^04[0-9a-fA-F]+$")
      message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: not a release public key line: ${line}")
    endif()
    string(LENGTH "${line}" length)
    if(NOT length EQUAL 130)
      message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: not a release public key line: ${line}")
    endif()
    math(EXPR kelmora_key_count "${kelmora_key_count} + 1")
  endforeach()
  if(kelmora_key_count EQUAL 0)
    message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: ${KELMORA_RELEASE_PUBLIC_KEY} holds no key")
  endif()
  file(READ "${KELMORA_RELEASE_PUBLIC_KEY}" KELMORA_RELEASE_KEYS_TEXT)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/builtin_release_keys.h.in
                 ${PROJECT_BINARY_DIR}/generated/trust/builtin_release_keys_text.h @ONLY)
  configure_file("${KELMORA_RELEASE_PUBLIC_KEY}" ${PROJECT_BINARY_DIR}/release-key.pub COPYONLY)
else()
  # A copy left by an earlier configuration must not keep checking.
  file(REMOVE ${PROJECT_BINARY_DIR}/release-key.pub)
endif()

# The program's main hands the compiled-in keys over (install_builtin_release_keys).
function(kelmora_builtin_release_keys target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/trust/builtin_release_keys.cpp)
  if(KELMORA_RELEASE_PUBLIC_KEY)
    target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
    target_compile_definitions(${target} PRIVATE KELMORA_HAS_BUILTIN_RELEASE_KEYS=1)
  endif()
endfunction()

# -DKELMORA_RELEASE_PUBLIC_KEY=FILE: the release public keys (release-key.pub
# as `kelmora-cli keygen` writes it) are compiled into kelmora-launcher and
# kelmora-cli, and copied beside them as release-key.pub (the installer ships
# that copy). Without it releases are not checked for signatures.
set(KELMORA_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "Release public key file compiled into the programs")

# Stops the configuration unless FILE holds one or more public key lines as
# keygen writes them: a broken key file must never build a program that
# checks nothing.
function(kelmora_check_release_key_file file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: no such file: ${file}")
  endif()
  file(STRINGS "${file}" key_lines)
  set(key_count 0)
  foreach(line IN LISTS key_lines)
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
    math(EXPR key_count "${key_count} + 1")
  endforeach()
  if(key_count EQUAL 0)
    message(FATAL_ERROR "KELMORA_RELEASE_PUBLIC_KEY: ${file} holds no key")
  endif()
endfunction()

if(KELMORA_RELEASE_PUBLIC_KEY)
  kelmora_check_release_key_file("${KELMORA_RELEASE_PUBLIC_KEY}")
  configure_file("${KELMORA_RELEASE_PUBLIC_KEY}" ${PROJECT_BINARY_DIR}/release-key.pub COPYONLY)
else()
  # A copy left by an earlier configuration must not keep checking.
  file(REMOVE ${PROJECT_BINARY_DIR}/release-key.pub)
endif()

# The program's main hands the compiled-in keys over (install_builtin_release_keys).
# KEY_FILE compiles that file in instead of KELMORA_RELEASE_PUBLIC_KEY (the
# tests build one such program).
function(kelmora_builtin_release_keys target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KEY_FILE" "")
  set(key_file "${KELMORA_RELEASE_PUBLIC_KEY}")
  if(arg_KEY_FILE)
    kelmora_check_release_key_file("${arg_KEY_FILE}")
    set(key_file "${arg_KEY_FILE}")
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/trust/builtin_release_keys.cpp)
  if(key_file)
    file(READ "${key_file}" KELMORA_RELEASE_KEYS_TEXT)
    set(generated ${PROJECT_BINARY_DIR}/generated/${target})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/builtin_release_keys.h.in
                   ${generated}/trust/builtin_release_keys_text.h @ONLY)
    target_include_directories(${target} PRIVATE ${generated})
    target_compile_definitions(${target} PRIVATE KELMORA_HAS_BUILTIN_RELEASE_KEYS=1)
  endif()
endfunction()

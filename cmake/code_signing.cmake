# Optional Authenticode signing: given KELMORA_SIGN_CERT and KELMORA_SIGN_KEY
# (PEM or DER files), the launcher, the CLI and the installer are signed with
# osslsigncode after they are linked. Without them nothing is signed.
set(KELMORA_SIGN_CERT "" CACHE FILEPATH "Authenticode certificate (PEM or DER) for the Windows programs")
set(KELMORA_SIGN_KEY "" CACHE FILEPATH "Private key of KELMORA_SIGN_CERT")

set(KELMORA_SIGNING OFF)
if(KELMORA_SIGN_CERT OR KELMORA_SIGN_KEY)
  if(NOT KELMORA_SIGN_CERT OR NOT KELMORA_SIGN_KEY)
    message(FATAL_ERROR "Code signing needs both KELMORA_SIGN_CERT and KELMORA_SIGN_KEY")
  endif()
  find_program(KELMORA_OSSLSIGNCODE osslsigncode REQUIRED)
  set(KELMORA_SIGNING ON)
endif()

# The command that signs FILE in place (a list, for add_custom_command).
function(kelmora_sign_command out file)
  set(${out} ${CMAKE_COMMAND} -DFILE=${file} -DCERT=${KELMORA_SIGN_CERT} -DKEY=${KELMORA_SIGN_KEY}
      -DOSSLSIGNCODE=${KELMORA_OSSLSIGNCODE} -P ${PROJECT_SOURCE_DIR}/cmake/sign_authenticode.cmake PARENT_SCOPE)
endfunction()

# kelmora_sign_target(TARGET): signs TARGET's program each time it is linked.
function(kelmora_sign_target target)
  if(KELMORA_SIGNING)
    kelmora_sign_command(command $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${command} VERBATIM)
  endif()
endfunction()

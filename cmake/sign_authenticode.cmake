# Signs one Windows program in place with osslsigncode (Authenticode,
# SHA-256, no timestamp: builds stay offline).
# cmake -DFILE=X -DCERT=C -DKEY=K -DOSSLSIGNCODE=P [-DNAME=N] -P sign_authenticode.cmake
foreach(required FILE CERT KEY OSSLSIGNCODE)
  if(NOT ${required})
    message(FATAL_ERROR "sign_authenticode: ${required} is not set")
  endif()
endforeach()
if(NOT NAME)
  set(NAME "Kelmora Launcher")
endif()
set(signed "${FILE}.signed")
file(REMOVE "${signed}")
execute_process(
  COMMAND "${OSSLSIGNCODE}" sign -certs "${CERT}" -key "${KEY}" -h sha256 -n "${NAME}" -in "${FILE}" -out "${signed}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE "${signed}")
  message(FATAL_ERROR "osslsigncode could not sign ${FILE}: ${output}")
endif()
file(RENAME "${signed}" "${FILE}")

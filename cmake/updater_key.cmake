# The updater's trusted public key, compiled into the program.
#
# Release builds give the release-signing key's public half:
#   -DVELLARA_UPDATER_PUBKEY=<Base64 of the minisign public-key file>
# Without it, a development key pair is made once per build folder with
# minisign (no password) under ${CMAKE_BINARY_DIR}/updater-dev-key/ and its
# public half is compiled in; the secret half stays there (never in the
# source tree) for the stand-in download server to sign packages with
# (tools/make_update_package.sh).
#
# Sets VELLARA_UPDATER_PUBKEY_VALUE, VELLARA_UPDATER_SECRET_KEY (empty for a
# given key) and generates ${CMAKE_BINARY_DIR}/generated/updater/compiled_settings.hpp.

set(VELLARA_UPDATER_PUBKEY "" CACHE STRING
  "Base64 of the minisign public-key file that signs update packages (empty: a development key made at build time)")

set(VELLARA_UPDATER_KEY_DIR ${CMAKE_BINARY_DIR}/updater-dev-key)
set(VELLARA_UPDATER_SECRET_KEY "")

if(VELLARA_UPDATER_PUBKEY STREQUAL "")
  find_program(VELLARA_MINISIGN minisign REQUIRED)
  find_program(VELLARA_BASE64 base64 REQUIRED)
  set(_pub ${VELLARA_UPDATER_KEY_DIR}/minisign.pub)
  set(_key ${VELLARA_UPDATER_KEY_DIR}/minisign.key)
  if(NOT EXISTS ${_pub} OR NOT EXISTS ${_key})
    file(MAKE_DIRECTORY ${VELLARA_UPDATER_KEY_DIR})
    execute_process(
      COMMAND ${VELLARA_MINISIGN} -G -W -f -p ${_pub} -s ${_key}
      RESULT_VARIABLE _made OUTPUT_QUIET ERROR_VARIABLE _made_error)
    if(NOT _made EQUAL 0)
      message(FATAL_ERROR "minisign could not make the development update key: ${_made_error}")
    endif()
    file(CHMOD ${_key} PERMISSIONS OWNER_READ OWNER_WRITE)
    message(STATUS "Made a development update signing key in ${VELLARA_UPDATER_KEY_DIR}")
  endif()
  execute_process(
    COMMAND ${VELLARA_BASE64} -w0 ${_pub}
    RESULT_VARIABLE _encoded OUTPUT_VARIABLE VELLARA_UPDATER_PUBKEY_VALUE ERROR_VARIABLE _encoded_error)
  if(NOT _encoded EQUAL 0)
    message(FATAL_ERROR "cannot read the development update key ${_pub}: ${_encoded_error}")
  endif()
  string(STRIP "${VELLARA_UPDATER_PUBKEY_VALUE}" VELLARA_UPDATER_PUBKEY_VALUE)
  set(VELLARA_UPDATER_SECRET_KEY ${_key})
else()
  string(STRIP "${VELLARA_UPDATER_PUBKEY}" VELLARA_UPDATER_PUBKEY_VALUE)
endif()

string(LENGTH "${VELLARA_UPDATER_PUBKEY_VALUE}" _length)
math(EXPR _remainder "${_length} % 4")
if(NOT VELLARA_UPDATER_PUBKEY_VALUE MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT _remainder EQUAL 0)
  message(FATAL_ERROR "VELLARA_UPDATER_PUBKEY must be the Base64 text of a minisign public-key file")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/updater/compiled_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/updater/compiled_settings.hpp @ONLY)

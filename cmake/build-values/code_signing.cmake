# The publisher of velmir-agent and velmir-host, whose code signature the engine checks on every
# caller: its name (the signer certificate's common name) and the SHA-256 of its signer
# certificate (DER), 64 hex digits. A development build configured without a digest makes a
# code-signing key and certificate in <build>/pki/, pins that certificate and signs its programs
# with it. The private key stays in the build folder.
#
# VELMIR_CODE_SIGNING_KEY and VELMIR_CODE_SIGNING_CERT (PEM files) name the key and certificate the
# build signs with; left empty, a development build uses its own and a release build signs nothing
# (its packager signs the programs with velmir-sign).
set(VELMIR_PUBLISHER "R8TW Halbrenix Pvt Ltd" CACHE STRING "Publisher name: the signer certificate's common name")
set(VELMIR_PUBLISHER_CERT_SHA256 "" CACHE STRING "SHA-256 of the publisher's signer certificate (DER), 64 hex digits")
set(VELMIR_CODE_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) the build signs velmir-agent and velmir-host with")
set(VELMIR_CODE_SIGNING_CERT "" CACHE FILEPATH "Signer certificate (PEM) matching VELMIR_CODE_SIGNING_KEY")

# A P-256 key and a self-signed code-signing certificate in the PKI folder.
function(_velmir_code_signing_pair name common_name)
  velmir_self_signed(${name} "/CN=${common_name}" -addext "keyUsage=critical,digitalSignature"
                     -addext "extendedKeyUsage=critical,codeSigning")
endfunction()

# The SHA-256 of a PEM certificate's DER form.
function(_velmir_certificate_sha256 pem out_var)
  get_filename_component(stem "${pem}" NAME_WE)
  set(der "${VELMIR_PKI_DIR}/${stem}.pin.der")
  velmir_openssl(x509 -in "${pem}" -outform DER -out "${der}")
  file(SHA256 "${der}" digest)
  set(${out_var} "${digest}" PARENT_SCOPE)
endfunction()

set(velmir_signing_key "${VELMIR_CODE_SIGNING_KEY}")
set(velmir_signing_cert "${VELMIR_CODE_SIGNING_CERT}")
set(velmir_publisher_digest "${VELMIR_PUBLISHER_CERT_SHA256}")
if(VELMIR_DEVELOPMENT_BUILD)
  _velmir_code_signing_pair(code-signing "${VELMIR_PUBLISHER}")
  # For the caller-check tests: the publisher's name on a key nobody pins, and the pinned key's
  # kind of certificate under another name.
  _velmir_code_signing_pair(code-signing-other-key "${VELMIR_PUBLISHER}")
  _velmir_code_signing_pair(code-signing-other-name "Other Publisher Ltd")
  if(velmir_signing_key STREQUAL "")
    set(velmir_signing_key "${VELMIR_PKI_DIR}/code-signing.key")
    set(velmir_signing_cert "${VELMIR_PKI_DIR}/code-signing.crt")
  endif()
  if(velmir_publisher_digest STREQUAL "")
    _velmir_certificate_sha256("${velmir_signing_cert}" velmir_publisher_digest)
  endif()
endif()

if(NOT velmir_publisher_digest STREQUAL "" AND NOT velmir_publisher_digest MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VELMIR_PUBLISHER_CERT_SHA256 is not hexadecimal")
endif()
if(NOT velmir_signing_key STREQUAL "" AND velmir_signing_cert STREQUAL "")
  message(FATAL_ERROR "VELMIR_CODE_SIGNING_KEY needs VELMIR_CODE_SIGNING_CERT")
endif()
set(VELMIR_SIGNING_KEY_FILE "${velmir_signing_key}")
set(VELMIR_SIGNING_CERT_FILE "${velmir_signing_cert}")

# The publisher as compile definitions, for whoever builds the engine's caller check. An empty
# digest is compiled in as it is: the engine then refuses to serve.
add_library(velmir_build_publisher INTERFACE)
target_compile_definitions(velmir_build_publisher INTERFACE
                           VELMIR_PUBLISHER="${VELMIR_PUBLISHER}"
                           VELMIR_PUBLISHER_CERT_SHA256="${velmir_publisher_digest}")

# velmir_sign_program(<target>): signs the program after every link with the build's signing key,
# so the engine lets it in. Without a signing key (a release build whose packager signs), nothing.
function(velmir_sign_program target)
  if(VELMIR_SIGNING_KEY_FILE STREQUAL "")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND velmir_sign --key "${VELMIR_SIGNING_KEY_FILE}" --cert "${VELMIR_SIGNING_CERT_FILE}"
            "$<TARGET_FILE:${target}>"
    VERBATIM)
  add_dependencies(${target} velmir_sign)
endfunction()

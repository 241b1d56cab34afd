# The gateway's TLS pins: SHA-256 digests of the gateway's DER SubjectPublicKeyInfo, each written
# as standard base64 with its "=" (44 characters, the form `velmir-engine config` shows), at most
# two, separated by ",". A development build also gets the test gateway's PKI in
# ${CMAKE_BINARY_DIR}/pki: its TLS key and self-signed certificate, a second key that no build
# pins, and a test CA for device client certificates. Without pins given, it pins the test
# gateway's key. Private keys stay in the build folder.
set(VELMIR_TLS_PINS "" CACHE STRING
    "Gateway TLS pins: base64 (with =) of the SHA-256 of the SubjectPublicKeyInfo, 44 characters each, separated by \",\", at most two")

if(VELMIR_DEVELOPMENT_BUILD)
  velmir_self_signed(gateway-tls /CN=velmir-test-gateway
                      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1")
  velmir_self_signed(gateway-other /CN=velmir-test-gateway
                      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1")
  velmir_self_signed(client-ca /CN=velmir-test-client-ca
                      -addext "basicConstraints=critical,CA:TRUE"
                      -addext "keyUsage=critical,keyCertSign,cRLSign")
  # The test gateway's pin in the pins' own form, made the way an operator makes one.
  velmir_openssl(dgst -sha256 -binary -out gateway-tls.pin.bin gateway-tls.spki.der)
  velmir_openssl(base64 -A -in gateway-tls.pin.bin -out gateway-tls.pin)
  file(READ "${VELMIR_PKI_DIR}/gateway-tls.pin" VELMIR_DEV_GATEWAY_PIN)
  string(STRIP "${VELMIR_DEV_GATEWAY_PIN}" VELMIR_DEV_GATEWAY_PIN)
endif()

set(velmir_tls_pins_from_dev_pki 0)
if(VELMIR_TLS_PINS STREQUAL "")
  if(VELMIR_DEVELOPMENT_BUILD)
    set(velmir_tls_pins "${VELMIR_DEV_GATEWAY_PIN}")
    set(velmir_tls_pins_from_dev_pki 1)
  else()
    message(WARNING "VELMIR_TLS_PINS is empty: this engine will refuse every gateway")
    set(velmir_tls_pins "")
  endif()
else()
  set(velmir_tls_pins "${VELMIR_TLS_PINS}")
endif()

# The engine checks the same rules at every start and refuses to run on a list that breaks them;
# the build stops here rather than make such an engine.
if(velmir_tls_pins MATCHES ";")
  message(FATAL_ERROR "VELMIR_TLS_PINS: separate the pins with \",\"")
endif()
if(NOT velmir_tls_pins STREQUAL "")
  string(REPLACE "," ";" velmir_tls_pin_list "${velmir_tls_pins}")
  set(velmir_tls_pins_seen "")
  foreach(pin IN LISTS velmir_tls_pin_list)
    string(LENGTH "${pin}" pin_length)
    # 43 characters of standard base64, the last one with its two bits past the 32nd byte zero,
    # then "=".
    if(NOT pin_length EQUAL 44 OR NOT pin MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "VELMIR_TLS_PINS: '${pin}' is not the base64 (with =) of a 32-byte "
                          "SHA-256 hash, 44 characters")
    endif()
    if(pin IN_LIST velmir_tls_pins_seen)
      message(FATAL_ERROR "VELMIR_TLS_PINS: '${pin}' is listed twice")
    endif()
    list(APPEND velmir_tls_pins_seen "${pin}")
  endforeach()
  list(LENGTH velmir_tls_pins_seen velmir_tls_pin_count)
  if(velmir_tls_pin_count GREATER 2)
    message(FATAL_ERROR "VELMIR_TLS_PINS holds more than two pins")
  endif()
endif()

# The pins as one compile definition, the text as given, for whoever builds the engine's settings.
add_library(velmir_build_tls_pins INTERFACE)
target_compile_definitions(velmir_build_tls_pins INTERFACE
                           VELMIR_TLS_PINS="${velmir_tls_pins}"
                           VELMIR_TLS_PINS_FROM_DEV_PKI=${velmir_tls_pins_from_dev_pki})

# The gateway's TLS pins: SHA-256 digests (64 hex digits) of the gateway's DER SubjectPublicKeyInfo,
# at most two, separated by ";". A development build also gets the test gateway's PKI in
# ${CMAKE_BINARY_DIR}/pki: its TLS key and self-signed certificate, a second key that no build
# pins, and a test CA for device client certificates. Without pins given, it pins the test
# gateway's key. Private keys stay in the build folder.
set(VELMIR_TLS_PINS "" CACHE STRING "Gateway TLS pins: SHA-256 of the SubjectPublicKeyInfo in hex, ;-separated, at most two")

if(VELMIR_DEVELOPMENT_BUILD)
  velmir_self_signed(gateway-tls /CN=velmir-test-gateway
                      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1")
  velmir_self_signed(gateway-other /CN=velmir-test-gateway
                      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1")
  velmir_self_signed(client-ca /CN=velmir-test-client-ca
                      -addext "basicConstraints=critical,CA:TRUE"
                      -addext "keyUsage=critical,keyCertSign,cRLSign")
  file(SHA256 "${VELMIR_PKI_DIR}/gateway-tls.spki.der" VELMIR_DEV_GATEWAY_PIN)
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

list(LENGTH velmir_tls_pins velmir_tls_pin_count)
if(velmir_tls_pin_count GREATER 2)
  message(FATAL_ERROR "VELMIR_TLS_PINS holds more than two pins")
endif()
foreach(pin IN LISTS velmir_tls_pins)
  string(LENGTH "${pin}" pin_length)
  if(NOT pin MATCHES "^[0-9a-fA-F]+$" OR NOT pin_length EQUAL 64)
    message(FATAL_ERROR "VELMIR_TLS_PINS: '${pin}' is not 64 hexadecimal digits")
  endif()
endforeach()

# The pins as one compile definition, "hex,hex", for whoever builds the engine's settings.
string(REPLACE ";" "," velmir_tls_pins_text "${velmir_tls_pins}")
add_library(velmir_build_tls_pins INTERFACE)
target_compile_definitions(velmir_build_tls_pins INTERFACE
                           VELMIR_TLS_PINS="${velmir_tls_pins_text}"
                           VELMIR_TLS_PINS_FROM_DEV_PKI=${velmir_tls_pins_from_dev_pki})

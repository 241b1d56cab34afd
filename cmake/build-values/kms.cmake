# The KMS signing keys the engine trusts, fixed when it is built: "kid:hex,kid:hex" with each hex
# part the 65-byte uncompressed P-256 point. A development build configured without them makes two
# KMS signing key pairs in <build>/pki/ (the private halves stay there, for the test gateway) and
# compiles their public halves in. A release build without them trusts no key, and the engine
# refuses to start.
set(VELMIR_KMS_TRUSTED_KEYS "" CACHE STRING "Trusted KMS signing keys: kid:hex(P-256 point),...")

function(velmir_make_development_kms_keys out_var)
  set(entries "")
  foreach(n IN ITEMS 1 2)
    set(private_key "kms-signing-${n}.key.pem")
    set(public_der "kms-signing-${n}.pub.der")
    if(NOT EXISTS "${VELMIR_PKI_DIR}/${private_key}")
      velmir_p256_private_key(${private_key})
    endif()
    velmir_openssl(pkey -in ${private_key} -pubout -outform DER -out ${public_der})
    # The DER SubjectPublicKeyInfo of a P-256 key ends with the 65-byte point.
    file(READ "${VELMIR_PKI_DIR}/${public_der}" spki HEX)
    string(LENGTH "${spki}" spki_length)
    math(EXPR point_start "${spki_length} - 130")
    string(SUBSTRING "${spki}" ${point_start} 130 point)
    list(APPEND entries "velmir-dev-kms-${n}:${point}")
  endforeach()
  list(JOIN entries "," keys)
  file(WRITE "${VELMIR_PKI_DIR}/kms-trusted-keys.txt" "${keys}\n")
  set(${out_var} "${keys}" PARENT_SCOPE)
endfunction()

if(VELMIR_KMS_TRUSTED_KEYS)
  set(VELMIR_KMS_TRUSTED_KEYS_BUILT_IN "${VELMIR_KMS_TRUSTED_KEYS}")
  # A list left from an earlier development configuration no longer describes this build.
  file(REMOVE "${VELMIR_PKI_DIR}/kms-trusted-keys.txt")
elseif(VELMIR_DEVELOPMENT_BUILD)
  velmir_make_development_kms_keys(VELMIR_KMS_TRUSTED_KEYS_BUILT_IN)
else()
  set(VELMIR_KMS_TRUSTED_KEYS_BUILT_IN "")
endif()

# Run by cpack once install() has put the Windows programs, stripped, into the folder it packs
# (CPACK_PRE_BUILD_SCRIPTS): signs each program there with packaging/windows/sign.sh when
# package.sh passed a certificate (cpack -D KASETRON_SIGN_..., see signing_cpack_args in
# sign.sh). Here the signing comes after the stripping, which would cut a signature off, and
# before the zip is packed: the zip carries the programs signed. Without a certificate it
# does nothing, and the zip stays as reproducible as ever.

if(KASETRON_SIGN_PKCS12 OR KASETRON_SIGN_PKCS11_MODULE)
  file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
  set(ENV{KASETRON_SIGN_PASSWORD_FILE} "${KASETRON_SIGN_PASSWORD_FILE}")
  # An option left empty counts as not given.
  execute_process(
    COMMAND "${CPACK_KASETRON_SIGN_SCRIPT}"
            --sign-pkcs12 "${KASETRON_SIGN_PKCS12}"
            --sign-pkcs11-module "${KASETRON_SIGN_PKCS11_MODULE}"
            --sign-pkcs11-uri "${KASETRON_SIGN_PKCS11_URI}"
            --timestamp-url "${KASETRON_SIGN_TIMESTAMP_URL}"
            --sign-ca-file "${KASETRON_SIGN_CA_FILE}"
            ${programs}
    COMMAND_ERROR_IS_FATAL ANY)
endif()

# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): a build that carries the
# repository's stand-in firmware image is packed only when that was asked for at this moment.

if(CPACK_KASETRON_CARRIES_STANDIN AND NOT KASETRON_PACKAGE_STANDIN)
  message(FATAL_ERROR
    "The programs carry the stand-in firmware image, which must never reach a real lock. "
    "Packages for the field: ./package.sh /path/to/image.bin. Packages for tests and the "
    "virtual lock only, named ${CPACK_PACKAGE_VERSION}: ./package.sh --stand-in-image, or "
    "cpack -D KASETRON_PACKAGE_STANDIN=ON.")
endif()

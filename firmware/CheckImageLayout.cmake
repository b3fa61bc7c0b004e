# kasetron_check_firmware_image(<file>): stops the configuration (or the build) when <file> is
# not laid out as a lock firmware image (16-byte header with BlockCount at offset 4 and a zero
# word at offset 6, BlockCount blocks of 520 bytes, a completion table of 2080 bytes). A tool
# built with such an image could upgrade no lock, and every build can be packaged: it must not
# come into being. Broken images are the tests' business, and they hand them over in memory.

set(KASETRON_IMAGE_HEADER_BYTES 16)
set(KASETRON_IMAGE_BLOCK_BYTES 520)
set(KASETRON_IMAGE_FIXED_BYTES 2096)  # header + completion table

# The little-endian word at byte <offset> of the hex text <hex>.
function(kasetron_image_word hex offset result)
  math(EXPR lowDigit "${offset} * 2")
  math(EXPR highDigit "${offset} * 2 + 2")
  string(SUBSTRING "${hex}" ${lowDigit} 2 low)
  string(SUBSTRING "${hex}" ${highDigit} 2 high)
  math(EXPR word "0x${high}${low}")
  set(${result} ${word} PARENT_SCOPE)
endfunction()

function(kasetron_check_firmware_image image)
  file(READ "${image}" hex HEX)
  string(LENGTH "${hex}" hexDigits)
  math(EXPR size "${hexDigits} / 2")
  set(problem "")
  if(size LESS KASETRON_IMAGE_HEADER_BYTES)
    set(problem "it is ${size} bytes long, shorter than the ${KASETRON_IMAGE_HEADER_BYTES}-byte header")
  else()
    kasetron_image_word("${hex}" 2 version)
    kasetron_image_word("${hex}" 4 blockCount)
    kasetron_image_word("${hex}" 6 reserved)
    math(EXPR expectedSize "${KASETRON_IMAGE_BLOCK_BYTES} * ${blockCount} + ${KASETRON_IMAGE_FIXED_BYTES}")
    if(NOT size EQUAL expectedSize)
      list(APPEND problem "it is ${size} bytes long, but BlockCount ${blockCount} needs 520 x ${blockCount} + 2096 = ${expectedSize} bytes")
    endif()
    if(NOT reserved EQUAL 0)
      list(APPEND problem "the word at offset 6 is ${reserved}, not 0")
    endif()
  endif()
  if(problem)
    list(JOIN problem "; " reasons)
    message(FATAL_ERROR
      "Firmware image ${image} is not a valid lock firmware image: ${reasons}.\n"
      "A tool built with it would refuse to upgrade every lock (\"Błąd pliku upgrade.\"), so "
      "it is not built in. Name the lock's image with -DKASETRON_FIRMWARE_IMAGE=/path/to/image.bin; "
      "see docs/firmware.md.")
  else()
    message(STATUS "Firmware image ${image}: version ${version}, ${blockCount} blocks, ${size} bytes")
  endif()
endfunction()

#pragma once

// Where a stream hands UTF-8 on in pieces (the Windows console takes UTF-16, converted a piece
// at a time), a piece must not end inside a character: both halves would arrive as U+FFFD.

#include <cstddef>
#include <string_view>

// How many bytes at the end of `text` start a UTF-8 character whose other bytes have not come
// yet; 0 when the text ends with a whole character (or with bytes that are no UTF-8 at all,
// which waiting would not mend).
std::size_t IncompleteUtf8Tail(std::string_view text);

// How many characters a UTF-8 text shows: a terminal's cursor moves by characters, and the
// Polish letters take two bytes each.
std::size_t CharacterCount(std::string_view text);

#pragma once

// HMAC-SHA-256 (RFC 2104 with SHA-256, as RFC 4231 tests it) over our SHA-256: the journal
// keys its card fingerprints with it, so that a fingerprint confirms no guessed card number
// to whoever does not hold the key.

#include <cstdint>
#include <span>

#include "Sha256.h"

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

#pragma once

// SHA-256 (FIPS 180-4), for telling which firmware image a copy of the tool carries: the
// digest is the one sha256sum prints for the image file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t Sha256DigestBytes = 32;
using Sha256Digest = std::array<std::uint8_t, Sha256DigestBytes>;

Sha256Digest Sha256(std::span<const std::uint8_t> data);
// Lower-case hex without spaces, as sha256sum writes it.
std::string Sha256Text(const Sha256Digest& digest);

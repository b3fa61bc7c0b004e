#include "HmacSha256.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::size_t BlockBytes = 64;  // SHA-256's block
constexpr std::uint8_t InnerPad = 0x36;
constexpr std::uint8_t OuterPad = 0x5C;

using Block = std::array<std::uint8_t, BlockBytes>;

// The key as one block: a longer key is hashed first, a shorter one padded with zeros.
Block KeyBlock(std::span<const std::uint8_t> key)
{
    Block block{};
    if (key.size() > BlockBytes) {
        const Sha256Digest digest = Sha256(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    return block;
}

// The key block with every byte xor'ed with `pad`, followed by `tail`.
std::vector<std::uint8_t> Padded(const Block& keyBlock, std::uint8_t pad, std::span<const std::uint8_t> tail)
{
    std::vector<std::uint8_t> bytes(keyBlock.begin(), keyBlock.end());
    for (std::uint8_t& byte : bytes)
        byte ^= pad;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

}  // namespace

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message)
{
    const Block keyBlock = KeyBlock(key);
    const Sha256Digest inner = Sha256(Padded(keyBlock, InnerPad, message));
    return Sha256(Padded(keyBlock, OuterPad, inner));
}

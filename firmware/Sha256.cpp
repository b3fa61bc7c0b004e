/*
 * Computes SHA-256 over bytes held in memory and writes a digest as hex text. One eight-word state
 * is carried through the blocks in order: whole 64-byte blocks are compressed straight from the
 * caller's data, then the remainder is copied into a padded buffer that gives the last one or two.
 * Each compression expands its block into 64 words and mixes one into the state per round. The
 * sums rely on unsigned 32-bit arithmetic wrapping around.
 */
#include "Sha256.h"

#include <algorithm>

namespace {

constexpr std::size_t BlockBytes = 64;
constexpr std::size_t WordBytes = 4;
constexpr std::size_t BlockWords = BlockBytes / WordBytes;
constexpr std::size_t Rounds = 64;
constexpr std::size_t LengthFieldBytes = 8;  // the message length in bits, big-endian
constexpr std::uint8_t EndMarker = 0x80;

using State = std::array<std::uint32_t, 8>;

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr State InitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, Rounds> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The count must lie between 1 and 31: with 0 or 32 one of the two shifts would be as wide as the
// word, which is undefined.
constexpr std::uint32_t RotateRight(std::uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

std::uint32_t BigEndianAt(std::span<const std::uint8_t, BlockBytes> block, std::size_t offset)
{
    // The casts come before the shifts because a byte is otherwise promoted to signed int, where a
    // value of 0x80 or more shifted by 24 reaches the sign bit.
    return static_cast<std::uint32_t>(block[offset]) << 24 | static_cast<std::uint32_t>(block[offset + 1]) << 16 |
           static_cast<std::uint32_t>(block[offset + 2]) << 8 | static_cast<std::uint32_t>(block[offset + 3]);
}

std::array<std::uint32_t, Rounds> MessageSchedule(std::span<const std::uint8_t, BlockBytes> block)
{
    std::array<std::uint32_t, Rounds> words{};
    for (std::size_t i = 0; i < BlockWords; ++i)
        words[i] = BigEndianAt(block, WordBytes * i);
    // Each further word is built from those 2, 7, 15 and 16 places before it, so the loop has to
    // run upwards from the 16 words of the block.
    for (std::size_t i = BlockWords; i < words.size(); ++i) {
        const std::uint32_t s0 = RotateRight(words[i - 15], 7) ^ RotateRight(words[i - 15], 18) ^ (words[i - 15] >> 3);
        const std::uint32_t s1 = RotateRight(words[i - 2], 17) ^ RotateRight(words[i - 2], 19) ^ (words[i - 2] >> 10);
        words[i] = words[i - 16] + s0 + words[i - 7] + s1;
    }
    return words;
}

void Compress(State& state, std::span<const std::uint8_t, BlockBytes> block)
{
    const std::array<std::uint32_t, Rounds> words = MessageSchedule(block);
    // These are copies: the state keeps its value from before the block until the sums at the end
    // need it.
    auto [a, b, c, d, e, f, g, h] = state;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + RoundConstants[i] + words[i];
        const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        // The order matters: each variable takes its neighbour's value before that neighbour is
        // overwritten, and t1, s0 and majority were computed before anything moved.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + majority;
    }
    // The result is added to the state the block began with instead of replacing it, which keeps
    // the rounds from simply being run backwards.
    const State added = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] += added[i];
}

// The last one or two blocks: the bytes past the last whole block, the end marker, zeros,
// and the length in bits in the last 8 bytes.
void CompressTail(State& state, std::span<const std::uint8_t> tail, std::uint64_t messageBytes)
{
    // The tail has at most 63 bytes, so the end marker still lands in the first block; the zeros
    // are already there from the initialisation.
    std::array<std::uint8_t, 2 * BlockBytes> padded{};
    std::copy(tail.begin(), tail.end(), padded.begin());
    padded[tail.size()] = EndMarker;
    // A tail of 55 bytes just fits one block, 55 + 1 + 8 = 64; one of 56 needs a second.
    const std::size_t blocks = tail.size() + 1 + LengthFieldBytes > BlockBytes ? 2 : 1;
    const std::uint64_t bits = messageBytes * 8;
    // Filled from the last byte backwards, lowest byte first, which leaves the length big-endian.
    for (std::size_t i = 0; i < LengthFieldBytes; ++i)
        padded[blocks * BlockBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t block = 0; block < blocks; ++block)
        Compress(state, std::span(padded).subspan(block * BlockBytes).first<BlockBytes>());
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data)
{
    State state = InitialState;
    const std::size_t wholeBlocks = data.size() / BlockBytes;
    for (std::size_t block = 0; block < wholeBlocks; ++block)
        Compress(state, data.subspan(block * BlockBytes).first<BlockBytes>());
    // Needed even when no bytes are left over: the marker and the length then make up a block of
    // their own.
    CompressTail(state, data.subspan(wholeBlocks * BlockBytes), data.size());

    Sha256Digest digest{};
    for (std::size_t i = 0; i < state.size(); ++i)
        for (std::size_t byte = 0; byte < WordBytes; ++byte)
            digest[WordBytes * i + byte] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * byte));
    return digest;
}

std::string Sha256Text(const Sha256Digest& digest)
{
    constexpr const char* Digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

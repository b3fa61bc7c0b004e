// SHA-256 against the standard's examples and a message one byte short of one of them, so
// that lengths sit on both sides of the padding's block boundary; and against sha256sum on
// the stand-in image.

#include "Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ImageFiles.h"

namespace {

std::vector<std::uint8_t> BytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

std::ostream& operator<<(std::ostream& out, const DigestCase& c)
{
    return out << c.name;
}

class Sha256VectorTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256VectorTest, GivesTheKnownDigest)
{
    EXPECT_EQ(Sha256Text(Sha256(BytesOf(GetParam().message))), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Sha256, Sha256VectorTest,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 55 bytes (digest from sha256sum): the end marker and the length still fit in the block.
        DigestCase{"Bytes55", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnop",
                   "aa353e009edbaebfc6e494c8d847696896cb8b398e0173a4b5c1b636292d87c7"},
        // 56 bytes: the length no longer fits beside the end marker, so a second block follows.
        DigestCase{"Bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"Bits896",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                   "mnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // 15625 whole blocks: the padding is a block of its own.
        DigestCase{"MillionA", std::string(1'000'000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first word of what sha256sum prints for `path`.
std::string Sha256sumOf(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string output;
    for (int c; (c = std::fgetc(pipe.get())) != EOF && c != ' ';)
        output += static_cast<char>(c);
    return output;
}

TEST(Sha256, AgreesWithSha256sumOnTheStandInImage)
{
    const std::string expected = Sha256sumOf(KASETRON_STANDIN_IMAGE_FILE);
    ASSERT_EQ(expected.size(), 2 * Sha256DigestBytes) << "sha256sum printed: " << expected;
    EXPECT_EQ(Sha256Text(Sha256(StandInImage())), expected);
}

}  // namespace

// A system error as the tools show it: Polish words, and the number where there are none,
// whether it comes as an errno value or as the standard library's error_code.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "SystemErrorText.h"

namespace {

struct ErrorCase {
    const char* name;
    std::error_code error;
    std::string text;
};

void PrintTo(const ErrorCase& row, std::ostream* out)
{
    *out << row.name;
}

class SystemErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SystemErrorTextTest, IsPolishWhicheverWayTheErrorComes)
{
    const ErrorCase& row = GetParam();
    EXPECT_EQ(SerialOs::SystemErrorText(row.error), row.text);
    // On POSIX the system's own error numbers are errno values.
    EXPECT_EQ(SerialOs::SystemErrorText(row.error.value()), row.text);
}

constexpr int NoSuchError = 99999;

INSTANTIATE_TEST_SUITE_P(
    Lock, SystemErrorTextTest,
    ::testing::Values(
        ErrorCase{"MissingFile", std::make_error_code(std::errc::no_such_file_or_directory),
                  "nie ma takiego pliku ani katalogu"},
        ErrorCase{"SystemCategory", std::error_code(EACCES, std::system_category()), "brak dostępu"},
        ErrorCase{"AFolder", std::error_code(EISDIR, std::generic_category()), "to jest katalog"},
        ErrorCase{"UnderAFile", std::make_error_code(std::errc::not_a_directory), "część ścieżki nie jest katalogiem"},
        ErrorCase{"NoTerminal", std::error_code(ENOTTY, std::system_category()), "to nie jest terminal"},
        ErrorCase{"DiskFull", std::make_error_code(std::errc::no_space_on_device), "brak miejsca na dysku"},
        ErrorCase{"WithoutWords", std::error_code(NoSuchError, std::system_category()), "błąd systemu 99999"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

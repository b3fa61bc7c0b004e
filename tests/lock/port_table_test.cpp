#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LockFixture.h"
#include "PortTable.h"

namespace {

using Paths = std::vector<std::string>;

struct ListCase {
    std::string list;
    Paths paths;
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, SplitsOnColonsKeepingEmptyEntries)
{
    EXPECT_EQ(ParsePortList(GetParam().list), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(PortTable, PortListTest,
                         ::testing::Values(ListCase{"/dev/ttyUSB0", {"/dev/ttyUSB0"}},
                                           ListCase{"::/dev/pts/7", {"", "", "/dev/pts/7"}},
                                           ListCase{"/a:/b:", {"/a", "/b", ""}},
                                           ListCase{"", {""}}));

TEST(PortTable, ComNumberIndexesTheOverride)
{
    PortMapping mapping({{3, "/dev/pts/7"}, {5, "/dev/pts/9"}});
    EXPECT_EQ(DevicePathForPort(3), "/dev/pts/7");
    EXPECT_EQ(DevicePathForPort(5), "/dev/pts/9");
    for (int none : {0, 1, 2, 4, 6, 32, 33})
        EXPECT_EQ(DevicePathForPort(none), "") << none;
}

TEST(PortTable, DefaultListsUsbAdaptersFirstThenBackedBuiltInPortsInNumberOrder)
{
    const auto root = std::filesystem::temp_directory_path() / ("kasetron-ports-" + std::to_string(getpid()));
    const auto dev = root / "dev";
    const auto sys = root / "sys";
    std::filesystem::create_directories(dev);
    for (const char* name : {"ttyS1", "ttyS0", "ttyS10", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyprintk", "tty0",
                             "ttyUSBx", "null"})
        std::ofstream(dev / name).put('\n');
    for (const char* backed : {"ttyS1", "ttyS10"})
        std::filesystem::create_directories(sys / backed / "device");

    EXPECT_EQ(DefaultPortTable(dev.string(), sys.string()),
              (Paths{(dev / "ttyUSB2").string(), (dev / "ttyUSB10").string(), (dev / "ttyACM0").string(),
                     (dev / "ttyS1").string(), (dev / "ttyS10").string()}));
    std::filesystem::remove_all(root);
}

}  // namespace

/*
 * Builds a throwaway imitation of /dev and /sys in the temporary folder, so that code given its
 * DeviceRoots sees only made-up devices. The constructor creates the empty tree, the other methods
 * fill it with ordinary files, folders and symlinks, and the destructor deletes it. Attributes and
 * tty links refer to a device by its folder under sys/devices, which AddSysDevice creates and ties
 * to a bus.
 */
#include "FakeDeviceTree.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace {

std::filesystem::path NewRoot()
{
    // The process id keeps parallel test programs apart and the counter keeps trees within one
    // program apart; a leftover folder from an earlier process with the same id is removed first.
    static std::atomic<int> made{0};
    const auto root = std::filesystem::temp_directory_path() /
                      ("kasetron-devices-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "sys" / "class" / "tty");
    return root;
}

void WriteLine(const std::filesystem::path& file, const std::string& line)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << line << '\n';
}

}  // namespace

FakeDeviceTree::FakeDeviceTree() : root_(NewRoot())
{
}

FakeDeviceTree::~FakeDeviceTree()
{
    // The overload taking an error code reports failure through it, so a failed cleanup does not
    // throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

DeviceRoots FakeDeviceTree::Roots() const
{
    return {(root_ / "dev").string(), Sys().string()};
}

std::string FakeDeviceTree::AddNode(const std::string& name)
{
    const auto path = root_ / "dev" / name;
    // The node is a regular file holding one newline, not a character device.
    WriteLine(path, "");
    return path.string();
}

std::filesystem::path FakeDeviceTree::AddSysDevice(const std::string& device, const std::string& bus)
{
    const auto path = Sys() / "devices" / device;
    std::filesystem::create_directories(path);
    std::filesystem::create_directories(Sys() / "bus" / bus);
    std::filesystem::create_symlink(Sys() / "bus" / bus, path / "subsystem");
    return path;
}

void FakeDeviceTree::SetAttribute(const std::string& device, const std::string& name, const std::string& value)
{
    WriteLine(Sys() / "devices" / device / name, value);
}

void FakeDeviceTree::LinkTty(const std::string& name, const std::string& device)
{
    const auto tty = Sys() / "class" / "tty" / name;
    std::filesystem::create_directories(tty);
    std::filesystem::create_symlink(Sys() / "devices" / device, tty / "device");
}

void FakeDeviceTree::SetUartType(const std::string& name, const std::string& type)
{
    WriteLine(Sys() / "class" / "tty" / name / "type", type);
}

void FakeDeviceTree::SetConsoles(const std::string& names)
{
    WriteLine(Sys() / "class" / "tty" / "console" / "active", names);
}

std::filesystem::path FakeDeviceTree::Sys() const
{
    return root_ / "sys";
}

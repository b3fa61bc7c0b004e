#pragma once

// What the help pages need of the operating system, one file per platform.

#include <filesystem>

namespace Service {

// The folder of the running program's executable; empty where the system does not say.
std::filesystem::path ProgramFolder();

}  // namespace Service

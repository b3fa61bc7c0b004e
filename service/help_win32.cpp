#include "HelpOs.h"

#include <windows.h>

#include <string>

namespace Service {

namespace {

// A path may be longer than MAX_PATH; the call says so by filling the buffer to its end.
constexpr DWORD LongestPath = 32768;

}  // namespace

std::filesystem::path ProgramFolder()
{
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0)
            return {};
        if (length < program.size()) {
            program.resize(length);
            return std::filesystem::path(program).parent_path();
        }
        if (program.size() >= LongestPath)
            return {};
        program.resize(program.size() * 2);
    }
}

}  // namespace Service

// A system error of Windows is a GetLastError() value. The errors a port, the journal or the
// card key meet have words of our own; any other has Windows' Polish message where Windows
// has its Polish language installed, else its number.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "DeviceText.h"
#include "SystemErrorText.h"

namespace {

struct WindowsErrorText {
    DWORD error;
    const char* words;
};

constexpr std::array WindowsErrorTexts{
    WindowsErrorText{ERROR_INVALID_FUNCTION, "nieprawidłowa funkcja"},
    WindowsErrorText{ERROR_FILE_NOT_FOUND, "nie ma takiego pliku"},
    WindowsErrorText{ERROR_PATH_NOT_FOUND, "nie ma takiej ścieżki"},
    WindowsErrorText{ERROR_TOO_MANY_OPEN_FILES, "za dużo otwartych plików"},
    WindowsErrorText{ERROR_ACCESS_DENIED, "brak dostępu"},
    WindowsErrorText{ERROR_INVALID_HANDLE, "nieprawidłowe dojście"},
    WindowsErrorText{ERROR_NOT_ENOUGH_MEMORY, "za mało pamięci"},
    WindowsErrorText{ERROR_OUTOFMEMORY, "za mało pamięci"},
    WindowsErrorText{ERROR_WRITE_PROTECT, "nośnik jest chroniony przed zapisem"},
    WindowsErrorText{ERROR_NOT_READY, "urządzenie nie jest gotowe"},
    WindowsErrorText{ERROR_WRITE_FAULT, "błąd zapisu na urządzeniu"},
    WindowsErrorText{ERROR_READ_FAULT, "błąd odczytu z urządzenia"},
    WindowsErrorText{ERROR_GEN_FAILURE, "urządzenie podłączone do komputera nie działa"},
    WindowsErrorText{ERROR_SHARING_VIOLATION, "plik jest używany przez inny proces"},
    WindowsErrorText{ERROR_LOCK_VIOLATION, "część pliku jest zablokowana przez inny proces"},
    WindowsErrorText{ERROR_HANDLE_DISK_FULL, "dysk jest pełny"},
    WindowsErrorText{ERROR_NOT_SUPPORTED, "to żądanie nie jest obsługiwane"},
    WindowsErrorText{ERROR_FILE_EXISTS, "plik już istnieje"},
    WindowsErrorText{ERROR_INVALID_PARAMETER, "nieprawidłowy parametr"},
    WindowsErrorText{ERROR_DISK_FULL, "brak miejsca na dysku"},
    WindowsErrorText{ERROR_SEM_TIMEOUT, "upłynął czas oczekiwania"},
    WindowsErrorText{ERROR_INVALID_NAME, "nieprawidłowa nazwa pliku lub katalogu"},
    WindowsErrorText{ERROR_ALREADY_EXISTS, "plik już istnieje"},
    WindowsErrorText{ERROR_DIRECTORY, "nieprawidłowa nazwa katalogu"},
    WindowsErrorText{ERROR_OPERATION_ABORTED, "operacja została przerwana"},
    WindowsErrorText{ERROR_IO_DEVICE, "błąd wejścia/wyjścia urządzenia"},
    WindowsErrorText{ERROR_DEVICE_NOT_CONNECTED, "urządzenie nie jest podłączone"},
};

// Windows' own message in Polish, without the full stop and line break it ends with; empty
// where Windows has no Polish message for it.
std::string PolishSystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_POLISH, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0)
        return {};
    std::wstring message(text, length);
    LocalFree(text);
    message.erase(message.find_last_not_of(L" .\r\n") + 1);
    return Utf8(message.c_str());
}

}  // namespace

namespace SerialOs {

std::string SystemErrorText(int systemError)
{
    const DWORD error = static_cast<DWORD>(systemError);
    const auto known = std::find_if(WindowsErrorTexts.begin(), WindowsErrorTexts.end(),
                                    [&](const WindowsErrorText& text) { return text.error == error; });
    if (known != WindowsErrorTexts.end())
        return known->words;
    const std::string message = PolishSystemMessage(error);
    return message.empty() ? SystemErrorNumberText(systemError) : message;
}

}  // namespace SerialOs

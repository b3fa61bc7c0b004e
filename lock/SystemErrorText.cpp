/*
 * Finds Polish words for system errors through a fixed table keyed by errno value. A standard
 * library error is first mapped to its generic condition, whose value ErrnoWords looks up; when
 * either step finds nothing, the text falls back to the error's number.
 */
#include "SystemErrorText.h"

#include <algorithm>
#include <array>

namespace SerialOs {

namespace {

// The key is a std::errc, whose values are the platform's own errno constants, so one table serves
// every platform.
struct ErrnoText {
    std::errc error;
    const char* words;
};

// The errors a port, a profile, the journal or the card key can meet.
constexpr std::array ErrnoTexts{
    ErrnoText{std::errc::operation_not_permitted, "operacja niedozwolona"},
    ErrnoText{std::errc::no_such_file_or_directory, "nie ma takiego pliku ani katalogu"},
    ErrnoText{std::errc::interrupted, "przerwane wywołanie systemowe"},
    ErrnoText{std::errc::io_error, "błąd wejścia/wyjścia"},
    ErrnoText{std::errc::no_such_device_or_address, "nie ma takiego urządzenia ani adresu"},
    ErrnoText{std::errc::bad_file_descriptor, "nieprawidłowy deskryptor pliku"},
    ErrnoText{std::errc::resource_unavailable_try_again, "zasób chwilowo niedostępny"},
    ErrnoText{std::errc::not_enough_memory, "za mało pamięci"},
    ErrnoText{std::errc::permission_denied, "brak dostępu"},
    ErrnoText{std::errc::device_or_resource_busy, "urządzenie lub zasób jest zajęty"},
    ErrnoText{std::errc::file_exists, "plik już istnieje"},
    ErrnoText{std::errc::cross_device_link, "dowiązanie między różnymi systemami plików"},
    ErrnoText{std::errc::no_such_device, "nie ma takiego urządzenia"},
    ErrnoText{std::errc::not_a_directory, "część ścieżki nie jest katalogiem"},
    ErrnoText{std::errc::is_a_directory, "to jest katalog"},
    ErrnoText{std::errc::invalid_argument, "nieprawidłowy argument"},
    ErrnoText{std::errc::too_many_files_open_in_system, "za dużo otwartych plików w systemie"},
    ErrnoText{std::errc::too_many_files_open, "za dużo otwartych plików"},
    ErrnoText{std::errc::inappropriate_io_control_operation, "to nie jest terminal"},
    ErrnoText{std::errc::text_file_busy, "plik wykonywalny jest w użyciu"},
    ErrnoText{std::errc::file_too_large, "plik jest za duży"},
    ErrnoText{std::errc::no_space_on_device, "brak miejsca na dysku"},
    ErrnoText{std::errc::read_only_file_system, "system plików tylko do odczytu"},
    ErrnoText{std::errc::broken_pipe, "przerwany potok"},
    ErrnoText{std::errc::filename_too_long, "za długa nazwa pliku"},
    ErrnoText{std::errc::directory_not_empty, "katalog nie jest pusty"},
    ErrnoText{std::errc::too_many_symbolic_link_levels, "za dużo poziomów dowiązań symbolicznych"},
    ErrnoText{std::errc::operation_not_supported, "operacja nieobsługiwana"},
    ErrnoText{std::errc::timed_out, "upłynął czas oczekiwania"},
};

}  // namespace

// The words returned are string literals, which the caller neither frees nor outlives. A value
// outside the table, 0 included, gives nullptr, so test the result before making a std::string of
// it.
const char* ErrnoWords(int errnoValue)
{
    const auto known = std::find_if(ErrnoTexts.begin(), ErrnoTexts.end(), [&](const ErrnoText& text) {
        return static_cast<int>(text.error) == errnoValue;
    });
    return known != ErrnoTexts.end() ? known->words : nullptr;
}

std::string SystemErrorNumberText(int systemError)
{
    return "błąd systemu " + std::to_string(systemError);
}

// The standard library maps an error of the system to the errno value it stands for where it
// knows one (on Windows, ERROR_FILE_NOT_FOUND to ENOENT).
std::string SystemErrorText(const std::error_code& error)
{
    const std::error_condition condition = error.default_error_condition();
    // Only a generic condition carries an errno value. Without the category test, an unmapped
    // error that happened to be numbered 2 would get the words for a missing file.
    const char* words = condition.category() == std::generic_category() ? ErrnoWords(condition.value()) : nullptr;
    // The fallback shows the number of the original error, not of the condition, so an unmapped
    // 1234 reads "błąd systemu 1234".
    return words != nullptr ? words : SystemErrorNumberText(error.value());
}

}  // namespace SerialOs

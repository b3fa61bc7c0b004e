/*
 * Turns an exception that escapes the given function into a message on `err` and an exit code.
 */
#include "InternalError.h"

#include <exception>

#include "CliRun.h"

namespace {

constexpr const char* InternalErrorPrefix = "kasetron-cli: błąd wewnętrzny: ";
constexpr const char* NotAStandardException = "nieznany wyjątek";

}  // namespace

int CatchInternalErrors(const std::function<int()>& body, std::ostream& err)
{
    try {
        return body();
    } catch (const std::exception& error) {
        err << InternalErrorPrefix << error.what() << '\n';
    } catch (...) {
        // Reached by a thrown type not derived from std::exception, which offers no what() to
        // print.
        err << InternalErrorPrefix << NotAStandardException << '\n';
    }
    return ExitInternalError;
}

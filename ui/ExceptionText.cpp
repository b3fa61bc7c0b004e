/*
 * Rethrows the exception in hand to find its type, then words it in UTF-16.
 */
#include "ExceptionText.h"

#include <exception>

#include "Utf16.h"
#include "WindowTexts.h"

std::u16string HandledExceptionText()
{
    try {
        // With no exception being handled, this would call std::terminate.
        throw;
    } catch (const std::exception& error) {
        return Utf16(error.what());
    } catch (...) {
        return std::u16string(UnexpectedErrorText);
    }
}

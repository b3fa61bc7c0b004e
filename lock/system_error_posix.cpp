// A system error of POSIX is an errno value.

#include "SystemErrorText.h"

namespace SerialOs {

std::string SystemErrorText(int systemError)
{
    const char* words = ErrnoWords(systemError);
    return words != nullptr ? words : SystemErrorNumberText(systemError);
}

}  // namespace SerialOs

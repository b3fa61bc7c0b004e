#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

#include "Console.h"
#include "Utf8Tail.h"

namespace {

// A stream buffer that hands UTF-8 to a console as UTF-16, a line at a time (and at every
// flush: std::cerr flushes after each output, which the progress bar needs).
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}
    ~ConsoleBuffer() override { Write(pending_.size()); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        pending_ += traits_type::to_char_type(c);
        return traits_type::to_char_type(c) != '\n' || sync() == 0 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending_.append(text, static_cast<std::size_t>(count));
        if (std::memchr(text, '\n', static_cast<std::size_t>(count)) != nullptr && sync() != 0)
            return 0;
        return count;
    }

    int sync() override { return Write(pending_.size() - IncompleteUtf8Tail(pending_)) ? 0 : -1; }

private:
    bool Write(std::size_t bytes)
    {
        if (bytes == 0)
            return true;
        const int length = static_cast<int>(bytes);
        const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), length, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), length, wide.data(), units);
        pending_.erase(0, bytes);
        DWORD written = 0;
        return WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != FALSE;
    }

    HANDLE console_;
    std::string pending_;
};

// One of the standard streams, redirected to its console while it is one.
class ConsoleStream {
public:
    ConsoleStream(std::ostream& stream, DWORD handleId) : stream_(stream)
    {
        const HANDLE handle = GetStdHandle(handleId);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
            return;  // a file or a pipe takes the UTF-8 bytes as they are
        stream_.flush();
        buffer_.emplace(handle);
        previous_ = stream_.rdbuf(&*buffer_);
    }
    ~ConsoleStream()
    {
        if (!buffer_)
            return;
        stream_.flush();
        stream_.rdbuf(previous_);
    }
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

private:
    std::ostream& stream_;
    std::optional<ConsoleBuffer> buffer_;
    std::streambuf* previous_ = nullptr;
};

}  // namespace

bool ErrorStreamIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

// Windows has no signal for it: a write to a closed pipe already fails.
void KeepRunningWhenOutputCloses()
{
}

void StandardOutputAsBytes()
{
    std::cout.flush();
    _setmode(_fileno(stdout), _O_BINARY);
}

struct ConsoleText::Streams {
    ConsoleStream out{std::cout, STD_OUTPUT_HANDLE};
    ConsoleStream err{std::cerr, STD_ERROR_HANDLE};
};

ConsoleText::ConsoleText() : streams_(std::make_unique<Streams>())
{
}

ConsoleText::~ConsoleText() = default;

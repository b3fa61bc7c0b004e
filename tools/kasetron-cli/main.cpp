/*
 * Sets up the console and the exit handling, then parses the arguments and runs the request, whose
 * result becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"
#include "Console.h"
#include "InternalError.h"
#include "Json.h"
#include "ProcessExit.h"

namespace {

int RunCommandLine(int argc, char** argv)
{
    const CliParse parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.request)
        return ReportError(parsed.error, ExitUsage, parsed.json, std::cout, std::cerr);
    CliRequest request = *parsed.request;
    // The error stream decides, so redirecting standard output alone doesn't change the progress
    // display.
    request.progressBar = ErrorStreamIsTerminal();
    if (request.csv)
        StandardOutputAsBytes();
    return RunCli(request, std::cout, std::cerr);
}

}  // namespace

// SIGPIPE is ignored on purpose before the exits are hooked, so that it stays ignored.
int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the error handler has written its text.
    const ConsoleText console;
    KeepRunningWhenOutputCloses();
    RunCleanupsOnEveryExit();
    return CatchInternalErrors([&] { return RunCommandLine(argc, argv); }, std::cerr);
}

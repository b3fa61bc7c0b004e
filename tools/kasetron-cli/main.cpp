#include <iostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"
#include "Console.h"
#include "ProcessExit.h"

int main(int argc, char** argv)
{
    const ConsoleText console;
    KeepRunningWhenOutputCloses();
    RunCleanupsOnEveryExit();
    const CliParse parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.request) {
        std::cerr << "kasetron-cli: " << parsed.error << '\n';
        return ExitUsage;
    }
    CliRequest request = *parsed.request;
    request.progressBar = ErrorStreamIsTerminal();
    if (request.csv)
        StandardOutputAsBytes();
    return RunCli(request, std::cout, std::cerr);
}

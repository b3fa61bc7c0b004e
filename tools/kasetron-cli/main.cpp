#include <iostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"
#include "Console.h"
#include "Json.h"
#include "SerialOs.h"

int main(int argc, char** argv)
{
    const ConsoleText console;
    KeepRunningWhenOutputCloses();
    SerialOs::RestoreLinesOnTermination();
    const CliParse parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.request)
        return ReportError(parsed.error, ExitUsage, parsed.json, std::cout, std::cerr);
    CliRequest request = *parsed.request;
    request.progressBar = ErrorStreamIsTerminal();
    if (request.csv)
        StandardOutputAsBytes();
    return RunCli(request, std::cout, std::cerr);
}

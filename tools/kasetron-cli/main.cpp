#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"

int main(int argc, char** argv)
{
    const CliParse parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.request) {
        std::cerr << "kasetron-cli: " << parsed.error << '\n';
        return ExitUsage;
    }
    CliRequest request = *parsed.request;
    request.progressBar = isatty(fileno(stderr)) != 0;
    return RunCli(request, std::cout, std::cerr);
}

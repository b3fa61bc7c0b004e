#include "CliArgs.h"

#include <charconv>
#include <map>

#include "P40Bank.h"
#include "RecordTexts.h"

const char* const CliUsage =
    "Użycie: kasetron-cli [--ports 3,5] [--json] [--trace] [--no-upgrade] POLECENIE\n"
    "        kasetron-cli [--json] ports\n"
    "        kasetron-cli [--json] --version\n"
    "Polecenia:\n"
    "  identify      znajdź Zamek i pokaż wersję firmware\n"
    "  read          odczytaj konfigurację i karty serwisowe\n"
    "  write         zapisz konfigurację; pola niepodane zostają jak w Zamku:\n"
    "                  --door-sensor-open | --door-sensor-closed\n"
    "                  --presence-nc | --presence-no\n"
    "                  --t1 0..255  --t2 0..255  --t3 0..255  --n 1..3\n"
    "  standard      zapisz konfigurację standardową\n"
    "  enrol-cards   zezwól na wczytanie kart serwisowych\n"
    "  ports         pokaż porty COM1..COM32 i urządzenia za nimi (bez otwierania)\n"
    "  --version     wersja programu i obrazu firmware w nim (rozmiar, SHA-256)\n"
    "Kody wyjścia: 0 sukces, 2 błąd wywołania, 3 brak Zamka, 4 błąd komunikacji,\n"
    "  5 nieprawidłowy obraz firmware (aktualizacja Zamka nie mogła się odbyć),\n"
    "  6 wyniki nie zostały zapisane (pełny dysk, zamknięty potok);\n"
    "  gdy zachodzi kilka naraz, obowiązuje najniższy.\n";

namespace {

const std::map<std::string, CliOperation> Operations = {
    {"identify", CliOperation::Identify}, {"read", CliOperation::Read},
    {"write", CliOperation::Write},       {"standard", CliOperation::Standard},
    {"enrol-cards", CliOperation::EnrolCards}, {"ports", CliOperation::Ports},
};

std::optional<long> WholeNumber(const std::string& text, long lowest, long highest)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> PortMask(const std::string& list)
{
    std::uint32_t mask = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const auto port = WholeNumber(list.substr(start, comma - start), FirstPort, LastPort);
        if (!port)
            return std::nullopt;
        mask |= 1u << (*port - 1);
        if (comma == std::string::npos)
            return mask;
        start = comma + 1;
    }
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments(arguments) {}

    CliParse Run()
    {
        CliRequest request;
        for (at = 0; at < arguments.size(); ++at) {
            const std::string& argument = arguments[at];
            if (argument == "--help" || argument == "-h") {
                request.operation = CliOperation::Help;
                return {request, {}};
            }
            const bool understood = Operations.contains(argument) ? Command(argument, Operations.at(argument), request)
                                                                  : Option(argument, request);
            if (!understood)
                return {std::nullopt, error};
        }
        if (command.empty())
            return {std::nullopt, "brak polecenia (identify, read, write, standard, enrol-cards, ports); --help"};
        if (request.operation != CliOperation::Write && changesGiven)
            return {std::nullopt, "wartości konfiguracji tylko z poleceniem write"};
        if (!lockOption.empty() && !TalksToTheLock(request.operation))
            return {std::nullopt, command + " nie przyjmuje opcji " + lockOption};
        return {request, {}};
    }

private:
    // ports and --version open no port: the options about the search, the line and the
    // upgrade mean nothing to them.
    static bool TalksToTheLock(CliOperation operation)
    {
        return operation != CliOperation::Ports && operation != CliOperation::Version;
    }

    // One command per run: a second one is named, not taken for an unknown option.
    bool Command(const std::string& argument, CliOperation operation, CliRequest& request)
    {
        if (!command.empty())
            return Fail("drugie polecenie " + argument + " po " + command + "; podaj jedno");
        command = argument;
        request.operation = operation;
        return true;
    }

    bool Option(const std::string& option, CliRequest& request)
    {
        if (option == "--json")
            request.json = true;
        else if (option == "--version")
            return Command(option, CliOperation::Version, request);
        else if (option == "--trace")
            LockOption(option, request.trace);
        else if (option == "--no-upgrade")
            LockOption(option, request.noUpgrade);
        else if (option == "--ports")
            return PortsValue(request);
        else if (option == "--door-sensor-open" || option == "--door-sensor-closed")
            Change(request.changes.doorSensorOpen, option == "--door-sensor-open");
        else if (option == "--presence-nc" || option == "--presence-no")
            Change(request.changes.presenceNc, option == "--presence-nc");
        else if (option == "--t1")
            return NumberValue(option, request.changes.t1, 0, MaxTimeValue);
        else if (option == "--t2")
            return NumberValue(option, request.changes.t2, 0, MaxTimeValue);
        else if (option == "--t3")
            return NumberValue(option, request.changes.t3, 0, MaxTimeValue);
        else if (option == "--n")
            return NumberValue(option, request.changes.n, MinMachines, MaxMachines);
        else
            return Fail("nieznana opcja " + option + "; --help");
        return true;
    }

    void LockOption(const std::string& option, bool& flag)
    {
        flag = true;
        lockOption = option;
    }

    template <typename T>
    void Change(std::optional<T>& field, T value)
    {
        field = value;
        changesGiven = true;
    }

    const std::string* NextValue()
    {
        return at + 1 < arguments.size() ? &arguments[++at] : nullptr;
    }

    bool PortsValue(CliRequest& request)
    {
        const std::string* value = NextValue();
        const auto mask = value ? PortMask(*value) : std::nullopt;
        if (!mask)
            return Fail("--ports wymaga listy numerów 1..32, np. --ports 3,5");
        request.portMask = *mask;
        lockOption = "--ports";
        return true;
    }

    bool NumberValue(const std::string& option, std::optional<long>& field, long lowest, long highest)
    {
        const std::string* value = NextValue();
        const auto number = value ? WholeNumber(*value, lowest, highest) : std::nullopt;
        if (!number)
            return Fail(option + " wymaga liczby " + std::to_string(lowest) + ".." + std::to_string(highest));
        Change(field, *number);
        return true;
    }

    bool Fail(std::string message)
    {
        error = std::move(message);
        return false;
    }

    const std::vector<std::string>& arguments;
    std::size_t at = 0;
    std::string command;     // as given: "read", "--version"
    std::string lockOption;  // the last option given that only an operation on the lock takes
    bool changesGiven = false;
    std::string error;
};

}  // namespace

CliParse ParseCommandLine(const std::vector<std::string>& arguments)
{
    return Parser(arguments).Run();
}

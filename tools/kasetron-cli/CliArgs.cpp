/*
 * Turns the arguments of kasetron-cli into a CliRequest, or into a refusal with a Polish message
 * and a note of whether JSON was asked for. Parser walks the arguments once from left to right,
 * filling the request and remembering which options need a particular command. Options may stand
 * before their command, so whether the two fit is judged only after the walk, in Run. The first
 * failure ends the parse: the step that finds it stores its message through Fail and returns false
 * up to Run. The small functions ahead of Parser turn single words into commands, numbers, device
 * words and port masks.
 */
#include "CliArgs.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "HexText.h"
#include "P40Bank.h"
#include "PortReport.h"
#include "RecordTexts.h"
#include "Texts.h"

// Written by hand, so it has to be kept in step with Operations, the option chain in OptionNamed
// and the takers lists. The ranges 0..255 and 1..3 stand here as text, while the parser checks
// against MaxTimeValue, MinMachines and MaxMachines.
const char* const CliUsage =
    "Użycie: kasetron-cli [--ports 3,5] [--json] [--trace] [--no-upgrade] POLECENIE\n"
    "        kasetron-cli journal [--device SŁOWO] [--since RRRR-MM-DD] [--json | --csv]\n"
    "        kasetron-cli journal --where [--json]\n"
    "        kasetron-cli [--json] ports\n"
    "        kasetron-cli [--ports 3,5] [--json] [--trace] doctor\n"
    "        kasetron-cli [--json] --version\n"
    "Polecenia:\n"
    "  identify      znajdź Zamek i pokaż wersję firmware\n"
    "  read          odczytaj konfigurację i karty serwisowe; --json podaje numery kart\n"
    "                tylko z --cards (karty otwierają pomieszczenie)\n"
    "  write         zapisz konfigurację; pola niepodane zostają jak w Zamku (podaj co najmniej\n"
    "                jedno pole albo --from):\n"
    "                  --from PLIK (JSON z read --json albo profil z tymi kluczami);\n"
    "                  plik z Zamka o innym słowie urządzenia tylko z --other-lock\n"
    "                  --door-sensor-open | --door-sensor-closed\n"
    "                  --presence-nc | --presence-no\n"
    "                  --t1 0..255  --t2 0..255  --t3 0..255  --n 1..3\n"
    "                  (opcje z wiersza poleceń mają pierwszeństwo przed plikiem)\n"
    "  standard      zapisz konfigurację standardową\n"
    "  restore ID    zapisz z powrotem konfigurację, którą zapis ID z dziennika odczytał\n"
    "                przed zapisem; --other-lock: także do Zamka o innym słowie urządzenia\n"
    "  compare PLIK  odczytaj konfigurację i pokaż pola różne od pliku\n"
    "  enrol-cards   zezwól na wczytanie kart serwisowych\n"
    "  journal       dziennik serwisowy: tabela, --json (JSON Lines, wiersz na zapis),\n"
    "                --csv (dla Excela); --device 0041, --since 2024-05-01 wybierają zapisy;\n"
    "                --where: ścieżka pliku dziennika (z --json: {\"journal\": ścieżka})\n"
    "  ports         pokaż porty COM1..COM32 i urządzenia za nimi (bez otwierania)\n"
    "  doctor        dlaczego Zamek nie odpowiada: werdykt dla każdego portu, program, który\n"
    "                go trzyma, inne prędkości, adaptery USB bez portu, porty poza COM32;\n"
    "                werdykt każdego portu od razu na standardowym wyjściu błędów; wysyła\n"
    "                tylko zapytanie o identyfikację; kod 0, gdy Zamek odpowiada, 3 gdy nie\n"
    "  --version     wersja programu i obrazu firmware w nim (rozmiar, SHA-256)\n"
    "  help          ta pomoc (także --help)\n"
    "Opcje z wartością także jako --t1=50; --ports przyjmuje numery i nazwy: 3,5 albo COM3,COM5.\n"
    "write, standard i restore odczytują konfigurację po zapisie i porównują ją z wysłaną;\n"
    "  --no-verify pomija to sprawdzenie.\n"
    "Dziennik: KASETRON_JOURNAL=PLIK zapisuje go gdzie indziej, KASETRON_JOURNAL= (albo /dev/null,\n"
    "  w Windows NUL) wyłącza.\n"
    "Błędy: wiersz na standardowym wyjściu błędów; z --json także na standardowym wyjściu\n"
    "  jako {\"error\": \"opis\", \"exit\": kod}.\n"
    "Kody wyjścia: 0 sukces, 1 compare: konfiguracja różni się od pliku,\n"
    "  2 błąd wywołania (także zły plik, brak zapisu w dzienniku, inny Zamek przy restore\n"
    "    albo write --from bez --other-lock),\n"
    "  3 brak Zamka, 4 błąd komunikacji (także konfiguracja odczytana po zapisie inna niż wysłana),\n"
    "  5 nieprawidłowy obraz firmware (aktualizacja firmware Zamka nie mogła się odbyć),\n"
    "  6 wyniki nie zostały zapisane (pełny dysk, zamknięty potok; operacja na Zamku wykonana);\n"
    "  gdy zachodzi kilka błędów naraz, obowiązuje najniższy, a każdy z nich przed 1.\n";

namespace {

// In the order the usage lists them.
const std::vector<std::pair<std::string, CliOperation>> Operations = {
    {"identify", CliOperation::Identify},   {"read", CliOperation::Read},
    {"write", CliOperation::Write},         {"standard", CliOperation::Standard},
    {"restore", CliOperation::Restore},     {"compare", CliOperation::Compare},
    {"enrol-cards", CliOperation::EnrolCards}, {"journal", CliOperation::JournalList},
    {"ports", CliOperation::Ports},         {"doctor", CliOperation::Doctor},
    {"help", CliOperation::Help},
};

// Options that only some commands take, with the commands.
using Takers = std::vector<CliOperation>;
// Run looks the command up in these lists after the walk. A new command that should accept one of
// these options has to be added to its list, or the option is refused with it.
const Takers Writing = {CliOperation::Write, CliOperation::Standard, CliOperation::Restore};
const Takers OnlyJournal = {CliOperation::JournalList};
const Takers OnlyWrite = {CliOperation::Write};
const Takers OnlyRead = {CliOperation::Read};
// doctor sends nothing but the identify request: there is no upgrade to leave out.
const Takers Upgrading = {CliOperation::Identify, CliOperation::Read,    CliOperation::Write,
                          CliOperation::Standard, CliOperation::Restore, CliOperation::Compare,
                          CliOperation::EnrolCards};
// What chooses or shapes the journal's records, of no use where only its path is printed.
const std::vector<std::string> ListingOptions = {"--csv", "--device", "--since"};
// write only with --from: the other-lock check is the profile's (its device word).
const Takers ToAnotherLock = {CliOperation::Restore, CliOperation::Write};

// Four hexadecimal digits are at most FFFF, so the cast to 16 bits in DeviceWord loses nothing.
constexpr std::size_t MaxWordDigits = 4;
// A word this close to a command (letters added, dropped or changed; two letters swapped are
// two changes) is taken for a typing slip and the command is suggested.
constexpr std::size_t MaxSuggestedDistance = 2;
constexpr const char* BothFormatsText = "--json albo --csv, nie oba";
// Each name serves both for recognising the option and for the message in Choice that names the
// pair, so the two can't drift apart.
constexpr const char* DoorSensorOpen = "--door-sensor-open";
constexpr const char* DoorSensorClosed = "--door-sensor-closed";
constexpr const char* PresenceNc = "--presence-nc";
constexpr const char* PresenceNo = "--presence-no";

// The fewest letters inserted, deleted or replaced that make one word the other.
std::size_t EditDistance(std::string_view from, std::string_view to)
{
    // distance[i][j] is the cost of turning the first i bytes of `from` into the first j bytes of
    // `to`. The extra row and column stand for the empty beginning, which also makes empty words
    // work: the result is then the other word's length.
    std::vector<std::vector<std::size_t>> distance(from.size() + 1, std::vector<std::size_t>(to.size() + 1));
    for (std::size_t i = 0; i <= from.size(); ++i)
        distance[i][0] = i;
    for (std::size_t j = 0; j <= to.size(); ++j)
        distance[0][j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        for (std::size_t j = 1; j <= to.size(); ++j) {
            // Equal bytes cost nothing on the diagonal. "raed" against "read" pays for a→e and
            // e→a, so it comes to 2, just within MaxSuggestedDistance.
            const std::size_t replace = distance[i - 1][j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            distance[i][j] = std::min({distance[i - 1][j] + 1, distance[i][j - 1] + 1, replace});
        }
    }
    return distance[from.size()][to.size()];
}

std::optional<CliOperation> OperationNamed(const std::string& word)
{
    // Compares whole words and their case: "Read" is no command here, but lies one change from
    // "read" and so gets it suggested.
    const auto named = std::ranges::find(Operations, word, &std::pair<std::string, CliOperation>::first);
    return named != Operations.end() ? std::optional(named->second) : std::nullopt;
}

// "brak polecenia (identify, read, …); --help": every command but help, which follows.
std::string MissingCommandText()
{
    std::string names;
    for (const auto& [command, operation] : Operations) {
        if (operation != CliOperation::Help)
            names += (names.empty() ? "" : ", ") + command;
    }
    return "brak polecenia (" + names + "); --help";
}

// "nieznane polecenie: indentify (może identify?)": the nearest command, if one is near.
std::string UnknownCommandText(const std::string& word)
{
    std::string nearest;
    // Starting one above the limit lets the strict comparison below accept distances 0 to 2 and
    // leaves `nearest` empty otherwise. On a tie the earlier command stays: "hea" is two changes
    // from both read and help, and read is suggested.
    std::size_t nearestDistance = MaxSuggestedDistance + 1;
    for (const auto& [command, operation] : Operations) {
        const std::size_t distance = EditDistance(word, command);
        if (distance < nearestDistance) {
            nearest = command;
            nearestDistance = distance;
        }
    }
    const std::string text = "nieznane polecenie: " + word;
    return nearest.empty() ? text + "; --help" : text + " (może " + nearest + "?)";
}

// "0041", "0x0041": the device word as the tools show it.
std::optional<std::uint16_t> DeviceWord(std::string text)
{
    // from_chars knows no 0x prefix even in base 16, so it has to go first. It is also cut before
    // the length check, so "0x0041" counts as four digits; a bare "0x" becomes empty and is
    // refused.
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.erase(0, 2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops quietly at the first character it can't use, so the end is compared too:
    // "41g" is refused, not read as 41. "41" gives 0x0041, while "00041" is too long although its
    // value would fit.
    if (text.empty() || text.size() > MaxWordDigits || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<long> WholeNumber(const std::string& text, long lowest, long highest)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "50x" fails on the end pointer, and "+50" or " 50" on the
    // error, as from_chars skips neither a plus sign nor blanks. A number too big for long comes
    // back as an error too, so it can't wrap into the range. Leading zeros pass: "007" is 7.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A port of --ports as a number or a name, in any case: "3", "COM3", "com3".
std::optional<int> ListedPort(std::string item)
{
    // toupper is undefined for negative values other than EOF, and a byte of a non-ASCII letter
    // may be negative as a plain char; hence the unsigned char parameter.
    std::ranges::transform(item, item.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Zero from PortNamed counts as "not a name", and the item is then tried as a plain number.
    if (const int named = PortNamed(item))
        return named;
    const auto number = WholeNumber(item, FirstPort, LastPort);
    return number ? std::optional(static_cast<int>(*number)) : std::nullopt;
}

// Bit 0 stands for FirstPort. With ports counted from 1, "3,5" sets bits 2 and 4, which is 0x14. A
// port listed twice sets the same bit again, and one bad item refuses the whole list, so no search
// runs on half of it.
std::optional<std::uint32_t> PortMask(const std::string& list)
{
    std::uint32_t mask = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // For the last item `comma` is npos, and the huge length left after the subtraction is cut
        // by substr to the end of the list. After a trailing comma `start` equals the list's
        // length, where substr still yields an empty item instead of throwing.
        const auto port = ListedPort(list.substr(start, comma - start));
        if (!port)
            return std::nullopt;
        // The shift must stay below 32, so the mask's type has to grow if the range from FirstPort
        // to LastPort ever does.
        mask |= 1u << (*port - FirstPort);
        if (comma == std::string::npos)
            return mask;
        start = comma + 1;
    }
}

// Good for one Run only: `at` is set back at its start, but the command, the collected options and
// the error are not. The methods returning bool share one convention: false means that Fail has
// already stored the message.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments(arguments) {}

    CliParse Run()
    {
        CliRequest request;
        // `at` is a member because NextValue moves it on when an option takes the following
        // argument as its value; the loop's own step then passes over that value.
        for (at = 0; at < arguments.size(); ++at) {
            const std::string& argument = arguments[at];
            // Help ends the parse at once, skipping the checks after the loop: "read --t1 5
            // --help" shows the help although read takes no --t1. A failure further left still
            // comes first, and in "--t1 --help" the second word is taken as the value of --t1. The
            // plain word help is an ordinary command and goes through the checks.
            if (argument == "--help" || argument == "-h") {
                request.operation = CliOperation::Help;
                return {request, {}};
            }
            if (!Argument(argument, request))
                return Refused();
        }
        // From here on the command is known, wherever it stood. `command` is tested rather than
        // request.operation, because the text is empty exactly when no command was given.
        if (command.empty())
            return Refused(MissingCommandText());
        if (request.operation != CliOperation::Write && changesGiven)
            return Refused("wartości konfiguracji tylko z poleceniem write");
        // The options about the search, the line and the upgrade mean nothing to a command
        // that opens no port.
        if (!lockOption.empty() && !TalksToTheLock(request.operation))
            return Refused(command + " nie przyjmuje opcji " + lockOption);
        // Options are checked in the order given, so the message names the first one that doesn't
        // fit: "read --csv --where" complains of --csv.
        for (const auto& [option, takers] : limitedOptions) {
            if (std::ranges::find(takers, request.operation) == takers.end())
                return Refused(command + " nie przyjmuje opcji " + option);
            if (request.journalWhere && std::ranges::find(ListingOptions, option) != ListingOptions.end())
                return Refused("journal --where nie przyjmuje opcji " + option);
        }
        // OperandComplete relies on the loop above. --from stores into the same settingsFile as
        // the operand of compare, and "compare --from x" has already been refused there, so a file
        // found here for compare is its operand.
        if (!OperandComplete(request) || !CombinationUsable(request))
            return Refused();
        return {request, {}, request.json};
    }

private:
    CliParse Refused(std::string message = {})
    {
        if (!message.empty())
            error = std::move(message);
        // Searches the raw arguments instead of request.json, because the parse may have stopped
        // before reaching the option: "indentify --json" still gets its error as JSON.
        return {std::nullopt, error, std::ranges::find(arguments, "--json") != arguments.end()};
    }

    // Options that need another one beside them.
    bool CombinationUsable(const CliRequest& request)
    {
        // The takers lists have already limited --other-lock to restore and write, and --cards to
        // read; only what depends on a second option is left to decide here.
        if (request.otherLock && request.operation == CliOperation::Write && request.settingsFile.empty())
            return Fail("write nie przyjmuje opcji --other-lock bez --from: słowo urządzenia podaje tylko plik");
        if (request.cards && !request.json)
            return Fail("--cards tylko z read --json; read bez --json pokazuje karty zawsze");
        // A write of what the lock holds would change nothing, yet journal a write.
        if (request.operation == CliOperation::Write && !changesGiven && request.settingsFile.empty())
            return Fail("write wymaga pola do zmiany (np. --t1 50) albo --from PLIK");
        return true;
    }

    // The order of the tests decides what a word means. Command names come first, so "compare
    // read" is refused as a second command, while "compare ./read" takes the file. An operand is
    // tried before the word is reported as unknown, and what starts with a dash is left to Option.
    bool Argument(const std::string& argument, CliRequest& request)
    {
        if (const std::optional<CliOperation> operation = OperationNamed(argument))
            return Command(argument, *operation, request);
        if (TakesOperand(request, argument))
            return Operand(argument, request);
        if (!argument.starts_with("-"))
            return Word(argument, request);
        return Option(argument, request);
    }

    // A word that is no command and no operand: a second operand, or a command mistyped.
    bool Word(const std::string& argument, CliRequest& request)
    {
        // Compare and restore get here only when their operand is already filled, so the word is
        // one too many. For other commands it is treated as a mistyped command.
        switch (request.operation) {
        case CliOperation::Compare:
            return Fail("compare przyjmuje jeden plik: " + argument);
        case CliOperation::Restore:
            return Fail("restore przyjmuje jeden identyfikator zapisu: " + argument);
        default:
            return Fail(UnknownCommandText(argument));
        }
    }

    // restore ID, compare FILE: the first word after the command that is not an option.
    static std::string* OperandOf(CliRequest& request)
    {
        switch (request.operation) {
        case CliOperation::Restore: return &request.recordId;
        case CliOperation::Compare: return &request.settingsFile;
        default: return nullptr;
        }
    }

    static bool TakesOperand(CliRequest& request, const std::string& argument)
    {
        // An operand still empty means none has been taken yet; once filled, the next plain word
        // falls through to Word.
        const std::string* operand = OperandOf(request);
        return operand && operand->empty() && !argument.starts_with("-");
    }

    // Call only after TakesOperand has said yes: for commands without an operand OperandOf returns
    // null, which is dereferenced here.
    bool Operand(const std::string& argument, CliRequest& request)
    {
        *OperandOf(request) = argument;
        return true;
    }

    bool OperandComplete(CliRequest& request)
    {
        const std::string* operand = OperandOf(request);
        if (!operand || !operand->empty())
            return true;
        return Fail(request.operation == CliOperation::Restore
                        ? "restore wymaga identyfikatora zapisu z dziennika (kasetron-cli journal)"
                        : "compare wymaga pliku z konfiguracją (JSON z read --json albo profil)");
    }

    // One command per run: a second one is named, not taken for an unknown option.
    bool Command(const std::string& argument, CliOperation operation, CliRequest& request)
    {
        // --version arrives here as a command too, so "read --version" is refused as two commands.
        if (!command.empty())
            return Fail("drugie polecenie " + argument + " po " + command + "; podaj jedno");
        command = argument;
        request.operation = operation;
        return true;
    }

    // "--t1 50" or "--t1=50": a value after '=' is the option's, and only an option that
    // takes a value may have one.
    bool Option(const std::string& argument, CliRequest& request)
    {
        // Splits at the first '=' only: "--from=a=b.json" gives --from the value "a=b.json".
        // Without '=' the whole argument is the option.
        const std::size_t equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        if (equals != std::string::npos)
            attachedValue = argument.substr(equals + 1);
        if (!OptionNamed(option, request))
            return false;
        // NextValue empties attachedValue, so a value still there belongs to an option that never
        // asked for one, as in "--trace=1". Testing this after OptionNamed lets an unknown option
        // be reported as unknown first.
        if (attachedValue)
            return Fail(option + " nie przyjmuje wartości");
        return true;
    }

    // Branches that can fail return their own result; those that merely set a flag fall through to
    // the final return. A new option that takes a value has to return what its reader returns, or
    // its failure is lost.
    bool OptionNamed(const std::string& option, CliRequest& request)
    {
        if (option == "--json")
            return Json(request);
        else if (option == "--version")
            return Command(option, CliOperation::Version, request);
        else if (option == "--trace")
            LockOption(option, request.trace);
        else if (option == "--no-upgrade") {
            // Recorded in both ways because doctor does talk to the lock: the check of lockOption
            // lets it pass, and only the Upgrading list refuses the option there.
            LockOption(option, request.noUpgrade);
            Limited(option, request.noUpgrade, Upgrading);
        }
        else if (option == "--ports")
            return PortsValue(request);
        else if (option == DoorSensorOpen || option == DoorSensorClosed)
            return Choice(option, request.changes.doorSensorOpen, DoorSensorOpen, DoorSensorClosed);
        else if (option == PresenceNc || option == PresenceNo)
            return Choice(option, request.changes.presenceNc, PresenceNc, PresenceNo);
        else if (option == "--t1")
            return NumberValue(option, request.changes.t1, 0, MaxTimeValue);
        else if (option == "--t2")
            return NumberValue(option, request.changes.t2, 0, MaxTimeValue);
        else if (option == "--t3")
            return NumberValue(option, request.changes.t3, 0, MaxTimeValue);
        else if (option == "--n")
            return NumberValue(option, request.changes.n, MinMachines, MaxMachines);
        else if (option == "--from")
            return TextValue(option, request.settingsFile, OnlyWrite, "--from wymaga pliku z konfiguracją");
        else if (option == "--no-verify")
            Limited(option, request.noVerify, Writing);
        else if (option == "--other-lock")
            Limited(option, request.otherLock, ToAnotherLock);
        else if (option == "--cards")
            Limited(option, request.cards, OnlyRead);
        else if (option == "--where")
            Limited(option, request.journalWhere, OnlyJournal);
        else if (option == "--csv")
            return Csv(option, request);
        else if (option == "--device")
            return DeviceValue(option, request);
        else if (option == "--since")
            return SinceValue(option, request);
        else
            return Fail("nieznana opcja " + option + "; --help");
        return true;
    }

    void Limited(const std::string& option, bool& flag, const Takers& takers)
    {
        // The flag is set before it is known whether the command takes it; Run refuses the whole
        // request later if not.
        flag = true;
        limitedOptions.emplace_back(option, takers);
    }

    // The journal comes as JSON or as CSV, not both.
    bool Json(CliRequest& request)
    {
        // Json and Csv each look for the other, so the second of the two is refused in either
        // order. --json has no takers list, as it isn't tied to particular commands.
        if (request.csv)
            return Fail(BothFormatsText);
        request.json = true;
        return true;
    }

    bool Csv(const std::string& option, CliRequest& request)
    {
        if (request.json)
            return Fail(BothFormatsText);
        Limited(option, request.csv, OnlyJournal);
        return true;
    }

    bool TextValue(const std::string& option, std::string& field, const Takers& takers, const char* wanted)
    {
        const std::string* value = NextValue();
        // "--from=" gives an empty value and is refused here; it doesn't reach for the next
        // argument.
        if (!value || value->empty())
            return Fail(wanted);
        field = *value;
        limitedOptions.emplace_back(option, takers);
        return true;
    }

    bool DeviceValue(const std::string& option, CliRequest& request)
    {
        const std::string* value = NextValue();
        const auto word = value ? DeviceWord(*value) : std::nullopt;
        if (!word)
            return Fail("--device wymaga słowa urządzenia, 1..4 cyfr szesnastkowych, np. --device 0041");
        request.journalFilter.deviceWord = *word;
        limitedOptions.emplace_back(option, OnlyJournal);
        return true;
    }

    bool SinceValue(const std::string& option, CliRequest& request)
    {
        const std::string* value = NextValue();
        if (!value || !Journal::IsDate(*value))
            return Fail("--since wymaga daty RRRR-MM-DD, np. --since 2024-05-01");
        request.journalFilter.since = *value;
        limitedOptions.emplace_back(option, OnlyJournal);
        return true;
    }

    void LockOption(const std::string& option, bool& flag)
    {
        flag = true;
        // Only the latest is kept, as one name is enough for the refusal: "--trace --ports 3
        // journal" names --ports.
        lockOption = option;
    }

    template <typename T>
    void Change(std::optional<T>& field, T value)
    {
        field = value;
        // Run uses this both ways: to refuse setting values beside another command, and to refuse
        // a write that has neither values nor --from. A new setting option must therefore store
        // its value through Change.
        changesGiven = true;
    }

    // One of a pair of options that set one flag either way (--door-sensor-open,
    // --door-sensor-closed): both on one command line leave the flag undecided.
    bool Choice(const std::string& option, std::optional<bool>& field, const char* yes, const char* no)
    {
        // The optional tells "not given" from "no", so repeating the same option is accepted. With
        // --door-sensor-open followed by --door-sensor-closed the field holds true and `value` is
        // false, which is refused with both names in the order given.
        const bool value = option == yes;
        if (field && *field != value)
            return Fail(std::string(value ? no : yes) + " i " + option + " wykluczają się; podaj jedno");
        Change(field, value);
        return true;
    }

    // The value after '=' in the same argument, else the next argument.
    const std::string* NextValue()
    {
        if (attachedValue) {
            takenValue = std::move(*attachedValue);
            // Moving the string out leaves the optional engaged, so without the reset Option would
            // take the value for one that nobody wanted.
            attachedValue.reset();
            return &takenValue;
        }
        // The next argument is taken whatever it looks like: "--t1 -5" fails on the range, not as
        // an unknown option. At the end of the arguments the result is null, which the callers
        // treat as a missing value.
        return at + 1 < arguments.size() ? &arguments[++at] : nullptr;
    }

    bool PortsValue(CliRequest& request)
    {
        const std::string* value = NextValue();
        const auto mask = value ? PortMask(*value) : std::nullopt;
        if (!mask)
            return Fail("--ports wymaga listy portów 1..32, np. --ports 3,5 albo --ports COM3,COM5");
        // A second --ports replaces the first list; the masks are not joined.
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

    // Held by reference, so the vector must outlive the Parser, and the pointers from NextValue
    // point into it or to takenValue.
    const std::vector<std::string>& arguments;
    std::size_t at = 0;
    std::optional<std::string> attachedValue;  // "50" of "--t1=50", until the option takes it
    // Keeps an attached value alive after attachedValue is emptied; the next attached value
    // overwrites it, so callers copy or convert it at once.
    std::string takenValue;
    std::string command;     // as given: "read", "--version"
    std::string lockOption;  // the last option given that only an operation on the lock takes
    bool changesGiven = false;
    std::vector<std::pair<std::string, Takers>> limitedOptions;
    std::string error;
};

}  // namespace

CliParse ParseCommandLine(const std::vector<std::string>& arguments)
{
    return Parser(arguments).Run();
}

bool TalksToTheLock(CliOperation operation)
{
    // Lists the exceptions, so a new operation counts as talking to the lock until it is added
    // here. Run then accepts --ports and --trace with it, and OutputLostText says that the
    // operation on the lock was done.
    return operation != CliOperation::Ports && operation != CliOperation::Version &&
           operation != CliOperation::JournalList && operation != CliOperation::Help;
}

std::string OutputLostText(CliOperation operation)
{
    const std::string text = "wyniki nie zostały zapisane na standardowe wyjście (pełny dysk, zamknięty potok)";
    // Adds that the lock operation went through, so that losing the output isn't mistaken for a
    // failed write.
    return TalksToTheLock(operation) ? text + "; operacja na Zamku została wykonana" : text;
}

/*
 * Connects the command line to the service journal: it reports failed appends, prints the listing
 * and picks the record a restore writes back. Listing and restore both resolve the journal's path
 * first and stop with one line of text if there is none. A listing then streams each record
 * through a printer that opens its output form lazily, and puts the tally of left-out records on
 * the error stream. A restore lookup hands back either a record that holds its earlier settings or
 * the reason there is none, so callers test the record before using it.
 */
#include "CliJournal.h"

#include "CliRun.h"
#include "Journal.h"
#include "Json.h"
#include "JournalTable.h"
#include "PathText.h"
#include "RecordJson.h"

namespace {

constexpr const char* JournalOffText =
    "dziennik serwisowy jest wyłączony (KASETRON_JOURNAL puste albo urządzenie puste, /dev/null lub NUL)";
constexpr const char* NoHomeText =
    "dziennik serwisowy nie ma miejsca: system nie podaje katalogu użytkownika; ustaw KASETRON_JOURNAL";

struct JournalPlace {
    std::filesystem::path file;
    std::string error;  // one line when the journal is off or has no place
};

// Tells two failures apart: no path at all means the journal is off, while an empty path means no
// place was found for it. Callers test `error` first, since `file` is empty whenever it is set.
JournalPlace PlaceOfJournal()
{
    const auto path = Journal::JournalPath();
    if (!path)
        return {{}, JournalOffText};
    if (path->empty())
        return {{}, NoHomeText};
    return {*path, {}};
}

// Writes the records in the form asked for as they come. Nothing, not even a heading, before
// the first record or the end: a journal that cannot be read prints no empty table.
class RecordPrinter {
public:
    RecordPrinter(const CliRequest& request, std::ostream& out) : request(request), out(out) {}

    bool Started() const { return started; }

    // With neither writer engaged the record goes out as a raw line, which is the JSON Lines form.
    void Add(const Journal::Record& record)
    {
        Start();
        if (csv)
            csv->Add(record);
        else if (table)
            table->Add(record);
        else
            out << Journal::RecordLine(record) << '\n';
    }

    void Finish()
    {
        // With no records Add never ran, so the writer is created here; an empty but readable
        // journal still gets its table or CSV form.
        Start();
        if (table)
            table->Finish();
    }

private:
    void Start()
    {
        if (started)
            return;
        started = true;
        // CSV is tested first, so it wins if both flags are set; with --json alone both writers
        // stay empty.
        if (request.csv)
            csv.emplace(out);
        else if (!request.json)
            table.emplace(out);
    }

    const CliRequest& request;
    std::ostream& out;
    bool started = false;
    std::optional<Journal::JournalCsvWriter> csv;
    std::optional<Journal::JournalTableWriter> table;
};

// "w nowszym formacie (2.0), którego", or the span of several newer formats.
std::string NewerFormatsText(const Journal::NewerRecords& newer)
{
    if (newer.oldest == newer.newest)
        return "w nowszym formacie (" + newer.oldest + "), którego";
    return "w nowszych formatach (" + newer.oldest + "–" + newer.newest + "), których";
}

// What the listing left out or could not put in its place, a line each on stderr.
void ReportTally(const Journal::JournalTally& tally, std::ostream& err)
{
    if (tally.skipped != 0)
        err << "kasetron-cli: pominięto wiersze dziennika bez całego zapisu: " << tally.skipped << '\n';
    if (tally.newer.count != 0)
        err << "kasetron-cli: pominięto zapisy " << NewerFormatsText(tally.newer) << " ten program nie zna: "
            << tally.newer.count << '\n';
    if (tally.late != 0)
        err << "kasetron-cli: zapisy poza kolejnością czasu (dopisane do dziennika po ponad " << Journal::ReorderWindow
            << " zapisach rozpoczętych później): " << tally.late << '\n';
}

// Why `restore ID` has no record to take, when the journal holds no whole line of the id.
std::string NoRecordText(const std::string& id, const Journal::FoundRecord& found)
{
    // This test must precede the one on `line`: a record in a newer format has a line number too
    // and would otherwise be reported as damaged.
    if (!found.newerFormat.empty())
        return "zapis " + id + " ma format " + found.newerFormat + ", nowszy niż ten program zna (wiersz " +
               std::to_string(found.line) + " dziennika); przywróć go nowszym programem";
    if (found.line != 0)
        return "wiersz " + std::to_string(found.line) + " dziennika: zapis " + id + " jest uszkodzony (" +
               found.problem + "): nie ma czego przywrócić";
    return "nie ma zapisu " + id + " w dzienniku serwisowym (kasetron-cli journal)";
}

}  // namespace

void Journalled(const Journal::Record& record, std::ostream& err)
{
    const std::string error = Journal::Append(record);
    if (!error.empty())
        err << "kasetron-cli: nie zapisano dziennika serwisowego: " << error << '\n';
}

int ShowJournal(const CliRequest& request, std::ostream& out, std::ostream& err)
{
    const JournalPlace place = PlaceOfJournal();
    if (!place.error.empty())
        return ReportError(place.error, ExitUsage, request.json, out, err);
    if (request.journalWhere) {
        const std::string path = Journal::PathText(place.file);
        out << (request.json ? JsonObject().Text("journal", path).Str() : path) << '\n';
        return ExitOk;
    }
    RecordPrinter printer(request, out);
    const Journal::JournalTally tally = Journal::ListJournal(
        place.file, request.journalFilter, [&printer](const Journal::Record& record) { printer.Add(record); });
    // After an error, finish only if records were already printed, so that a table cut short is
    // still closed but an unreadable journal prints nothing here.
    if (tally.error.empty() || printer.Started())
        printer.Finish();
    ReportTally(tally, err);
    if (!tally.error.empty())
        return ReportError(tally.error, ExitUsage, request.json, out, err);
    return ExitOk;
}

RecordToRestore FindRecordToRestore(const std::string& id)
{
    const JournalPlace place = PlaceOfJournal();
    if (!place.error.empty())
        return {std::nullopt, place.error};
    Journal::FoundRecord found = Journal::FindInJournal(place.file, id);
    if (!found.error.empty())
        return {std::nullopt, found.error};
    if (!found.record)
        return {std::nullopt, NoRecordText(id, found)};
    // The restore later dereferences `settingsRead` without a check, so a record lacking it has to
    // be turned away here.
    if (!found.record->settingsRead)
        return {std::nullopt,
                "zapis " + id + " nie ma konfiguracji odczytanej z Zamka przed zapisem: nie ma czego przywrócić"};
    return {std::move(found.record), {}};
}

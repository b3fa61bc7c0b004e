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

JournalPlace PlaceOfJournal()
{
    const auto path = Journal::JournalPath();
    if (!path)
        return {{}, JournalOffText};
    if (path->empty())
        return {{}, NoHomeText};
    return {*path, {}};
}

struct JournalContents {
    Journal::JournalRead read;
    std::string error;
};

JournalContents ReadJournalFile()
{
    const JournalPlace place = PlaceOfJournal();
    if (!place.error.empty())
        return {{}, place.error};
    Journal::JournalRead read = Journal::ReadJournal(place.file);
    std::string error = read.error;
    return {std::move(read), std::move(error)};
}

void PrintRecords(const CliRequest& request, const std::vector<Journal::Record>& records, std::ostream& out)
{
    if (request.csv) {
        out << Journal::JournalCsv(records);
    } else if (request.json) {
        for (const Journal::Record& record : records)
            out << Journal::RecordLine(record) << '\n';
    } else {
        out << Journal::JournalTable(records);
    }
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
    if (request.journalWhere) {
        const JournalPlace place = PlaceOfJournal();
        if (!place.error.empty()) {
            err << "kasetron-cli: " << place.error << '\n';
            return ExitUsage;
        }
        const std::string path = Journal::PathText(place.file);
        out << (request.json ? JsonObject().Text("journal", path).Str() : path) << '\n';
        return ExitOk;
    }
    const JournalContents contents = ReadJournalFile();
    if (!contents.error.empty()) {
        err << "kasetron-cli: " << contents.error << '\n';
        return ExitUsage;
    }
    if (contents.read.skipped != 0)
        err << "kasetron-cli: pominięto wiersze dziennika bez całego zapisu: " << contents.read.skipped << '\n';
    PrintRecords(request, Journal::Filtered(contents.read.records, request.journalFilter), out);
    return ExitOk;
}

RecordToRestore FindRecordToRestore(const std::string& id)
{
    const JournalContents contents = ReadJournalFile();
    if (!contents.error.empty())
        return {std::nullopt, contents.error};
    const Journal::Record* record = Journal::FindRecord(contents.read.records, id);
    if (!record)
        return {std::nullopt, "nie ma zapisu " + id + " w dzienniku serwisowym (kasetron-cli journal)"};
    if (!record->settingsRead)
        return {std::nullopt,
                "zapis " + id + " nie ma konfiguracji odczytanej z Zamka przed zapisem: nie ma czego przywrócić"};
    return {*record, {}};
}

#pragma once

// The service journal as the command line meets it: every action's record appended, the
// `journal` command, and the record that `restore` writes back.

#include <optional>
#include <ostream>
#include <string>

#include "CliArgs.h"
#include "Record.h"

// Appends the record. A journal that cannot be written costs one line on `err` and nothing
// else: the action's outcome and exit code stay its own.
void Journalled(const Journal::Record& record, std::ostream& err);

// `journal`: the records (filtered) as a table, JSON Lines or CSV, or with --where the file's
// path. Returns the exit code.
int ShowJournal(const CliRequest& request, std::ostream& out, std::ostream& err);

struct RecordToRestore {
    std::optional<Journal::Record> record;  // with the settings read before its write
    std::string error;                      // one line when record is empty
};

// The record `restore ID` writes back: it must be in the journal and hold the settings its
// run read from the lock.
RecordToRestore FindRecordToRestore(const std::string& id);

#pragma once

// Should the process end while a change to the lock is under way (killed, its terminal closed,
// its display gone), the action's last line in the journal says how far it got: the record as
// it stands, prepared in memory at each step, and written by the process-exit cleanup with
// nothing but a write and a flush. A journal that is off or cannot be opened arms nothing.

#include "Record.h"

namespace Journal {

// Opens the journal for the record's last words and prepares them: the record as interrupted.
void ArmLastWords(const Record& record);
// The record as it stands now; nothing when not armed.
void UpdateLastWords(const Record& record);
// The action appended its own end: nothing more is written at exit.
void DisarmLastWords();

}  // namespace Journal

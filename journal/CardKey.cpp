// The card key: kept beside the journal, made at first use, never replaced.

#include "CardKey.h"

#include <exception>
#include <system_error>

#include "CardKeyOs.h"
#include "Journal.h"
#include "PathText.h"

namespace Journal {

namespace {

namespace fs = std::filesystem;

constexpr const char* NoRandomText = "system nie podał losowych bajtów na klucz kart";

std::optional<CardKey> NewKey()
{
    CardKey key{};
    if (!CardKeyOs::RandomBytes(key))
        return std::nullopt;
    return key;
}

CardKeyRead Kept(const CardKeyOs::KeyFileRead& read)
{
    if (read.state == CardKeyOs::KeyFileState::Read)
        return {read.key, {}};
    return {std::nullopt, read.error};
}

// For a journal that is off: made at the first fingerprint, the same for the rest of the run.
CardKeyRead ProcessKey()
{
    static const std::optional<CardKey> key = NewKey();
    return {key, key ? std::string() : NoRandomText};
}

// A journal that will be written: one with a place, that is a file or not there yet. The
// journal refuses a folder or a device (KASETRON_JOURNAL=/dev/full), and no key goes beside
// one: its folder is not the journal's.
bool CanHoldTheJournal(const fs::path& journal)
{
    std::error_code error;
    const fs::file_type type = fs::status(journal, error).type();
    return !journal.empty() && (type == fs::file_type::regular || type == fs::file_type::not_found);
}

}  // namespace

fs::path CardKeyFile(const fs::path& journal)
{
    return journal.parent_path() / CardKeyFileName;
}

CardKeyRead CardKeyIn(const fs::path& file)
{
    const CardKeyOs::KeyFileRead found = CardKeyOs::ReadKeyFile(file);
    if (found.state != CardKeyOs::KeyFileState::Missing)
        return Kept(found);
    std::error_code error;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), error);
    if (error)
        return {std::nullopt, PathErrorText(file.parent_path(), error)};
    const auto key = NewKey();
    if (!key)
        return {std::nullopt, NoRandomText};
    const CardKeyOs::KeyFileMade made = CardKeyOs::MakeKeyFile(file, *key);
    if (!made.error.empty())
        return {std::nullopt, made.error};
    if (made.made)
        return {key, {}};
    // Another program made its key at the same moment: the one kept is the key.
    return Kept(CardKeyOs::ReadKeyFile(file));
}

CardKeyRead JournalCardKey()
{
    try {
        const auto journal = JournalPath();
        if (!journal || !CanHoldTheJournal(*journal))
            return ProcessKey();
        return CardKeyIn(CardKeyFile(*journal));
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

}  // namespace Journal

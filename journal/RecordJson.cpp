/*
 * Turns a record into one line of JSON and such a line back into a record. Writing sets the keys
 * one after another; reading parses the line, settles the format it declares, and only then lets a
 * RecordReader take the members. The reader does not stop at a bad member: it keeps the first
 * problem, hands out empty values and goes on, so a record counts only once Problem() is found
 * empty. Both directions build settings with SettingsJson, so a field added there is at once
 * demanded of older lines too.
 */
#include "RecordJson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "FindingsJson.h"
#include "HexText.h"
#include "JournalTime.h"
#include "RecordTexts.h"
#include "Texts.h"

namespace Journal {

namespace {

// Written in the order below, for a reader's eye; read back without regard to order.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

// A negative indent makes dump() write no line breaks; 0 would already break the line after each
// member.
constexpr int OnOneLine = -1;
constexpr bool AsciiOnly = true;
// A digest of 32 bytes at two digits each.
constexpr std::size_t Sha256HexDigits = 64;
constexpr const char* FormatKey = "format";
constexpr const char* FirstFormat = "1.0";  // the first release's, which wrote no format
constexpr char FormatSeparator = '.';

// Empty text and null are one and the same in a line: RecordReader::Text gives an empty text back
// for null.
Json Optional(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

// Only a missing number becomes null; a number 0 is written as 0 and stays apart from "not known".
template <typename Number>
Json Optional(const std::optional<Number>& number)
{
    return number ? Json(*number) : Json(nullptr);
}

// Built as Json for writing and as ReadJson for the comparison in RecordReader::Settings, hence
// the template.
template <typename AnyJson>
AnyJson SettingsJson(const std::optional<LockSettings>& settings)
{
    if (!settings)
        return nullptr;
    const SettingsForm form = FormFromSettings(*settings);
    AnyJson json;
    json["bytes"] = HexBytes(*settings);
    json["door_sensor_open"] = form.doorSensorOpen;
    json["presence_nc"] = form.presenceNc;
    json["t1"] = (*settings)[T1Byte];
    json["t2"] = (*settings)[T2Byte];
    json["t3"] = (*settings)[T3Byte];
    // The form decides whether there is an n to name. The byte itself is not lost when this is
    // null, as "bytes" still holds it.
    json["n"] = form.n.empty() ? AnyJson(nullptr) : AnyJson((*settings)[NByte]);
    return json;
}

bool AllHex(std::string_view text)
{
    // The cast matters: isxdigit() is undefined for a negative char, which any byte above 127 can
    // be. Empty text passes here.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Empty text fails, so neither "1." nor ".4" can pass for a format.
bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string Quoted(std::string_view key)
{
    std::string quoted(1, '"');
    quoted += key;
    quoted += '"';
    return quoted;
}

std::string MissingKeyText(std::string_view key)
{
    return "brak klucza " + Quoted(key);
}

std::string WrongValueText(std::string_view key)
{
    return "zła wartość klucza " + Quoted(key);
}

// Every release has written every key of format 1.0, null where it knew nothing: such a key
// must be there. The keys of later minor formats are absent from older records.
enum class Presence { Required, Optional };

// Reads the members of one record object; the first member that is not as the writer writes
// it marks the whole record as not whole, and says why.
class RecordReader {
public:
    explicit RecordReader(const ReadJson& object) : object(object) {}

    const std::string& Problem() const { return problem; }

    // Null, an absent optional key and a wrong type all give an empty text; only Problem() tells
    // the last from the others.
    std::string Text(const char* key, Presence presence = Presence::Required)
    {
        const ReadJson* value = Member(key, presence);
        if (value == nullptr)
            return {};
        if (!value->is_string())
            return Broken(WrongValueText(key));
        return value->get<std::string>();
    }

    // A text that must be there and not empty.
    std::string Named(const char* key)
    {
        std::string text = Text(key);
        // Text() lets null through as an empty text, so it is refused here. After a missing key
        // this second call changes nothing, as the first problem stays.
        if (text.empty())
            Broken(WrongValueText(key));
        return text;
    }

    std::optional<std::uint16_t> Word(const char* key, Presence presence = Presence::Required)
    {
        const ReadJson* value = Member(key, presence);
        if (value == nullptr)
            return std::nullopt;
        // Compared at 64 bits before it is narrowed: 65535 passes, while 65536 would otherwise
        // turn into 0. A negative number or a fraction is not stored as unsigned and fails the
        // first test.
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
            Broken(WrongValueText(key));
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value->get<std::uint64_t>());
    }

    // 0 means no port, the counterpart of the null RecordLine writes for it. A text that PortNamed
    // answers with 0 is a problem, not a missing port.
    int Port(const char* key)
    {
        const std::string text = Text(key);
        if (text.empty())
            return 0;
        const int port = PortNamed(text);
        if (port == 0)
            Broken(WrongValueText(key));
        return port;
    }

    // Settings are taken from their bytes; the named fields beside them must say the same.
    // Keys beside those are a later format's and left alone.
    std::optional<LockSettings> Settings(const char* key, Presence presence = Presence::Required)
    {
        const ReadJson* value = Member(key, presence);
        if (value == nullptr)
            return std::nullopt;
        const auto bytesMember = value->is_object() ? value->find("bytes") : value->end();
        const auto bytes = bytesMember != value->end() && bytesMember->is_string()
                               ? ParseHexBytes(bytesMember->get<std::string>())
                               : std::nullopt;
        LockSettings settings{};
        // The length has to be settled before the copy below, which would run past the end of the
        // fixed-size settings with a longer list of bytes.
        if (!bytes || bytes->size() != settings.size()) {
            Broken(WrongValueText(std::string(key) + ".bytes"));
            return std::nullopt;
        }
        std::copy(bytes->begin(), bytes->end(), settings.begin());
        // The fields are worked out afresh from the bytes, and the loop walks these, not the ones
        // given, so extra keys go unnoticed. "bytes" is among them, so its text must also be
        // spelled just as HexBytes writes it.
        const ReadJson fields = SettingsJson<ReadJson>(settings);
        for (const auto& [field, expected] : fields.items()) {
            const auto given = value->find(field);
            if (given == value->end()) {
                Broken(MissingKeyText(std::string(key) + "." + field));
                return std::nullopt;
            }
            if (*given != expected) {
                Broken(WrongValueText(std::string(key) + "." + field) + ": nie zgadza się z bajtami");
                return std::nullopt;
            }
        }
        return settings;
    }

    std::string HexText(const char* key, std::size_t minDigits, std::size_t maxDigits)
    {
        std::string text = Text(key);
        // Empty text is let through whatever the minimum, since it stands for a value not known.
        if (!text.empty() && (text.size() < minDigits || text.size() > maxDigits || !AllHex(text)))
            return Broken(WrongValueText(key));
        return text;
    }

    // Absent in records before format 1.1, which knew no such flag: false.
    bool Flag(const char* key)
    {
        const ReadJson* value = Member(key, Presence::Optional);
        if (value == nullptr)
            return false;
        // No conversion is made: 0, 1 or "true" in place of a boolean breaks the record.
        if (!value->is_boolean()) {
            Broken(WrongValueText(key));
            return false;
        }
        return value->get<bool>();
    }

    // Absent in records before format 1.2, and in those of a lock found.
    std::vector<PortFinding> Findings(const char* key)
    {
        const ReadJson* value = Member(key, Presence::Optional);
        if (value == nullptr)
            return {};
        auto findings = FindingsFromJson(*value);
        // One list is taken or refused as a whole; no part of a refused one reaches the record.
        if (!findings) {
            Broken(WrongValueText(key));
            return {};
        }
        return std::move(*findings);
    }

    // The value returned for an unknown name is only a filler, as the problem noted keeps the
    // record from being handed out. An outcome added by a later minor format ends here, which is
    // how such a record is skipped.
    template <typename Enum>
    Enum Choice(const char* key, std::optional<Enum> (*named)(std::string_view))
    {
        const auto value = named(Named(key));
        if (!value)
            Broken(WrongValueText(key));
        return value.value_or(Enum{});
    }

    std::string Time(const char* key)
    {
        std::string text = Named(key);
        if (!IsUtcTime(text))
            return Broken(WrongValueText(key));
        return text;
    }

private:
    // The member, or nullptr when it is null or absent (which only an optional one may be).
    const ReadJson* Member(const char* key, Presence presence)
    {
        // A required key that holds null is no problem at this point; methods that need a value,
        // such as Named(), refuse it themselves. The pointer returned leads into the parsed
        // object.
        const auto found = object.find(key);
        if (found == object.end()) {
            if (presence == Presence::Required)
                Broken(MissingKeyText(key));
            return nullptr;
        }
        return found->is_null() ? nullptr : &*found;
    }

    // The empty text returned lets a method that gives text note the problem and leave in one
    // statement.
    std::string Broken(std::string why)
    {
        // Later problems are dropped, so the text names the first member that failed in the order
        // ReadRecord asks for them.
        if (problem.empty())
            problem = std::move(why);
        return {};
    }

    // Not a copy: the parsed JSON must outlive the reader.
    const ReadJson& object;
    std::string problem;
};

// Runs to its end even after a problem, so the record returned may be partly filled with empty
// values. ParseRecordLine checks the reader before it passes the record on.
Record ReadRecord(RecordReader& reader)
{
    Record record;
    record.id = reader.Named("id");
    record.time = reader.Time("time");
    record.program = reader.Text("program");
    record.version = reader.Text("version");
    record.user = reader.Text("user");
    record.host = reader.Text("host");
    record.action = reader.Choice("action", ActionNamed);
    record.outcome = reader.Choice("outcome", OutcomeNamed);
    record.step = reader.Text("step");
    record.port = reader.Port("port");
    record.device = reader.Text("device");
    record.usbVendorId = reader.Text("usb_vendor_id");
    record.usbProductId = reader.Text("usb_product_id");
    record.usbSerial = reader.Text("usb_serial");
    record.deviceWord = reader.Word("device_word");
    record.firmwareBefore = reader.Word("firmware_before");
    record.firmwareAfter = reader.Word("firmware_after");
    record.settingsRead = reader.Settings("settings_read");
    record.settingsWritten = reader.Settings("settings_written");
    record.settingsReadBack = reader.Settings("settings_read_back", Presence::Optional);
    // A card may have 1 to 64 digits, the image's hash exactly 64: with 63 digits the record is
    // refused.
    record.card1 = reader.HexText("card1", 1, Sha256HexDigits);
    record.card2 = reader.HexText("card2", 1, Sha256HexDigits);
    record.imageSha256 = reader.HexText("image_sha256", Sha256HexDigits, Sha256HexDigits);
    record.blocksSent = reader.Word("blocks_sent", Presence::Optional);
    record.blockCount = reader.Word("block_count", Presence::Optional);
    record.checksOverridden = reader.Flag("checks_overridden");
    record.ports = reader.Findings("ports");
    return record;
}

// The format a record object declares: 1.0 without the key. Nothing for a value that names
// no format, or the major format 0, which no release wrote.
std::optional<std::string> DeclaredFormat(const ReadJson& object)
{
    const auto found = object.find(FormatKey);
    if (found == object.end())
        return FirstFormat;
    // A null here is a wrong value, not an absent key, and does not fall back to 1.0.
    if (!found->is_string())
        return std::nullopt;
    std::string text = found->get<std::string>();
    const auto version = FormatNamed(text);
    if (!version || version->major == 0)
        return std::nullopt;
    return text;
}

}  // namespace

std::optional<FormatVersion> FormatNamed(std::string_view text)
{
    // Split at the first separator: "2.13" gives 2 and 13, while "1.2.3" leaves "2.3" as the minor
    // part, which AllDigits refuses.
    const std::size_t separator = text.find(FormatSeparator);
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string_view major = text.substr(0, separator);
    const std::string_view minor = text.substr(separator + 1);
    FormatVersion version;
    // from_chars() stops without an error at the first character that is no digit, so "4x" would
    // read as 4 without the AllDigits checks. Its own error remains for numbers too large for
    // unsigned.
    if (!AllDigits(major) || !AllDigits(minor) ||
        std::from_chars(major.data(), major.data() + major.size(), version.major).ec != std::errc{} ||
        std::from_chars(minor.data(), minor.data() + minor.size(), version.minor).ec != std::errc{})
        return std::nullopt;
    return version;
}

std::string RecordLine(const Record& record)
{
    Json json;
    json[FormatKey] = RecordFormat;
    json["id"] = record.id;
    json["time"] = record.time;
    json["program"] = record.program;
    json["version"] = record.version;
    json["user"] = record.user;
    json["host"] = record.host;
    json["action"] = ActionName(record.action);
    json["outcome"] = OutcomeName(record.outcome);
    json["step"] = Optional(record.step);
    json["port"] = record.port == 0 ? Json(nullptr) : Json(PortName(record.port));
    json["device"] = Optional(record.device);
    json["usb_vendor_id"] = Optional(record.usbVendorId);
    json["usb_product_id"] = Optional(record.usbProductId);
    json["usb_serial"] = Optional(record.usbSerial);
    json["device_word"] = Optional(record.deviceWord);
    json["firmware_before"] = Optional(record.firmwareBefore);
    json["firmware_after"] = Optional(record.firmwareAfter);
    json["settings_read"] = SettingsJson<Json>(record.settingsRead);
    json["settings_written"] = SettingsJson<Json>(record.settingsWritten);
    json["settings_read_back"] = SettingsJson<Json>(record.settingsReadBack);
    json["card1"] = Optional(record.card1);
    json["card2"] = Optional(record.card2);
    json["image_sha256"] = Optional(record.imageSha256);
    json["blocks_sent"] = Optional(record.blocksSent);
    json["block_count"] = Optional(record.blockCount);
    json["checks_overridden"] = record.checksOverridden;
    // Under any other outcome, or with a port known, the key is left out altogether, and
    // Findings() reads that back as an empty list.
    if (record.outcome == Outcome::NoLock && record.port == 0)
        json["ports"] = FindingsJson(record.ports);
    // With its default handler dump() throws on text that is not UTF-8; replacing the bad bytes
    // still yields a line.
    return json.dump(OnOneLine, ' ', AsciiOnly, Json::error_handler_t::replace);
}

LineContents ParseRecordLine(std::string_view line)
{
    LineContents contents;
    // The false turns exceptions off: a torn line gives a discarded value, which is no object and
    // so falls into the same branch as an array or a bare number.
    const ReadJson json = ReadJson::parse(line, nullptr, false);
    if (!json.is_object()) {
        contents.problem = "to nie jest jeden obiekt JSON (wiersz urwany albo uszkodzony)";
        return contents;
    }
    contents.object = true;
    // Taken before the checks that may end the reading, so a record that is refused can still be
    // named by its id.
    if (const auto id = json.find("id"); id != json.end() && id->is_string())
        contents.id = id->get<std::string>();
    const auto format = DeclaredFormat(json);
    if (!format) {
        contents.problem = WrongValueText(FormatKey);
        return contents;
    }
    // The format can be dereferenced, as DeclaredFormat only returns text that FormatNamed
    // accepts. Just the major number counts: 1.9 is read on, 2.0 stops here.
    if (FormatNamed(*format)->major > RecordFormatMajor) {
        contents.newerFormat = *format;
        contents.problem = "format " + *format + ", nowszy niż ten program zna";
        return contents;
    }
    RecordReader reader(json);
    Record record = ReadRecord(reader);
    contents.problem = reader.Problem();
    // The record is handed over only without a problem, so record and problem are never both set.
    if (contents.problem.empty())
        contents.record = std::move(record);
    return contents;
}

// For callers that need no reason: a refused line and a newer format look alike here.
std::optional<Record> RecordFromLine(std::string_view line)
{
    return ParseRecordLine(line).record;
}

}  // namespace Journal

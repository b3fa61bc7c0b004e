/*
 * Turns port findings into JSON and back. Writing puts out the port, device and verdict of each
 * finding and adds other keys only where there is something to tell, so on reading a missing key
 * stands for the empty value. Reading goes through FindingReader, which hands back an empty value
 * for a malformed member and remembers the failure, so that FindingFrom can read all members and
 * judge them once at the end. One refused finding refuses the whole array.
 */
#include "FindingsJson.h"

#include <limits>
#include <type_traits>

#include "HexText.h"
#include "Texts.h"

namespace Journal {

namespace {

using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

Json ModemLinesJson(const SerialOs::ModemLines& lines)
{
    Json json;
    json["cts"] = lines.cts;
    json["dsr"] = lines.dsr;
    json["ring"] = lines.ring;
    json["dcd"] = lines.carrier;
    return json;
}

Json LineErrorsJson(const SerialOs::LineErrorCounts& errors)
{
    Json json;
    json["framing"] = errors.framing;
    json["parity"] = errors.parity;
    json["overrun"] = errors.overrun;
    json["break"] = errors.breaks;
    return json;
}

Json HoldersJson(const std::vector<HolderFinding>& holders)
{
    Json json = Json::array();
    for (const HolderFinding& holder : holders) {
        Json one;
        one["pid"] = holder.pid;
        one["name"] = holder.name;
        json.push_back(std::move(one));
    }
    return json;
}

Json FindingJson(const PortFinding& finding)
{
    Json json;
    json["port"] = PortName(finding.port);
    json["device"] = finding.device;
    json["verdict"] = VerdictName(finding.verdict);
    if (finding.systemError != 0)
        json["system_error"] = finding.systemError;
    // Both keys are written for this verdict even when there is nothing in them; an unknown group
    // goes out as null, which Text reads back as empty.
    if (finding.verdict == Verdict::NoPermission) {
        json["group"] = finding.group.empty() ? Json(nullptr) : Json(finding.group);
        json["group_not_in_session"] = finding.groupNotInSession;
    }
    if (finding.receivedCount != 0) {
        json["bytes"] = HexBytes(finding.received);
        json["byte_count"] = finding.receivedCount;
    }
    // The optional members are tested for presence, not for value: a type of 0 or a delay of 0 ms
    // is still written, whereas a system error of 0 is left out above.
    if (finding.typeCode)
        json["type"] = *finding.typeCode;
    if (finding.modemLines)
        json["modem_lines"] = ModemLinesJson(*finding.modemLines);
    if (finding.lineErrors)
        json["line_errors"] = LineErrorsJson(*finding.lineErrors);
    if (finding.speed)
        json["speed"] = *finding.speed;
    if (finding.delayMs)
        json["delay_ms"] = *finding.delayMs;
    if (!finding.holders.empty())
        json["holders"] = HoldersJson(finding.holders);
    if (!finding.systemName.empty())
        json["system_name"] = finding.systemName;
    return json;
}

// Reads one finding; the first member that is not as written marks it broken.
class FindingReader {
public:
    explicit FindingReader(const ReadJson& object) : object(object) {}

    bool Broken() const { return broken; }

    // A missing key and a null both give empty text without marking the reader broken, so a caller
    // that needs the text must check it, as FindingFrom does through the port number and the
    // verdict.
    std::string Text(const char* key)
    {
        const ReadJson* value = Member(key);
        if (value == nullptr || value->is_null())
            return {};
        if (!value->is_string())
            return Fail();
        return value->get<std::string>();
    }

    // Gives the number only if it fits the type asked for. A missing key gives nothing and is no
    // failure; a null, a fraction or a value out of range marks the reader broken. For a 16-bit
    // unsigned type 65535 is taken and 65536 fails.
    template <typename Number>
    std::optional<Number> Whole(const char* key)
    {
        const ReadJson* value = Member(key);
        if (value == nullptr)
            return std::nullopt;
        // Parsed integers without a minus sign are stored as unsigned and those with one as
        // signed, so each branch needs a single bound: the maximum here, the minimum below.
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<Number>::max()))
                return Fail(), std::nullopt;
            return static_cast<Number>(number);
        }
        if (!value->is_number_integer() || std::is_unsigned_v<Number>)
            return Fail(), std::nullopt;
        const auto number = value->get<std::int64_t>();
        if (number < static_cast<std::int64_t>(std::numeric_limits<Number>::min()))
            return Fail(), std::nullopt;
        return static_cast<Number>(number);
    }

    // The object to look in is passed separately, so that flags of a nested object can be read
    // while a wrong type still marks the finding's own reader.
    bool Flag(const char* key, const ReadJson& in)
    {
        const auto found = in.find(key);
        if (found == in.end())
            return false;
        if (!found->is_boolean())
            return Fail(), false;
        return found->get<bool>();
    }

    // The pointer leads into the JSON value itself. On a value that is not an object, find gives
    // the end, so each key then counts as missing; LineErrorsFrom and HoldersFrom rely on this
    // when they read before checking the type.
    const ReadJson* Member(const char* key)
    {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

    // The empty string lets Text return the call directly; the other callers drop it with the
    // comma operator and return their own empty value once the mark is set.
    std::string Fail()
    {
        broken = true;
        return {};
    }

private:
    // A reference, not a copy: the JSON must outlive the reader.
    const ReadJson& object;
    bool broken = false;
};

std::optional<SerialOs::ModemLines> ModemLinesFrom(FindingReader& reader)
{
    const ReadJson* value = reader.Member("modem_lines");
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_object())
        return reader.Fail(), std::nullopt;
    // A flag of the wrong type does not stop this; it marks the reader, and FindingFrom then
    // refuses the finding.
    return SerialOs::ModemLines{reader.Flag("cts", *value), reader.Flag("dsr", *value), reader.Flag("ring", *value),
                                reader.Flag("dcd", *value)};
}

std::optional<SerialOs::LineErrorCounts> LineErrorsFrom(FindingReader& reader)
{
    const ReadJson* value = reader.Member("line_errors");
    if (value == nullptr)
        return std::nullopt;
    // The counts sit in a nested object and get a reader of their own, whose failure is not seen
    // by the outer one and has to be passed on below.
    FindingReader counts(*value);
    SerialOs::LineErrorCounts errors;
    errors.framing = counts.Whole<std::uint32_t>("framing").value_or(0);
    errors.parity = counts.Whole<std::uint32_t>("parity").value_or(0);
    errors.overrun = counts.Whole<std::uint32_t>("overrun").value_or(0);
    errors.breaks = counts.Whole<std::uint32_t>("break").value_or(0);
    if (!value->is_object() || counts.Broken())
        return reader.Fail(), std::nullopt;
    return errors;
}

std::vector<HolderFinding> HoldersFrom(FindingReader& reader)
{
    const ReadJson* value = reader.Member("holders");
    std::vector<HolderFinding> holders;
    if (value == nullptr)
        return holders;
    if (!value->is_array())
        return reader.Fail(), holders;
    for (const ReadJson& entry : *value) {
        FindingReader holder(entry);
        HolderFinding found{holder.Whole<long>("pid").value_or(0), holder.Text("name")};
        // The holders gathered so far are returned, but they go no further: the outer reader is
        // now broken.
        if (!entry.is_object() || holder.Broken())
            return reader.Fail(), holders;
        holders.push_back(std::move(found));
    }
    return holders;
}

std::optional<PortFinding> FindingFrom(const ReadJson& object)
{
    if (!object.is_object())
        return std::nullopt;
    FindingReader reader(object);
    PortFinding finding;
    finding.port = PortNamed(reader.Text("port"));
    finding.device = reader.Text("device");
    // Held as an optional until the check below, so that an unknown name refuses the finding
    // instead of leaving it with a default verdict.
    const std::optional<Verdict> verdict = VerdictNamed(reader.Text("verdict"));
    finding.systemError = reader.Whole<int>("system_error").value_or(0);
    finding.group = reader.Text("group");
    finding.groupNotInSession = reader.Flag("group_not_in_session", object);
    const std::string bytes = reader.Text("bytes");
    const auto received = ParseHexBytes(bytes);
    finding.receivedCount = reader.Whole<std::size_t>("byte_count").value_or(0);
    finding.typeCode = reader.Whole<std::uint16_t>("type");
    finding.modemLines = ModemLinesFrom(reader);
    finding.lineErrors = LineErrorsFrom(reader);
    finding.speed = reader.Whole<int>("speed");
    finding.delayMs = reader.Whole<unsigned>("delay_ms");
    finding.holders = HoldersFrom(reader);
    finding.systemName = reader.Text("system_name");
    // This has to come before the verdict and the bytes are dereferenced, as either may be empty.
    if (reader.Broken() || finding.port == 0 || !verdict || !received)
        return std::nullopt;
    finding.verdict = *verdict;
    finding.received = *received;
    return finding;
}

}  // namespace

nlohmann::ordered_json FindingsJson(const std::vector<PortFinding>& findings)
{
    // Made an array from the start: a default value would be written as null when there are no
    // findings, and FindingsFromJson refuses that.
    Json json = Json::array();
    for (const PortFinding& finding : findings)
        json.push_back(FindingJson(finding));
    return json;
}

std::optional<std::vector<PortFinding>> FindingsFromJson(const nlohmann::json& json)
{
    if (!json.is_array())
        return std::nullopt;
    std::vector<PortFinding> findings;
    for (const ReadJson& object : json) {
        auto finding = FindingFrom(object);
        if (!finding)
            return std::nullopt;
        findings.push_back(std::move(*finding));
    }
    return findings;
}

}  // namespace Journal

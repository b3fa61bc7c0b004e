#include "RecordJson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "HexText.h"
#include "RS232.h"
#include "RecordTexts.h"

namespace Journal {

namespace {

// Written in the order below, for a reader's eye; read back without regard to order.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

constexpr int OnOneLine = -1;
constexpr bool AsciiOnly = true;
constexpr std::string_view PortPrefix = "COM";
constexpr std::string_view TimeShape = "0000-00-00T00:00:00.000Z";  // 0: a digit
constexpr std::size_t Sha256HexDigits = 64;

Json Optional(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

template <typename Number>
Json Optional(const std::optional<Number>& number)
{
    return number ? Json(*number) : Json(nullptr);
}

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
    json["n"] = form.n.empty() ? AnyJson(nullptr) : AnyJson((*settings)[NByte]);
    return json;
}

bool HasShape(std::string_view text, std::string_view shape)
{
    if (text.size() != shape.size())
        return false;
    for (std::size_t at = 0; at < shape.size(); ++at) {
        const bool digitWanted = shape[at] == '0';
        const bool fits = digitWanted ? std::isdigit(static_cast<unsigned char>(text[at])) != 0 : text[at] == shape[at];
        if (!fits)
            return false;
    }
    return true;
}

bool AllHex(std::string_view text)
{
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    }
    return true;
}

// Reads the members of one record object; any member that is not as the writer writes it
// marks the whole record as not whole.
class RecordReader {
public:
    explicit RecordReader(const ReadJson& object) : object(object) {}

    bool Whole() const { return whole; }

    std::string Text(const char* key, bool required = false)
    {
        const ReadJson* value = Member(key, required);
        if (value == nullptr)
            return {};
        if (!value->is_string())
            return Broken();
        return value->get<std::string>();
    }

    std::optional<std::uint16_t> Word(const char* key)
    {
        const ReadJson* value = Member(key);
        if (value == nullptr)
            return std::nullopt;
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
            Broken();
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value->get<std::uint64_t>());
    }

    int Port(const char* key)
    {
        const std::string text = Text(key);
        if (text.empty())
            return 0;
        int port = 0;
        const char* const end = text.data() + text.size();
        const char* const number = text.data() + std::min(text.size(), PortPrefix.size());
        const auto [stop, error] = std::from_chars(number, end, port);
        if (!text.starts_with(PortPrefix) || error != std::errc{} || stop != end || port < FirstPort || port > LastPort) {
            Broken();
            return 0;
        }
        return port;
    }

    // Settings are taken from their bytes; the named fields beside them must say the same.
    std::optional<LockSettings> Settings(const char* key)
    {
        const ReadJson* value = Member(key);
        if (value == nullptr)
            return std::nullopt;
        const auto bytesMember = value->is_object() ? value->find("bytes") : value->end();
        const auto bytes = bytesMember != value->end() && bytesMember->is_string()
                               ? ParseHexBytes(bytesMember->get<std::string>())
                               : std::nullopt;
        LockSettings settings{};
        if (!bytes || bytes->size() != settings.size()) {
            Broken();
            return std::nullopt;
        }
        std::copy(bytes->begin(), bytes->end(), settings.begin());
        if (SettingsJson<ReadJson>(settings) != *value) {
            Broken();
            return std::nullopt;
        }
        return settings;
    }

    std::string HexText(const char* key, std::size_t minDigits, std::size_t maxDigits)
    {
        std::string text = Text(key);
        if (!text.empty() && (text.size() < minDigits || text.size() > maxDigits || !AllHex(text)))
            return Broken();
        return text;
    }

    // Absent in records of earlier releases, which knew no such flag: false.
    bool Flag(const char* key)
    {
        const ReadJson* value = Member(key);
        if (value == nullptr)
            return false;
        if (!value->is_boolean()) {
            Broken();
            return false;
        }
        return value->get<bool>();
    }

    template <typename Enum>
    Enum Named(const char* key, std::optional<Enum> (*named)(std::string_view))
    {
        const auto value = named(Text(key, true));
        if (!value)
            Broken();
        return value.value_or(Enum{});
    }

    std::string Time(const char* key)
    {
        std::string text = Text(key, true);
        if (!HasShape(text, TimeShape))
            return Broken();
        return text;
    }

private:
    // The member, or nullptr when it is null (or absent, which only a required one may not be).
    const ReadJson* Member(const char* key, bool required = false)
    {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            if (required)
                Broken();
            return nullptr;
        }
        return &*found;
    }

    std::string Broken()
    {
        whole = false;
        return {};
    }

    const ReadJson& object;
    bool whole = true;
};

}  // namespace

std::string RecordLine(const Record& record)
{
    Json json;
    json["id"] = record.id;
    json["time"] = record.time;
    json["program"] = record.program;
    json["version"] = record.version;
    json["user"] = record.user;
    json["host"] = record.host;
    json["action"] = ActionName(record.action);
    json["outcome"] = OutcomeName(record.outcome);
    json["step"] = Optional(record.step);
    json["port"] = record.port == 0 ? Json(nullptr) : Json(std::string(PortPrefix) + std::to_string(record.port));
    json["device"] = Optional(record.device);
    json["usb_vendor_id"] = Optional(record.usbVendorId);
    json["usb_product_id"] = Optional(record.usbProductId);
    json["usb_serial"] = Optional(record.usbSerial);
    json["device_word"] = Optional(record.deviceWord);
    json["firmware_before"] = Optional(record.firmwareBefore);
    json["firmware_after"] = Optional(record.firmwareAfter);
    json["settings_read"] = SettingsJson<Json>(record.settingsRead);
    json["settings_written"] = SettingsJson<Json>(record.settingsWritten);
    json["card1"] = Optional(record.card1);
    json["card2"] = Optional(record.card2);
    json["image_sha256"] = Optional(record.imageSha256);
    json["blocks_sent"] = Optional(record.blocksSent);
    json["block_count"] = Optional(record.blockCount);
    json["checks_overridden"] = record.checksOverridden;
    return json.dump(OnOneLine, ' ', AsciiOnly, Json::error_handler_t::replace);
}

std::optional<Record> RecordFromLine(std::string_view line)
{
    const ReadJson json = ReadJson::parse(line, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    RecordReader reader(json);
    Record record;
    record.id = reader.Text("id", true);
    record.time = reader.Time("time");
    record.program = reader.Text("program");
    record.version = reader.Text("version");
    record.user = reader.Text("user");
    record.host = reader.Text("host");
    record.action = reader.Named("action", ActionNamed);
    record.outcome = reader.Named("outcome", OutcomeNamed);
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
    record.card1 = reader.HexText("card1", 1, Sha256HexDigits);
    record.card2 = reader.HexText("card2", 1, Sha256HexDigits);
    record.imageSha256 = reader.HexText("image_sha256", Sha256HexDigits, Sha256HexDigits);
    record.blocksSent = reader.Word("blocks_sent");
    record.blockCount = reader.Word("block_count");
    record.checksOverridden = reader.Flag("checks_overridden");
    if (!reader.Whole() || record.id.empty())
        return std::nullopt;
    return record;
}

}  // namespace Journal

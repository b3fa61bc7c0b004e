/*
 * Turns a port listing into a text table or a JSON array, and picks out the ports numbered too
 * high to search. Both forms take a port's state from one mapping, so the wording and the keys
 * agree on each case. The table path builds four strings per port and measures them all before
 * printing; the JSON path builds one object per port. Notes go to `err`, which leaves only data on
 * `out`.
 */
#include "PortReport.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Json.h"
#include "Utf8Tail.h"

namespace {

using SerialOs::LeftOut;
using SerialOs::PortAccess;

constexpr const char* TableFromVariableText = "Tabela portów z KASETRON_PORTS, nie z systemu.";
constexpr const char* NoPortsText = "Brak portów szeregowych.";
constexpr const char* NoPortName = "-";
constexpr const char* ColumnGap = "  ";
constexpr unsigned LowestLatencyTimerMs = 1;

// A port's state as the listing shows it, and as JSON names it.
struct State {
    const char* text;
    const char* key;
    const char* leftOut;  // JSON's left_out; nullptr for a port in the table
};

// The reason for leaving a port out is checked first, so a skipped port shows that reason whatever
// its access; access decides only for a port in the table.
State StateOf(const SerialOs::ListedPort& listed)
{
    switch (listed.leftOut) {
    case LeftOut::Console:
        return {"pominięty: konsola systemu", "left_out", "console"};
    case LeftOut::Placeholder:
        return {"pominięty: bez układu UART", "left_out", "placeholder"};
    case LeftOut::BeyondRange:
        return {"pominięty: poza COM1–COM32", "left_out", "beyond_com32"};
    case LeftOut::Bluetooth:
        return {"pominięty: Bluetooth", "left_out", "bluetooth"};
    case LeftOut::No:
        break;
    }
    switch (listed.access) {
    case PortAccess::Missing:
        return {"brak urządzenia", "missing", nullptr};
    case PortAccess::NoPermission:
        return {"brak uprawnień", "no_permission", nullptr};
    case PortAccess::Failed:
        return {"nie można otworzyć", "open_failed", nullptr};
    case PortAccess::NotConfigurable:
        return {"to nie jest port szeregowy", "not_configurable", nullptr};
    // A held port is shown as usable too: both cases go on to the last return.
    case PortAccess::Usable:
    case PortAccess::Held:
        break;
    }
    return {"dostępny", "usable", nullptr};
}

// Joining the group that may open the device is the fix; where no group may, only an
// administrator can give access.
std::string PermissionFix(const std::string& group)
{
    if (group.empty())
        return "żadna grupa nie ma do niego dostępu: poproś administratora o uprawnienia";
    return "dostęp daje grupa " + group + ": sudo usermod -aG " + group +
           " $USER, potem wyloguj się i zaloguj ponownie";
}

// "USB 0403:6001 FTDI FT232R USB UART, nr seryjny A50285BI", or the name Windows gives it.
std::string DescriptionText(const SerialOs::DeviceDescription& description)
{
    std::string text = description.name;
    // Either ID replaces the name with the USB form; the name remains only when both are empty.
    if (!description.vendorId.empty() || !description.productId.empty())
        text = "USB " + description.vendorId + ":" + description.productId;
    // Manufacturer comes before product, and a space is added only after existing text, so a lone
    // product has no leading space.
    for (const std::string* part : {&description.manufacturer, &description.product}) {
        if (!part->empty())
            text += (text.empty() ? "" : " ") + *part;
    }
    if (!description.serial.empty())
        text += (text.empty() ? "" : ", ") + std::string("nr seryjny ") + description.serial;
    return text;
}

// An adapter's latency timer, what it costs and what lowers it ("opóźnienie adaptera (latency
// timer) 16 ms: każda odpowiedź przychodzi do 16 ms później, …"); the value alone where it is
// as low as it goes.
std::string LatencyTimerText(unsigned milliseconds)
{
    const std::string value = std::to_string(milliseconds) + " ms";
    std::string text = "opóźnienie adaptera (latency timer) " + value;
    // At 16 the cost and the remedy follow the value; at 1 or 0 the value stands alone.
    if (milliseconds > LowestLatencyTimerMs)
        text += ": każda odpowiedź przychodzi do " + value + " później, " + LatencyTimerRemedy();
    return text;
}

// A port that is there but would not open, or would take no line settings, says why.
bool HasSystemError(const SerialOs::ListedPort& listed)
{
    return listed.leftOut == LeftOut::No &&
           (listed.access == PortAccess::Failed || listed.access == PortAccess::NotConfigurable);
}

void AppendDetail(std::string& details, const std::string& detail)
{
    details += (details.empty() ? "" : "; ") + detail;
}

// Gathers the last column in a fixed order: description, latency, then either the permission fix
// or the system error. Those two never meet, since they need different access values.
std::string DetailsText(const SerialOs::ListedPort& listed)
{
    std::string details = DescriptionText(listed.description);
    if (const std::optional<unsigned> latency = listed.description.latencyTimerMs)
        AppendDetail(details, LatencyTimerText(*latency));
    if (listed.leftOut == LeftOut::No && listed.access == PortAccess::NoPermission)
        AppendDetail(details, PermissionFix(listed.group));
    if (HasSystemError(listed))
        AppendDetail(details, SerialOs::SystemErrorText(listed.systemError));
    return details;
}

using Row = std::array<std::string, 4>;

Row RowOf(const SerialOs::ListedPort& listed)
{
    // Port 0 means the device has no COM number, so a dash stands in its place.
    return {listed.port == 0 ? NoPortName : PortName(listed.port), listed.device, StateOf(listed).text,
            DetailsText(listed)};
}

// Columns are lined up by characters, not bytes.
void PrintRows(const std::vector<Row>& rows, std::ostream& out)
{
    // Only the first three columns are measured; the last runs to the end of the line and needs no
    // padding.
    std::array<std::size_t, 3> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], CharacterCount(row[column]));
    for (const Row& row : rows) {
        std::string line;
        // Each width is the maximum of its column, so the subtraction can't go below zero. In a
        // column 10 characters wide, "dostępny" counts as 8 though it takes 9 bytes, and gets 2
        // spaces plus the gap.
        for (std::size_t column = 0; column < widths.size(); ++column)
            line += row[column] + std::string(widths[column] - CharacterCount(row[column]), ' ') + ColumnGap;
        line += row.back();
        // Empty details would leave the third column's padding and gap at the end of the line;
        // they are cut here.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

// Port, device and state are in every object, with null for a missing port number; the other keys
// are written only when they apply.
JsonObject JsonOf(const SerialOs::ListedPort& listed)
{
    JsonObject json;
    listed.port == 0 ? json.Null("port") : json.Text("port", PortName(listed.port));
    const State state = StateOf(listed);
    json.Text("device", listed.device).Text("state", state.key);
    // A left-out port gives its reason and no group. For a port without permission, a null group
    // says that no group grants access, which differs from the key being absent.
    if (state.leftOut != nullptr)
        json.Text("left_out", state.leftOut);
    else if (listed.access == PortAccess::NoPermission)
        listed.group.empty() ? json.Null("group") : json.Text("group", listed.group);
    if (HasSystemError(listed))
        json.Number("system_error", listed.systemError).Text("error", SerialOs::SystemErrorText(listed.systemError));
    const SerialOs::DeviceDescription& description = listed.description;
    const std::array<std::pair<const char*, const std::string*>, 6> fields = {{{"vendor_id", &description.vendorId},
                                                                              {"product_id", &description.productId},
                                                                              {"manufacturer", &description.manufacturer},
                                                                              {"product", &description.product},
                                                                              {"serial", &description.serial},
                                                                              {"name", &description.name}}};
    for (const auto& [key, value] : fields) {
        if (!value->empty())
            json.Text(key, *value);
    }
    if (description.latencyTimerMs)
        json.Number("latency_timer_ms", *description.latencyTimerMs);
    return json;
}

}  // namespace

void PrintPortListing(const SerialOs::PortListing& listing, bool json, std::ostream& out, std::ostream& err)
{
    if (listing.fromVariable)
        err << TableFromVariableText << '\n';
    // An empty listing doesn't end the call: the JSON path still writes its array, while the table
    // comes out with no lines.
    if (listing.ports.empty())
        err << NoPortsText << '\n';
    if (json) {
        std::vector<JsonObject> objects;
        std::transform(listing.ports.begin(), listing.ports.end(), std::back_inserter(objects), JsonOf);
        out << JsonArray(objects) << '\n';
        return;
    }
    std::vector<Row> rows;
    std::transform(listing.ports.begin(), listing.ports.end(), std::back_inserter(rows), RowOf);
    PrintRows(rows, out);
}

// Chooses the advice once, by where the listing comes from, and repeats it for each port. Each
// entry ends in a line break, so the text can be printed as it stands.
std::string PortsBeyondRangeText(const SerialOs::PortListing& listing)
{
    // Windows gives each new adapter the next free number; its user may pick another.
    const char* const renumber =
        listing.fromVariable ? "przenieś go w KASETRON_PORTS na jedną z pozycji 1–32."
                             : "nadaj mu wolny numer od COM1 do COM32: Menedżer urządzeń, Porty (COM i LPT), "
                               "Właściwości portu, Ustawienia portu, Zaawansowane, Numer portu COM.";
    std::string text;
    for (const SerialOs::ListedPort& listed : PortsBeyondRange(listing))
        text += PortWithDevice(listed.port, listed.device) + ": poza zakresem COM1–COM32, nie był sprawdzany; " +
                renumber + "\n";
    return text;
}

std::vector<SerialOs::ListedPort> PortsBeyondRange(const SerialOs::PortListing& listing)
{
    // The filter goes by the recorded reason, not by the port number, so a port left out for
    // another reason isn't included.
    std::vector<SerialOs::ListedPort> beyond;
    std::copy_if(listing.ports.begin(), listing.ports.end(), std::back_inserter(beyond),
                 [](const SerialOs::ListedPort& listed) { return listed.leftOut == LeftOut::BeyondRange; });
    return beyond;
}

/*
 * Builds JSON by appending text: JsonObject holds its members already serialised, and each typed
 * adder passes its value through Dumped to Member, then returns the object so that calls chain.
 * Str adds the braces, and JsonArray and JsonError build on it.
 */
#include "Json.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int OnOneLine = -1;
constexpr bool AsciiOnly = true;
constexpr const char* Separator = ", ";

// One key or value as JSON text; texts from the system (a device path, a USB product name)
// may hold any bytes.
std::string Dumped(const nlohmann::json& value)
{
    return value.dump(OnOneLine, ' ', AsciiOnly, nlohmann::json::error_handler_t::replace);
}

}  // namespace

JsonObject& JsonObject::Text(const std::string& key, const std::string& value)
{
    return Member(key, Dumped(value));
}

JsonObject& JsonObject::Number(const std::string& key, long value)
{
    return Member(key, Dumped(value));
}

JsonObject& JsonObject::Flag(const std::string& key, bool value)
{
    return Member(key, Dumped(value));
}

JsonObject& JsonObject::Null(const std::string& key)
{
    return Member(key, Dumped(nullptr));
}

std::string JsonObject::Str() const
{
    return "{" + members + "}";
}

// `value` must already be JSON text, as only the key is serialised here. Keys are not compared, so
// one added twice appears twice.
JsonObject& JsonObject::Member(const std::string& key, const std::string& value)
{
    if (!members.empty())
        members += Separator;
    members += Dumped(key) + ": " + value;
    return *this;
}

std::string JsonArray(const std::vector<JsonObject>& objects)
{
    std::string array = "[";
    for (const JsonObject& object : objects) {
        // The opening bracket is one character, so a longer string means an object precedes this
        // one; an empty list gives "[]".
        if (array.size() > 1)
            array += Separator;
        array += object.Str();
    }
    return array + "]";
}

std::string JsonError(std::string_view text, int exit)
{
    return JsonObject().Text("error", std::string(text)).Number("exit", exit).Str();
}

int ReportError(std::string_view text, int exit, bool json, std::ostream& out, std::ostream& err)
{
    err << "kasetron-cli: " << text << '\n';
    if (json)
        out << JsonError(text, exit) << '\n';
    return exit;
}

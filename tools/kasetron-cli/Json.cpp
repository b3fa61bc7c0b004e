#include "Json.h"

#include <cstdio>

namespace {

constexpr unsigned char FirstPrintable = 0x20;

// Texts from the system (a USB product name, a device path) may hold anything: quotes,
// backslashes and control characters are escaped, other bytes pass as the UTF-8 they are.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < FirstPrintable) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

JsonObject& JsonObject::Text(const std::string& key, const std::string& value)
{
    return Raw(key, Quoted(value));
}

JsonObject& JsonObject::Number(const std::string& key, long value)
{
    return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Flag(const std::string& key, bool value)
{
    return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(const std::string& key)
{
    return Raw(key, "null");
}

std::string JsonObject::Str() const
{
    return "{" + body + "}";
}

JsonObject& JsonObject::Raw(const std::string& key, const std::string& value)
{
    if (!body.empty())
        body += ", ";
    body += Quoted(key) + ": " + value;
    return *this;
}

std::string JsonArray(const std::vector<JsonObject>& objects)
{
    std::string array = "[";
    for (const JsonObject& object : objects) {
        if (array.size() > 1)
            array += ", ";
        array += object.Str();
    }
    return array + "]";
}

#pragma once

// Just enough JSON for the command line: flat objects of our own keys, and arrays of them.

#include <string>
#include <vector>

class JsonObject {
public:
    JsonObject& Text(const std::string& key, const std::string& value);
    JsonObject& Number(const std::string& key, long value);
    JsonObject& Flag(const std::string& key, bool value);
    JsonObject& Null(const std::string& key);
    std::string Str() const;

private:
    JsonObject& Raw(const std::string& key, const std::string& value);

    std::string body;
};

std::string JsonArray(const std::vector<JsonObject>& objects);

#pragma once

// Just enough JSON for the command line: flat objects of our own keys, and arrays of them.
// Every key and value is written by nlohmann/json: the output is ASCII only (\uXXXX for the
// rest) and bytes that are not UTF-8 become U+FFFD, so a reader gets valid JSON, and the same
// text whatever code page it decodes with.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class JsonObject {
public:
    JsonObject& Text(const std::string& key, const std::string& value);
    JsonObject& Number(const std::string& key, long value);
    JsonObject& Flag(const std::string& key, bool value);
    JsonObject& Null(const std::string& key);
    // {"key": value, "key": value}
    std::string Str() const;

private:
    JsonObject& Member(const std::string& key, const std::string& value);

    std::string members;
};

// [{…}, {…}]
std::string JsonArray(const std::vector<JsonObject>& objects);

// {"error": "<text>", "exit": N}: an error as a script reads it on standard output under
// --json, where it would otherwise find nothing at all.
std::string JsonError(std::string_view text, int exit);

// An error of the run: "kasetron-cli: <text>" on `err` for the person at the terminal, and
// with `json` also JsonError as one line on `out`. Returns `exit`.
int ReportError(std::string_view text, int exit, bool json, std::ostream& out, std::ostream& err);

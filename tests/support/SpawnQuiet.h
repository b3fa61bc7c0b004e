#pragma once

// A program of ours started as a test's child, its output discarded: for the tests that end
// one from outside (a signal, a lost display) and look at what it left behind.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

// Starts `argv` with `extra` added to this program's environment (an entry of the same name is
// overridden); `descriptor3`, where given, becomes the child's descriptor 3. -1 when it could
// not be started.
inline pid_t SpawnQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
                        std::optional<int> descriptor3 = {})
{
    std::vector<std::string> environment = extra;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& added : extra)
            overridden = overridden || added.starts_with(name);
        if (!overridden)
            environment.push_back(entry);
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& entry : environment)
        variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (descriptor3)
        posix_spawn_file_actions_adddup2(&actions, *descriptor3, 3);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

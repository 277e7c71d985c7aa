// kelvra-pack's commands. Each tools/cmd_*.cpp defines one and registers it
// with a static CommandRegistration, so adding a command touches no other file.
#pragma once

#include <string>
#include <vector>

namespace pack {

// args holds the arguments after the command's name. Returns the exit status.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* summary;  // one line for the command list
    const char* usage;    // the full --help text of the command
    CommandFn run;
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& AllCommands();

// True when args asks for help (-h or --help anywhere).
bool WantsHelp(const std::vector<std::string>& args);
// Prints "kelvra-pack <cmd>: <message>" to stderr, plus a hint, and returns 2.
int UsageError(const char* command, const std::string& message);
// Prints "kelvra-pack <cmd>: <message>" to stderr and returns 1.
int Failure(const char* command, const std::string& message);

// Set by main when the command was asked for --json: a failure then also
// writes a JSON document with the error on stdout, so a CI script that parses
// the output has something to parse whatever happened.
void SetJsonRequested(bool json);
bool JsonRequested();

}  // namespace pack

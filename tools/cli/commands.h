// kelvra-pack's commands. Each tools/cli/cmd_*.cpp defines one and gives it
// out through its function below; AllCommands (commands.cpp) is the one table
// of them. Adding a command: a cmd_*.cpp, its function here and its line in
// the table. (A table instead of registration by static objects: a static
// library drops an object file that nothing refers to, and its command with it.)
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

const Command& BuildCommand();
const Command& DeltaCommand();
const Command& DiffCommand();
const Command& ExtractCommand();
const Command& FinishCommand();
const Command& InspectCommand();
const Command& ListCommand();
const Command& MergeCommand();
const Command& PackCommand();
const Command& ReleaseCommand();
const Command& UnzipCommand();
const Command& VerifyCommand();
const Command& ZipCommand();

// Every command, in the order of the table.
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

#include "tools/commands.h"

#include <cstdio>

namespace pack {
namespace {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    Registry().push_back(command);
}

const std::vector<Command>& AllCommands() {
    return Registry();
}

bool WantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "kelvra-pack %s: %s\n(see kelvra-pack %s --help)\n", command,
                 message.c_str(), command);
    return 2;
}

}  // namespace pack

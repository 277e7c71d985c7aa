#include "tools/cli/commands.h"

#include <cstdio>

#include "tools/common/pack_json.h"

namespace pack {
namespace {

bool g_json = false;

// {"ok": false, "command": ..., "exit_status": ..., "error": ...}
void PrintJsonError(const char* command, int status, const std::string& message) {
    if (!g_json) return;
    JsonWriter j;
    j.BeginObject().Key("ok").Bool(false).Key("command").String(command);
    j.Key("exit_status").Number(static_cast<uint64_t>(status)).Key("error").Path(message);
    std::fputs(j.EndObject().Text().c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

const std::vector<Command>& AllCommands() {
    // One line a command; --help sorts them by name.
    // clang-format off
    static const std::vector<Command> commands = {
        BuildCommand(),
        DeltaCommand(),
        DiffCommand(),
        ExtractCommand(),
        FinishCommand(),
        InspectCommand(),
        ListCommand(),
        MergeCommand(),
        PackCommand(),
        ReleaseCommand(),
        UnzipCommand(),
        VerifyCommand(),
        ZipCommand(),
    };
    // clang-format on
    return commands;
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
    PrintJsonError(command, 2, message);
    return 2;
}

int Failure(const char* command, const std::string& message) {
    std::fprintf(stderr, "kelvra-pack %s: %s\n", command, message.c_str());
    PrintJsonError(command, 1, message);
    return 1;
}

void SetJsonRequested(bool json) {
    g_json = json;
}

bool JsonRequested() {
    return g_json;
}

}  // namespace pack

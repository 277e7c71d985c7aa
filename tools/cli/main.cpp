// kelvra-pack: the publisher's tool that makes, checks and takes apart updaters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_interrupt.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"

namespace {

void PrintOverview() {
    std::printf(
        "usage: kelvra-pack <command> [arguments]\n\n"
        "The publisher's tool for the Kelvra updater: it makes update archives and\n"
        "packages, stitches them into an updater, and checks the results.\n\ncommands:\n");
    std::vector<pack::Command> commands = pack::AllCommands();
    std::sort(commands.begin(), commands.end(), [](const pack::Command& a, const pack::Command& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    for (const auto& c : commands) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf(
        "\nkelvra-pack <command> --help (or kelvra-pack help <command>) shows a command's\n"
        "arguments. --quiet, before or after the command, prints only errors and warnings.\n"
        "kelvra-pack --version prints the tool's version.\n");
}

const pack::Command* FindCommand(const std::string& name) {
    for (const auto& c : pack::AllCommands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int UnknownCommand(const std::string& name) {
    std::fprintf(stderr, "kelvra-pack: unknown command '%s' (kelvra-pack --help lists them)\n",
                 name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // merge and finish run the updater's own steps and should cost what they
    // cost there.
    platform::KeepHeapBetweenSteps();
    pack::RemoveWorkOnInterrupt();
    std::vector<std::string> all;
    std::string error;
    if (!pack::ProgramArguments(argc, argv, &all, &error)) {
        std::fprintf(stderr, "kelvra-pack: %s\n", error.c_str());
        return 2;
    }
    // --quiet may also come before the command's name.
    size_t first = 0;
    while (first < all.size() && all[first] == "--quiet") {
        pack::SetOutputMode(pack::OutputMode::kQuiet);
        ++first;
    }
    if (first < all.size() && all[first] == "--version") {
        std::printf("kelvra-pack %s\n", KELVRA_VERSION);
        return 0;
    }
    if (first + 2 == all.size() && all[first] == "help") {
        const pack::Command* c = FindCommand(all[first + 1]);
        if (c == nullptr) return UnknownCommand(all[first + 1]);
        std::fputs(c->usage, stdout);
        return 0;
    }
    if (first == all.size() || all[first] == "-h" || all[first] == "--help" ||
        all[first] == "help") {
        PrintOverview();
        return first == all.size() ? 2 : 0;
    }
    const std::string& name = all[first];
    // A CI log shows each line as it is written, not all of them at the end.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    std::vector<std::string> args;
    bool ended = false, json = false;
    for (size_t i = first + 1; i < all.size(); ++i) {
        // --quiet is everyone's: taken out here, before the command's own options.
        if (!ended && all[i] == "--quiet") {
            pack::SetOutputMode(pack::OutputMode::kQuiet);
            continue;
        }
        if (all[i] == "--") ended = true;
        if (!ended && all[i] == "--json") json = true;
        args.push_back(all[i]);
    }
    // Quiet, a command's report is dropped; a JSON document asked for is not
    // chatter, so it still comes.
    if (pack::Quiet() && !json && !pack::WantsHelp(args)) {
#ifdef _WIN32
        (void)!std::freopen("NUL", "w", stdout);
#else
        (void)!std::freopen("/dev/null", "w", stdout);
#endif
    }
    pack::SetJsonRequested(json);
    const pack::Command* c = FindCommand(name);
    if (c == nullptr) return UnknownCommand(name);
    if (pack::WantsHelp(args)) {
        std::fputs(c->usage, stdout);
        return 0;
    }
    return c->run(args);
}

// kelvra-pack: the publisher's tool that makes, checks and takes apart updaters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/pack_path.h"
#include "tools/pack_progress.h"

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
    std::printf("\nkelvra-pack <command> --help shows a command's arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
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
    for (const auto& c : pack::AllCommands()) {
        if (name == c.name) {
            if (pack::WantsHelp(args)) {
                std::fputs(c.usage, stdout);
                return 0;
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kelvra-pack: unknown command '%s' (kelvra-pack --help lists them)\n",
                 name.c_str());
    return 2;
}

// kelvra-pack: the publisher's tool that makes, checks and takes apart updaters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace {

void PrintOverview() {
    std::printf(
        "usage: kelvra-pack <command> [arguments]\n\n"
        "The publisher's tool for the Kelvra updater: it makes update archives and\n"
        "packages, stitches them into an updater, and checks the results.\n\ncommands:\n");
    std::vector<pack::Command> commands = pack::AllCommands();
    std::sort(commands.begin(), commands.end(),
              [](const pack::Command& a, const pack::Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto& c : commands) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\nkelvra-pack <command> --help shows a command's arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
        PrintOverview();
        return argc < 2 ? 2 : 0;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : pack::AllCommands()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            if (pack::WantsHelp(args)) {
                std::fputs(c.usage, stdout);
                return 0;
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kelvra-pack: unknown command '%s' (kelvra-pack --help lists them)\n", argv[1]);
    return 2;
}

// kelvra-pack: the publisher's tool that makes, checks and takes apart updaters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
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
    // --quiet may also come before the command's name.
    int first = 1;
    while (first < argc && !std::strcmp(argv[first], "--quiet")) {
        pack::SetOutputMode(pack::OutputMode::kQuiet);
        ++first;
    }
    argc -= first - 1;
    argv += first - 1;
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help")) {
        PrintOverview();
        return argc < 2 ? 2 : 0;
    }
    // A CI log shows each line as it is written, not all of them at the end.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    std::vector<std::string> args;
    bool ended = false, json = false;
    for (int i = 2; i < argc; ++i) {
        // --quiet is everyone's: taken out here, before the command's own options.
        if (!ended && !std::strcmp(argv[i], "--quiet")) {
            pack::SetOutputMode(pack::OutputMode::kQuiet);
            continue;
        }
        if (!std::strcmp(argv[i], "--")) ended = true;
        if (!ended && !std::strcmp(argv[i], "--json")) json = true;
        args.emplace_back(argv[i]);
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
        if (std::strcmp(c.name, argv[1]) == 0) {
            if (pack::WantsHelp(args)) {
                std::fputs(c.usage, stdout);
                return 0;
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kelvra-pack: unknown command '%s' (kelvra-pack --help lists them)\n",
                 argv[1]);
    return 2;
}

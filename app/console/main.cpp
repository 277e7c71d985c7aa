// kelvra-updater: the Kelvra update run on a terminal. The same run as the
// Windows updater's dialog, with the same guards, texts and codes; the
// packages are read from this program's own file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/console/console_frontend.h"
#include "base/cancel.h"
#include "base/strings.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/memory.h"
#include "platform/terminal.h"
#include "platform/user_folders.h"
#include "update/update_run.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;
// As other command-line programs: a script that got the arguments wrong is
// told so apart from an update that failed.
constexpr int kExitUsage = 2;

const char* const kUsageLine = "usage: kelvra-updater [--dir FOLDER] [--help] [--version]\n";

const char* const kHelp =
    "\n"
    "Brings an installed Kelvra game up to version 10. The packages (one per\n"
    "version step) are carried inside this program's own file. The installed\n"
    "version is read from Version.ini in the game folder ([Version]\n"
    "CheckVersion=2, CurrentVersion=1..9); each step extracts its package into\n"
    "the folder, merges its data-archive delta into data.kvh/data.kvf and then\n"
    "records the new CurrentVersion, so an interrupted run resumes with the step\n"
    "that did not finish.\n"
    "\n"
    "The game folder:\n"
    "  --dir FOLDER  use FOLDER and do not look anywhere else.\n"
    "  Otherwise the value 'path' of section\n"
    "  [HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra] in the registry file\n"
    "  /etc/kelvra/registry.ini, or in the file named by the environment variable\n"
    "  KELVRA_REGISTRY_FILE. When that gives nothing, the updater asks for the\n"
    "  folder on the terminal (no terminal on standard input: nothing chosen).\n"
    "\n"
    "It refuses to run while another kelvra-updater runs (c201), also one started\n"
    "by another user on the same game folder (it holds KelvraUpdate.lock there),\n"
    "or while a process named game.exe runs (c202). Ctrl-C cancels: the run\n"
    "stops after the file it is writing, and the next run repeats the unfinished\n"
    "step.\n"
    "\n"
    "--version prints the updater's version.\n"
    "\n"
    "Exit status:\n"
    "  0  the game is up to date (updated now, or nothing to do)\n"
    "  1  the update failed; the last line printed is the reason and its code\n"
    "  2  cancelled, or the arguments were wrong (a usage line is printed)\n";

// The run's stop signal, reached by the Ctrl-C handler. Setting it is one
// store to a lock-free atomic, which a signal handler may do.
base::CancelSignal g_cancel;
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_asking{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    // While the folder question waits nothing has been changed yet, and the
    // blocked read would not see the cancel: leave at once.
    if (g_asking.load()) std::_Exit(kExitCancelled);
    g_cancel.Set();
    g_interrupts.fetch_add(1);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "kelvra-updater: %s\n%s(kelvra-updater --help explains the options)\n",
                 message.c_str(), kUsageLine);
    return kExitUsage;
}

// Shows a start-up refusal as the Windows updater's message box would.
int Refuse(kelvra::Failure failure) {
    std::fprintf(stderr, "%s: %s\n", kelvra::kCaption, kelvra::StatusOf(failure).Text().c_str());
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installDir;
    bool dirGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(kUsageLine, stdout);
            std::fputs(kHelp, stdout);
            return kExitDone;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("kelvra-updater %s\n", KELVRA_VERSION);
            return kExitDone;
        }
        if (!std::strcmp(argv[i], "--dir")) {
            if (i + 1 >= argc) return Usage("--dir needs a folder");
            installDir = argv[++i];
            dirGiven = true;
        } else if (!std::strncmp(argv[i], "--dir=", 6)) {
            installDir = argv[i] + 6;
            dirGiven = true;
        } else {
            return Usage(std::string("unknown argument '") + argv[i] + "'");
        }
    }

    // The guard is held until the process ends.
    platform::SingleInstanceGuard guard;
    if (!guard.Acquire(kelvra::kCaption)) return Refuse(kelvra::Failure::kAlreadyRunning);
    if (platform::IsGameRunning()) return Refuse(kelvra::Failure::kGameRunning);

    platform::KeepHeapBetweenSteps();
    console::ConsoleFrontEnd frontEnd(platform::IsTerminal(platform::StdStream::kOut), g_asking);
    kelvra::CUpdateRun run(frontEnd, g_cancel, platform::ModulePath());
    if (dirGiven) run.SetInstallDir(installDir);
    run.SetLogFolder(platform::LogFolder());

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        // The run throws nothing: it reports every failure, running out of
        // memory included, itself.
        run.RunUpdate();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_one();
    });

    // Waits for the worker, telling the user what an interrupt does. The run
    // stops only where it is safe to; further interrupts wait all the same.
    int interruptsSeen = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            ended.wait_for(lock, std::chrono::milliseconds(50));
            const int interrupts = g_interrupts.load();
            // Two interrupts may arrive before this loop looks: each message once, in order.
            while (interruptsSeen < interrupts && interruptsSeen < 2) {
                ++interruptsSeen;
                lock.unlock();
                frontEnd.Note(interruptsSeen == 1
                                  ? "Cancelling: the update stops after the file it is writing."
                                  : "Still stopping; waiting for the current file to be complete.");
                lock.lock();
            }
        }
    }
    worker.join();
    frontEnd.Finish();

    switch (run.Outcome()) {
        case kelvra::RunOutcome::kCompleted:
        case kelvra::RunOutcome::kNoUpdateNeeded:
            return kExitDone;
        case kelvra::RunOutcome::kCancelled:
            frontEnd.Note("Cancelled; the next run resumes at version " +
                          std::to_string(run.Version()) + ".");
            return kExitCancelled;
        default:
            frontEnd.Note(run.LastStatus().Text());
            return kExitFailed;
    }
}

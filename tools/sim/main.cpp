// t640h-sim: a simulated T640H detector unit or ground modem for tests, benchmarks and training.
#include "sim_journal.h"
#include "sim_options.h"
#include "sim_replay.h"
#include "sim_server.h"
#include "sim_synthetic.h"
#include "sim_unit.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

// Written by the signal handler; main passes the read end to the server as its wake-up descriptor.
int stopPipe[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    // only async-signal-safe calls here; a full pipe already holds a wake-up
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &b, 1);
}

} // namespace

int main(int argc, char **argv)
{
    SimOptions options;
    std::string error;
    // Help exits with 0 and a bad command line with 2, before any source, journal or socket is set
    // up.
    switch (simParseOptions(argc, argv, options, error)) {
    case SimParse::Help:
        std::fputs(simHelpText(), stdout);
        return 0;
    case SimParse::Error:
        std::fprintf(stderr, "t640h-sim: %s\n", error.c_str());
        return 2;
    case SimParse::Run:
        break;
    }

    std::unique_ptr<SimSource> source;
    // With no replay file, a synthetic source seeded from --seed is used; otherwise every readable
    // record is loaded up front, and a file that cannot be loaded ends the program with 1.
    if (options.replayFile.empty()) {
        source = std::make_unique<SyntheticSource>(options.seed);
    } else {
        std::vector<ReplayRecord> records;
        size_t skipped = 0;
        if (!simLoadReplay(options.replayFile, records, skipped, error)) {
            std::fprintf(stderr, "t640h-sim: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "t640h-sim: replaying %zu records (%zu unreadable lines skipped)\n",
                     records.size(), skipped);
        source = std::make_unique<ReplaySource>(std::move(records));
    }

    SimJournal journal;
    if (!options.journalFile.empty() && !journal.open(options.journalFile)) {
        std::fprintf(stderr, "t640h-sim: cannot write the journal %s\n", options.journalFile.c_str());
        return 1;
    }

    // With a non-blocking pipe, the handler's write fails instead of blocking when the pipe is
    // full, and close-on-exec keeps the descriptors out of any child process.
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("t640h-sim: pipe");
        return 1;
    }
    // Until these handlers are installed, SIGINT and SIGTERM keep their default action and end the
    // process at once.
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a client that has gone away then returns an error rather than killing the
    // simulator.
    signal(SIGPIPE, SIG_IGN);

    SimUnit unit(options, *source);
    unit.preload(options.preloadGroups, options.preloadEntries);

    SimServer server(options, unit, journal);
    if (!server.start(error)) {
        std::fprintf(stderr, "t640h-sim: %s\n", error.c_str());
        return 1;
    }
    // The program returns 0 once run() comes back.
    server.run(stopPipe[0]);
    return 0;
}

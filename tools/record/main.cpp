// t640h-record: the headless recorder. Parses the command line, lists the units or records until
// stopped by a signal, --duration, or a unit that cannot be reached at the start.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "headless_recorder.h"
#include "monitor_settings.h"
#include "mxx_seeker.h"
#include "record_options.h"
#include "record_status.h"

namespace
{

int signalPipe[2] = {-1, -1};

// Only writes a byte: the files are closed by the event loop, after the measurement being written.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

int listUnits()
{
    std::unique_ptr<MXXSeeker> seeker;
    try {
        seeker = std::make_unique<MXXSeeker>();
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "t640h-record: %s\n", e.what());
        return 1;
    }
    for (const auto &unit : HeadlessRecorder::listUnits(*seeker)) {
        std::printf("%s\t%s\n", unit.first.toLocal8Bit().constData(), unit.second.toLocal8Bit().constData());
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    t640hSetIdentity();

    RecordOptions options;
    QString text;
    switch (parseRecordOptions(QCoreApplication::arguments(), options, text)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version:
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "t640h-record: %s\nTry 't640h-record --help'.\n",
                     text.toLocal8Bit().constData());
        return 2;
    case ParseOutcome::Run:
        break;
    }
    if (options.list) {
        return listUnits();
    }

    // Standard output carries the status alone: the diagnostic lines the device layer prints go to
    // standard error instead.
    const int statusFd = ::dup(STDOUT_FILENO);
    FILE *statusOut = statusFd >= 0 ? ::fdopen(statusFd, "w") : nullptr;
    if (!statusOut || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("t640h-record: standard output");
        return 1;
    }
    RecordStatus::Mode mode = RecordStatus::Mode::Line;
    if (options.quiet) {
        mode = RecordStatus::Mode::Quiet;
    } else if (options.json || !::isatty(statusFd)) {
        mode = RecordStatus::Mode::Json;
    }
    RecordStatus status(mode, statusOut);
    HeadlessRecorder recorder(options, status);
    QObject::connect(&recorder, &HeadlessRecorder::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!catchStopSignals()) {
        std::perror("t640h-record: signals");
        return 1;
    }
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &recorder, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        recorder.stop();
    });
    QString error;
    if (!recorder.start(error)) {
        std::fprintf(stderr, "t640h-record: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return app.exec();
}

// The simulator's link end: a TCP port on 127.0.0.1 or a pseudo-terminal, one client at a time.
// A single thread runs everything: it reads requests, answers them, makes measurements at the
// configured rate and writes whole frames in order, so a reply never lands inside another frame.
#pragma once

#include "mxx_frame.h"
#include "sim_fault.h"
#include "sim_journal.h"
#include "sim_options.h"
#include "sim_unit.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class SimServer
{
public:
    SimServer(const SimOptions &options, SimUnit &unit, SimJournal &journal);
    ~SimServer();

    // Opens the listening port or the pseudo-terminal and prints its "PORT"/"PTY" line.
    bool start(std::string &error);
    // Serves until a byte arrives on stopFd (written by the signal handler).
    void run(int stopFd);

private:
    struct Delayed {
        double due; // ms
        SimFrame frame;
    };

    bool openPty(std::string &error);
    bool waitForClient(int stopFd, bool &stop);
    void serveClient(int stopFd, bool &stop);
    void dropClient(const char *why);
    bool readInput();
    bool writeOutput(double now);
    void handleRequest(const uint8_t *bytes, size_t size);
    void sendFrame(const SimFrame &f, SimFrameKind kind);
    void queue(std::vector<uint8_t> bytes);
    void produce(double now);
    static void collect(void *user, const MXX_frame *frame, int frameLength);

    const SimOptions &options;
    SimUnit &unit;
    SimJournal &journal;
    SimFaultChain faults;

    int listenFd = -1;
    int ptyFd = -1;
    int clientFd = -1; // the TCP client, or ptyFd while a terminal client is attached
    std::unique_ptr<MXX_parser> parser;
    std::vector<std::vector<uint8_t>> received; // frames parsed from the last read
    std::deque<std::vector<uint8_t>> out;       // whole frames (and garbage) to write, in order
    size_t outOffset = 0;                       // bytes of out.front() already written
    size_t outBytes = 0;
    std::vector<Delayed> delayed; // replies a fault holds back until their time
    bool hangupPending = false;   // a fault ends the connection once the queue is out
    double hangupAt = 0.0;        // when the hang-up fault closes the drained connection
    double nextMeasurement = 0.0;
    double nextStatus = 0.0;
    double nextWrite = 0.0; // when a fault pauses between writes
};

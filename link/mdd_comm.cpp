/*
 * Identifies the unit on a new connection from its answers to probes. MDD_probe cycles through
 * three probe commands by attempt number. MDD_test_probe hands each received frame to the family
 * tests in table order, and the first test that accepts decides the type. Every test writes its
 * type before checking, so a rejected frame still changes *deviceType; the dispatcher resets it to
 * 0 when no test accepts. Tests built on testWithTries also set the connection's tries whether or
 * not they accept, so a frame that gets past M48 leaves tries at 3 unless M26 raises them to 6.
 */
#include "mdd_comm.h"

#include <cstring>

#include "mxx_comm.h"

namespace
{

// A reply to 8007 whose serial number starts with the given character.
bool serialStartsWith(const MXX_frame *frame, char first)
{
    // The length check keeps an empty serial reply from being read at byte 0; such a reply falls
    // through to M17.
    return frame->code == MDD_REPLY_SERIAL && MXX_frame_payload_length(frame) >= 1 &&
           MXX_frame_payload(frame)[0] == static_cast<uint8_t>(first);
}

// The families whose units need three tries per command set them as soon as they look at a frame.
int testWithTries(int connId, const MXX_frame *frame, int *deviceType, int type, char first)
{
    *deviceType = type;
    // The tries are set before the frame is checked, so a frame this test rejects still leaves the
    // connection at 3 tries.
    MXX_set_cmd_num_try(connId, 3);
    return serialStartsWith(frame, first);
}

int testSerial(const MXX_frame *frame, int *deviceType, int type, char first)
{
    *deviceType = type;
    return serialStartsWith(frame, first);
}

// Matches the declared test signature, which takes a non-const frame, so the public tests can sit
// in the table unchanged.
typedef int (*TestProc)(int, MXX_frame *, int *, int);

// Order matters: the detector ("E") and the air modem ("F") must win over M34 and M36.
const TestProc kTests[] = {M48_test_probe, M41_test_probe, M40_test_probe, M38_test_probe, M36_test_probe,
                           M34_test_probe, M32_test_probe, M30_test_probe, M28_test_probe, M26_test_probe,
                           M24_test_probe, M22_test_probe, M21_test_probe, M20_test_probe, M18_test_probe,
                           M17_test_probe, M16_test_probe, M15_test_probe};

} // namespace

int MDD_probe(int connId, int attempt)
{
    // Each command gets two tries in a row, e.g. attempt 7 gives 1 and reads the serial, attempt
    // 10 gives 4 and sends 1001; the serial read waits 100 ms, the other probes 1000 ms.
    switch (attempt % 6) {
    case 0:
    case 1:
        return MXX_send_cmd(connId, MDD_CMD_READ_SERIAL, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                            100, 0);
    case 2:
    case 3:
        return MXX_send_cmd(connId, MDD_CMD_PROBE_1109, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                            1000, 0);
    default:
        return MXX_send_cmd(connId, MDD_CMD_PROBE_1001, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                            1000, 0);
    }
}

int MDD_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt)
{
    // Earlier entries take precedence, e.g. a serial starting with 'F' goes to M41 as type 18.
    for (TestProc test : kTests) {
        if (test(connId, frame, deviceType, attempt)) {
            return 1;
        }
    }
    *deviceType = 0;
    return 0;
}

int M48_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    // sizeof of the literal counts its terminator, so the eight model characters are compared as a
    // prefix of the payload.
    const size_t modelLength = sizeof(MDD_M48_MODEL) - 1;
    *deviceType = 72;
    return frame->code == MDD_REPLY_SERIAL &&
           MXX_frame_payload_length(frame) >= static_cast<int>(modelLength) &&
           std::memcmp(MXX_frame_payload(frame), MDD_M48_MODEL, modelLength) == 0;
}

int M41_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 18, 'F');
}

int M40_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 17, 'E');
}

int M38_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 16, 'G');
}

int M36_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 15, 'F');
}

int M34_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 14, 'E');
}

int M32_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 13, 'D');
}

int M30_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 12, 'C');
}

int M28_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 11, 'B');
}

int M26_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    if (!testSerial(frame, deviceType, 9, '8')) {
        return 0;
    }
    // Six tries are set only after a match, overriding the 3 left by the earlier tests.
    MXX_set_cmd_num_try(connId, 6);
    return 1;
}

int M24_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    return testSerial(frame, deviceType, 8, '7');
}

int M22_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    return testSerial(frame, deviceType, 6, '6');
}

int M21_test_probe(int connId, MXX_frame *frame, int *deviceType, int)
{
    return testWithTries(connId, frame, deviceType, 10, 'A');
}

int M20_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    return testSerial(frame, deviceType, 5, '5');
}

int M18_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    return testSerial(frame, deviceType, 4, '2');
}

int M17_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    *deviceType = 3;
    // Accepts any serial reply, including an empty one, so it must stay after every serial-prefix
    // test.
    return frame->code == MDD_REPLY_SERIAL;
}

int M16_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    *deviceType = 2;
    // Reply 2001 answers the 1001 probe, which the serial-reading families never get to this
    // point.
    return frame->code == MDD_REPLY_1001;
}

int M15_test_probe(int, MXX_frame *frame, int *deviceType, int)
{
    *deviceType = 1;
    // Reply 2109 answers the 1109 probe sent on attempts 2 and 3 (mod 6).
    return frame->code == MDD_REPLY_1109;
}

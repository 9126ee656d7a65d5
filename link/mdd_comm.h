// Probing and identification of the unit on a new connection: the probe commands and the
// identification test of every module family, asked in a fixed order.
#pragma once

#include "mxx_frame.h"

enum {
    MDD_CMD_READ_SERIAL = 8007, // system module: read serial number; the reply (9007) carries it
    MDD_CMD_PROBE_1109 = 1109,  // probe of the M15 family, answered with 2109
    MDD_CMD_PROBE_1001 = 1001,  // probe of the M16 family, answered with 2001
    MDD_REPLY_SERIAL = MDD_CMD_READ_SERIAL + 1000,
    MDD_REPLY_1109 = MDD_CMD_PROBE_1109 + 1000,
    MDD_REPLY_1001 = MDD_CMD_PROBE_1001 + 1000
};

// Serial numbers of M48 units start with this eight-character model string.
#define MDD_M48_MODEL "M48-SPEC"

// Sends the probe of an attempt: 8007 for attempts 0 and 1 (mod 6), 1109 for 2 and 3, 1001 for 4 and 5.
// Returns 0 when it was written.
int MDD_probe(int connId, int attempt);

// Asks the module tests in order; non-zero when one accepts the frame, with its type in *deviceType,
// else 0 with *deviceType 0.
int MDD_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);

// One identification test per module family: writes its type, then returns non-zero if the frame is
// that family's answer to a probe.
int M48_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M41_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M40_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M38_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M36_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M34_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M32_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M30_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M28_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M26_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M24_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M22_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M21_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M20_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M18_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M17_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M16_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);
int M15_test_probe(int connId, MXX_frame *frame, int *deviceType, int attempt);

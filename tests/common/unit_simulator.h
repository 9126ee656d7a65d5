// Whether a test may run the unit simulator. CTest names it in T640H_SIM, built beside the programs
// under test: missing there, the build is broken and the test fails. Run by hand without the
// variable, a test that needs it is skipped.
#pragma once

#include <QFile>
#include <QTest>

#define T640H_REQUIRE_SIMULATOR()                                                                            \
    do {                                                                                                     \
        const QString simulator = qEnvironmentVariable("T640H_SIM");                                         \
        if (simulator.isEmpty()) {                                                                           \
            QSKIP("T640H_SIM does not name the unit simulator (run the test through CTest)");                \
        }                                                                                                    \
        if (!QFile::exists(simulator)) {                                                                     \
            QFAIL(qPrintable("the unit simulator is not built: " + simulator));                              \
        }                                                                                                    \
    } while (false)

// The texts of the status table for one live measurement, taken from a detector record (direct
// connection) or from an air frame (through the ground modem).
#pragma once

#include <QStringList>
#include <cstdint>

struct Measurement;

// The 27 texts of the status table, row by row. airStatus: the six bytes of the ground modem's last
// status (online, RSSI, LQI, channels); an air frame's signal rows come from it.
QStringList liveStatusTexts(const Measurement &m, bool doseUnitSv, const uint8_t airStatus[6]);

// A float in metres as whole metres, truncated toward zero (0 for values no int holds).
int wholeMetres(float metres);

// The monitor's settings store as the programs without a window read it: the same identity, so that a
// crew sets the connection and the export folder once in the window.
#pragma once

#include <QString>

// Organisation and application names, domain and version of the settings store.
void t640hSetIdentity();

// The unit the window connects to ("ConnectionString") and its export folder ("ExportPath"); empty
// when never set.
QString storedConnectionString();
QString storedExportPath();

// The start-up steps that come before the main window, shared by the program and its tests.
#pragma once

#include <QString>

#include "monitor_settings.h"

// Reads "ScaleFactor" (percent, default 100) from dir/scale_factor.ini, switches high-DPI scaling
// on and puts the scale into QT_SCALE_FACTOR ("1.5" for 150). Call before the application exists.
void t640hApplyScaleFactor(const QString &dir);
// Registers data/res.dat (relative to the working directory) at the resource root; a missing
// bundle leaves the program without icons and style sheet.
void t640hRegisterResources();
// What follows the application object's creation, before the main window: high-DPI pixmaps, the
// resource bundle, the "Fusion" style and the settings identity.
void t640hPrepareApplication();

#include "log_format.h"

const LogFormat LogFormat::direct = {"Altitude[m]", "Bar. altitude", true, -1, -1, "", "spect1_", true, true,
                                     true};
const LogFormat LogFormat::air = {"Altitude[m]", "Bar. altitude", true, 6,    1,
                                  "m",           "spect_",        true, true, true};
const LogFormat LogFormat::download = {"Altitude", "Bar. Altitude", false, 6,     1,
                                       "",         "spect_",        false, false, false};

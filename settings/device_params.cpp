/*
 * Reads the unit's parameters and lists the dose unit and four calibration coefficients in a
 * ParamsDialog. The value each editor starts with is noted before exec. On accept, only fields
 * whose editor differs from that value are taken from the dialog; the rest keep the unit's bytes.
 * The clock is set first when asked, then the parameters are stored, and both failures are
 * gathered into one error box.
 */
#include "device_params.h"

#include <QDateTime>
#include <QMessageBox>
#include <QStringList>

#include <cstring>
#include <iostream>

#include "m17_protocol.h"
#include "m40_protocol.h"
#include "params_dialog.h"

namespace
{

const double coefficientMin = -999999;
const double coefficientMax = 9999999;
const int coefficientDecimals = 6;

// A field is written back with its exact bytes unless its editor was changed: the editors round
// to six decimals and clamp to their range, and the unit list shows any non-zero unit as nSv/hr.
template <typename T>
T readBack(const ParamsDialog &dialog, const QString &label, const QVariant &shown, T original)
{
    const QVariant edited = dialog.value(label, QString(), original);
    // Compares against the shown value, not original: 1.23456789 shows as 1.234568, and writing
    // the unchanged editor's value would store that rounding.
    return edited != shown ? edited.value<T>() : original;
}

struct Coefficient {
    const char *label;
    const char *name;
    float M40_params::*field;
};
// This order is the index order of shownCoefficients below.
const Coefficient coefficients[] = {
    {QT_TRANSLATE_NOOP("DeviceParams", "DR calib A"), "Params.DRCalibA", &M40_params::drCalibA},
    {QT_TRANSLATE_NOOP("DeviceParams", "DR calib B"), "Params.DRCalibB", &M40_params::drCalibB},
    {QT_TRANSLATE_NOOP("DeviceParams", "DR calib C"), "Params.DRCalibC", &M40_params::drCalibC},
    {QT_TRANSLATE_NOOP("DeviceParams", "DR calib K"), "Params.DRCalibK", &M40_params::drCalibK}};

} // namespace

DeviceParams::DeviceParams(QSharedPointer<M17Protocol> m17Protocol, QSharedPointer<M40Protocol> m40Protocol)
    : m17Protocol(std::move(m17Protocol)), m40Protocol(std::move(m40Protocol))
{
}

bool DeviceParams::show(const QString &product)
{
    M40_params params;
    // Zeroed so that no field holds indeterminate bytes if getParams leaves it unwritten.
    std::memset(&params, 0, sizeof params);
    if (!m40Protocol->getParams(params)) {
        QMessageBox::critical(nullptr, tr("Error"), tr("Cannot read device parameters!"));
        return false;
    }
    const QString serial = m17Protocol->getSerial();
    const QString title = product + " params";
    // mid(3, 5) takes up to five characters from index 3; the whole name is then lowercased.
    const QString fileName = (product + "_" + serial.mid(3, 5) + "_params.txt").toLower();

    ParamsDialog dialog(title, fileName, ParamsDialog::SaveButton | ParamsDialog::LoadButton);
    dialog.addParam(tr("Set current time"), QString(""), false)
        .addParam(tr("Dose rate units"), "Params.DRDoseUnits", params.doseUnits != 0 ? 1u : 0u,
                  QStringList{"nGy/hr", "nSv/hr"})
        .addSection(tr("DR Calibration"), QString(""), false);
    // Each editor is limited to the coefficient range with six decimals, which is where rounding
    // and clamping come from.
    for (const Coefficient &c : coefficients) {
        dialog.addParam(tr(c.label), c.name, QVariant(float(params.*c.field)), coefficientMin, coefficientMax,
                        coefficientDecimals);
    }
    // Read after the editors are built and before exec, so these are the values as shown, already
    // rounded.
    const QVariant shownUnits = dialog.value(tr("Dose rate units"), QString(), 0);
    QVariant shownCoefficients[4];
    for (int i = 0; i < 4; ++i) {
        shownCoefficients[i] = dialog.value(tr(coefficients[i].label), QString(), 0.0);
    }

    // A rejected dialog sends nothing to the unit, not even the clock.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }

    params.doseUnits = readBack(dialog, tr("Dose rate units"), shownUnits, uint32_t(params.doseUnits));
    for (int i = 0; i < 4; ++i) {
        const Coefficient &c = coefficients[i];
        params.*c.field = readBack(dialog, tr(c.label), shownCoefficients[i], float(params.*c.field));
    }
    const bool setClock = dialog.value(tr("Set current time"), QString(), false).toBool();

    // The dialog has closed by now: a failure is shown in a box of its own.
    QStringList failures;
    if (setClock) {
        const bool ok = m17Protocol->setTime(QDateTime::currentDateTime());
        std::cout << "Set time: " << (ok ? "OK" : "FAILED") << std::endl;
        if (!ok) {
            failures << tr("Cannot set the device time!");
        }
    }
    // Stored on every accept, even when no field was edited.
    if (!m40Protocol->setParams(params)) {
        std::cout << "FAILED store params!" << std::endl;
        failures << tr("Cannot store device parameters!");
    }
    if (!failures.isEmpty()) {
        QMessageBox::critical(nullptr, tr("Error"), failures.join("\n"));
    }
    // True despite failures: the error box above has already reported them.
    return true;
}

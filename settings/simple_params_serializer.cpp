/*
 * Reads a text file of "key = value" lines into a string table, lets callers store and load
 * entries by a flat key or by a path of parts joined with dots, and writes the whole table back
 * sorted by key. Reading and writing convert some keys. Percent keys are fractions in the table
 * and percentages in the file. Hexadecimal keys and the error mask are decimal digits in the table
 * and "0x" text in the file. Identity keys stay in the table but are skipped on save, and the
 * pass-phrase key is stored as typed.
 */
#include "simple_params_serializer.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTextStream>

#include <algorithm>

namespace
{

// Kept in the table as a fraction, in the file as a percentage.
bool isPercentKey(const QString &key)
{
    static const QSet<QString> keys{"SlaveParams.defaults.ppCs137", "SlaveParams.defaults.fwhmCs137",
                                    "SlaveParams.actual.ppCs137", "SlaveParams.actual.fwhmCs137"};
    return keys.contains(key);
}

// Kept in the table as decimal digits, in the file as "0x" and hexadecimal digits.
bool isHexKey(const QString &key)
{
    static const QSet<QString> keys{"SlaveParams.defaults.Oscillator",
                                    "SlaveParams.actual.Oscillator",
                                    "SlaveParams.defaults.Flags",
                                    "SlaveParams.actual.Flags",
                                    "SlaveParams.defaults.chsumLUT",
                                    "SlaveParams.actual.chsumLUT",
                                    "Params.dpdata0",
                                    "Params.dpdata1",
                                    "Params.supress_stab",
                                    "Params.setup_iwrap",
                                    "Params.bt_hf_uuid",
                                    "Params.bt_hf_type",
                                    "Params.bt_gps_uuid",
                                    "Params.show_dose",
                                    "Params.dose_filter_len"};
    return keys.contains(key);
}

const QString errorMaskKey = QStringLiteral("Params.error_mask");
const QString passPhraseKey = QStringLiteral("Params.manual_mode_passphrase");

// Identity and model flags of a unit: read so that a dialog can show them, never written to a file,
// so that loading a file can never change them on another unit.
bool isNeverWritten(const QString &key)
{
    static const QSet<QString> keys{"Params.serial_no",
                                    "Params.set_current_time",
                                    "Params.pws_revision",
                                    "Params.cpu_revision",
                                    "Velmora serial number",
                                    "Params.model.has_hama",
                                    "Params.Serial number",
                                    "Params.disable_bluetooth",
                                    "Params.velmora_logo",
                                    "Params.Velmora logo",
                                    "Params.model",
                                    "Params.",
                                    "Params",
                                    ""};
    // Besides the listed keys, every key under either model prefix is held back too.
    return keys.contains(key) || key.startsWith(QLatin1String("Params.model.")) ||
           key.startsWith(QLatin1String("Params.Model "));
}

// "0x1f" (surrounding blanks allowed) as decimal digits; the text itself when it is not of that form.
QString hexToDecimal(const QString &value)
{
    const QString text = value.trimmed();
    if (!text.startsWith(QLatin1String("0x"))) {
        return value;
    }
    bool ok = false;
    const qulonglong number = text.mid(2).toULongLong(&ok, 16);
    // Digits that do not parse as base 16, such as "0xzz", return the untouched input with its
    // blanks; "0x1f" gives "31".
    return ok ? QString::number(number) : value;
}

// Joins the non-empty path elements and the name with dots: {"SlaveParams", "", "actual"} and
// "Flags" give "SlaveParams.actual.Flags", and an empty path gives the name alone.
QString nestedKey(const QStringList &path, const QString &name)
{
    QString key;
    for (const QString &element : path) {
        if (!element.isEmpty()) {
            key += element + QLatin1Char('.');
        }
    }
    return key + name;
}

} // namespace

SimpleParamsSerializer::SimpleParamsSerializer(const QString &fileName)
{
    QFile file(fileName);
    // A missing or unreadable file leaves the table empty instead of failing; callers then only
    // see defaults from load.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList parts = line.split(QLatin1Char('='));
        // Lines with no '=' or with more than one, such as blank lines, are skipped.
        if (parts.size() != 2) {
            continue;
        }
        QString key = parts[0].simplified();
        // A bare key gets the common prefix, so "serial_no = 5" is stored under
        // "Params.serial_no".
        if (!key.contains(QLatin1String("Params"))) {
            key.prepend(QLatin1String("Params."));
        }
        QString value = parts[1];
        // Checked before the decimal-point rewrite below so that commas and dots in the pass
        // phrase survive; only the one blank after '=' is dropped.
        if (key == passPhraseKey) {
            // a secret: kept as typed and never echoed anywhere
            if (value.startsWith(QLatin1Char(' '))) {
                value.remove(0, 1);
            }
            table[key] = value;
            continue;
        }
        value.replace(QLatin1Char(','), decimalPoint).replace(QLatin1Char('.'), decimalPoint);
        if (isPercentKey(key)) {
            // Percent values are stored as fractions with six significant digits: "12.5" becomes
            // "0.125", and saveAll multiplies by 100 again.
            table[key] = QString::number(locale.toDouble(value.trimmed()) / 100, 'g', 6);
        } else if (isHexKey(key) || key == errorMaskKey) {
            table[key] = hexToDecimal(value);
        } else {
            table[key] = value;
        }
    }
}

ParamsSerializerPtr SimpleParamsSerializer::createSerializer(const QString &fileName)
{
    // An empty name gives an empty table, for a serializer that is only stored into and saved.
    if (fileName.isEmpty()) {
        return ParamsSerializerPtr(new SimpleParamsSerializer());
    }
    return ParamsSerializerPtr(new SimpleParamsSerializer(fileName));
}

void SimpleParamsSerializer::store(const QString &key, const QString &value)
{
    table[key] = value;
}

void SimpleParamsSerializer::store(const QStringList &path, const QString &name, const QString &value)
{
    table[nestedKey(path, name)] = value;
}

QString SimpleParamsSerializer::load(const QString &key, const QString &defaultValue)
{
    return table.value(key, defaultValue);
}

QString SimpleParamsSerializer::load(const QStringList &path, const QString &name,
                                     const QString &defaultValue)
{
    return table.value(nestedKey(path, name), defaultValue);
}

bool SimpleParamsSerializer::saveAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        return false;
    }
    // Sorting gives the written file a stable key order that does not depend on hash order.
    QStringList keys = table.keys();
    std::sort(keys.begin(), keys.end());
    QTextStream out(&file);
    for (const QString &key : keys) {
        const QString &value = table[key];
        if (isNeverWritten(key)) {
            continue;
        }
        if (isPercentKey(key)) {
            // Back to a percentage, written as a float: a stored "0.125" is written as 12.5.
            out << key << " = " << float(value.toDouble() * 100) << '\n';
        } else if (isHexKey(key)) {
            // Decimal digits go back to lower-case hexadecimal: "31" is written as "0x1f".
            out << key << " = 0x" << QString::number(value.toULongLong(), 16) << '\n';
        } else if (key == errorMaskKey) {
            // read as decimal digits (above), so written back as the hexadecimal it came from
            bool ok = false;
            const qulonglong mask = value.toULongLong(&ok);
            out << key << " = 0x" << (ok ? QString::number(mask, 16) : value) << '\n';
        } else {
            out << key << " = " << value << '\n';
        }
    }
    out.flush();
    // Success needs both the stream and the file to report no error after the flush.
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

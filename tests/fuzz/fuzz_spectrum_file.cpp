// Arbitrary bytes as a spectrum file: whatever it holds, the reader gives exactly one spectrum of counts.
#include <QList>

#include "fuzz_support.h"
#include "spectrum_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::writeFile(QStringLiteral("spect_000001.spc"), data, size);
    QList<int> counts{1, 2, 3};
    SpectrumFile::load(path, counts);
    if (counts.size() != LogChannels) {
        std::abort();
    }
    return 0;
}

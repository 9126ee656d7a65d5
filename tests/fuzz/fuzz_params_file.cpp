// Arbitrary bytes as a parameter file: read, written back, and the written file read again. Reading
// must never fail hard, and a table read from a file must always be writable.
#include "fuzz_support.h"
#include "simple_params_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString in = fuzz::writeFile(QStringLiteral("params.txt"), data, size);
    const QString out = fuzz::workDir().filePath(QStringLiteral("params-out.txt"));
    SimpleParamsSerializer first(in);
    first.load(QStringLiteral("Params.error_mask"), QString());
    first.load({QStringLiteral("SlaveParams"), QStringLiteral("actual")}, QStringLiteral("ppCs137"),
               QString());
    if (!first.saveAll(out)) {
        std::abort();
    }
    SimpleParamsSerializer second(out);
    if (!second.saveAll(out)) {
        std::abort();
    }
    return 0;
}

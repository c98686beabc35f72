// libFuzzer target: any text for the JSON reader and the script evaluator.
// Nothing may crash, and what the reader gives must write as JSON that reads
// back to the same thing.
#include "webserver/JSON.h"
#include "webserver/cJSONScript.h"

#include "platform/vbrt/Error.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct SilentDialogs : tvl::ScriptDialogs {
    void information(const QString &, const QString &) override {}
    void warning(const QString &, const QString &) override {}
    QString input(const QString &, const QString &, const QString &preset) override { return preset; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const tvl::JsonValue value = tvl::FromJsonText(text);
    (void)tvl::JsonParseErrors();
    if (!value.isNull()) {
        const QString written = tvl::ToJsonText(value);
        const tvl::JsonValue reread = tvl::FromJsonText(written);
        if (!tvl::JsonParseErrors().isEmpty() || tvl::ToJsonText(reread) != written)
            std::abort();
    }

    SilentDialogs dialogs;
    tvl::cJSONScript script(&dialogs);
    try {
        (void)script.Eval(text);
    } catch (const tvl::vbrt::Error &) {
        // failures the evaluator passes to its caller
    }
    return 0;
}

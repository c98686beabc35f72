// Phonetic keys over 100,000 artist and title strings, as the index job builds
// them for a whole library. Reports words per second (words of the input).
#include "foundation/PhoneticKey.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

struct Corpus {
    QStringList texts;
    qint64 words = 0;
};

// Deterministic artist/title-like strings: German and English syllables,
// umlauts, "ß", one-letter words, digits and punctuation.
const Corpus &corpus()
{
    // Built on the first call, which comes before the timed loop, so generating the corpus is
    // never part of the measured time.
    static const Corpus c = [] {
        const QStringList syllables = {
            QStringLiteral("sch"),  QStringLiteral("wa"), QStringLiteral("rz"),  QStringLiteral("nacht"),
            QStringLiteral("ba"),   QStringLiteral("ck"), QStringLiteral("lie"), QStringLiteral("be"),
            QStringLiteral("tion"), QStringLiteral("ph"), QStringLiteral("kn"),  QStringLiteral("gh"),
            QStringLiteral("ä"),    QStringLiteral("ö"),  QStringLiteral("ü"),   QStringLiteral("ß"),
            QStringLiteral("ro"),   QStringLiteral("y"),  QStringLiteral("wi"),  QStringLiteral("xa"),
            QStringLiteral("dge"),  QStringLiteral("th"), QStringLiteral("mo"),  QStringLiteral("ni"),
            QStringLiteral("ster"), QStringLiteral("la"), QStringLiteral("ve"),  QStringLiteral("ci")};
        // Plain space appears three times, so it is drawn for 3 of every 9 joins.
        const QStringList separators = {QStringLiteral(" "),   QStringLiteral(" "),   QStringLiteral(" "),
                                        QStringLiteral(" & "), QStringLiteral(" - "), QStringLiteral(", "),
                                        QStringLiteral(" a "), QStringLiteral(" 2 "), QStringLiteral("/")};
        // The fixed seed gives the same 100,000 strings on every run, so results stay comparable.
        QRandomGenerator random(4711);
        Corpus built;
        built.texts.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // bounded(5) yields 0 to 4, so each string has 1 to 5 words.
            const int wordCount = 1 + int(random.bounded(5));
            QString text;
            for (int w = 0; w < wordCount; ++w) {
                if (w > 0)
                    text += separators[random.bounded(separators.size())];
                // Each word is 1 to 3 syllables, so the first word is never empty when its first
                // letter is capitalised.
                const int parts = 1 + int(random.bounded(3));
                for (int p = 0; p < parts; ++p)
                    text += syllables[random.bounded(syllables.size())];
                if (w == 0)
                    text[0] = text[0].toUpper();
            }
            // Counts only the syllable words: the "a" and "2" inside separators are not included.
            built.words += wordCount;
            built.texts.append(text);
        }
        return built;
    }();
    return c;
}

void BM_PhoneticKey100k(benchmark::State &state)
{
    const Corpus &c = corpus();
    // Summing key lengths and passing the total to DoNotOptimize keeps every computed key in use.
    qint64 keyChars = 0;
    for (auto _ : state) {
        for (const QString &text : c.texts) {
            const QString key = tvl::PhoneticKey(text);
            keyChars += key.size();
            benchmark::DoNotOptimize(key.constData());
        }
    }
    benchmark::DoNotOptimize(keyChars);
    // kIsRate divides by the measured time; for example, 300,000 words over 3 iterations in 1.5 s
    // gives 600,000 words per second.
    state.counters["words_per_second"] =
        benchmark::Counter(double(c.words) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["strings_per_second"] =
        benchmark::Counter(double(c.texts.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhoneticKey100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

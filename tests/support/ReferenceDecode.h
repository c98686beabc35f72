#pragma once
// The samples a file holds, decoded from its start without seeking: what a
// test compares played audio with.
#include "platform/gxmplay/Mp3Stream.h"

#include <QString>
#include <QVector>

namespace tvl::test {

struct Reference {
    int rate = 0;
    QVector<float> samples; // interleaved stereo

    qint64 count() const { return samples.size() / 2; }
    QVector<float> slice(qint64 from, qint64 to) const { return samples.mid(from * 2, (to - from) * 2); }
};

// Empty (rate 0) when the file cannot be opened.
inline Reference decodeReference(const QString &path)
{
    gxmplay::Mp3Stream s;
    Reference r;
    if (!s.open(path))
        return r;
    r.rate = s.info().sampleRate;
    r.samples.resize(s.info().samples * 2);
    qint64 got = 0;
    while (got < s.info().samples) {
        const int n =
            s.readStereo(r.samples.data() + got * 2, int(qMin<qint64>(4096, s.info().samples - got)));
        if (n <= 0)
            break;
        got += n;
    }
    r.samples.resize(got * 2);
    return r;
}

} // namespace tvl::test

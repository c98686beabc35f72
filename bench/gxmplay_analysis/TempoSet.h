#pragma once
// The generated tempo test set: pieces of tests/gxmplay_analysis/GrooveSignals.h
// written as WAV files, encoded to MP3 with Debian's lame, and their truth
// in "truth.tsv" beside them (file, tempo, kind and how each was made).
// The same seed gives the same set.
#include "tests/gxmplay_analysis/GrooveSignals.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>

namespace tvl::bench {

struct TempoFile {
    QString mp3;
    tvl::test::Groove groove;
};

inline bool writeWav(const QString &path, const std::vector<float> &samples, int rate)
{
    QByteArray pcm;
    pcm.reserve(int(samples.size() * 2));
    for (float s : samples) {
        const auto v = qint16(std::clamp(std::lround(s * 32767.0), -32768L, 32767L));
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const QByteArray head = "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) +
                            le16(1) + le32(quint32(rate)) + le32(quint32(rate * 2)) + le16(2) + le16(16) +
                            "data" + le32(quint32(pcm.size()));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head + pcm) == head.size() + pcm.size();
}

// Makes the set in dir (files already there are kept). With keepWav the WAV
// files stay beside the MP3s. Returns the files, empty on a failure (error
// says which).
inline std::vector<TempoFile> makeTempoSet(const QString &dir, unsigned seed, int count, double seconds,
                                           bool keepWav, QString *error)
{
    constexpr int kRate = 44100;
    QDir().mkpath(dir);
    std::vector<TempoFile> out;
    QFile truth(dir + QStringLiteral("/truth.tsv"));
    if (!truth.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write ") + truth.fileName();
        return {};
    }
    QTextStream t(&truth);
    t << "file\tbpm\tkind\tswing\tbass\tpad\tintro_s\tsnr_db\tpeak_db\tseconds\tseed\n";
    const auto set = tvl::test::grooveSet(count, seed, seconds);
    for (size_t i = 0; i < set.size(); ++i) {
        const auto &g = set[i];
        const QString name =
            QStringLiteral("%1-%2").arg(i, 3, 10, QLatin1Char('0')).arg(tvl::test::grooveName(g.kind));
        const QString mp3 = dir + QLatin1Char('/') + name + QStringLiteral(".mp3");
        const QString wav = dir + QLatin1Char('/') + name + QStringLiteral(".wav");
        if (!QFile::exists(mp3) || (keepWav && !QFile::exists(wav))) {
            if (!writeWav(wav, tvl::test::render(kRate, g), kRate)) {
                *error = QStringLiteral("cannot write ") + wav;
                return {};
            }
            QProcess lame;
            lame.start(QStringLiteral("lame"),
                       {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"), wav, mp3});
            if (!lame.waitForFinished(120000) || lame.exitStatus() != QProcess::NormalExit ||
                lame.exitCode() != 0) {
                QFile::remove(mp3);
                *error = QStringLiteral("cannot encode with lame (Debian package lame)");
                return {};
            }
            if (!keepWav)
                QFile::remove(wav);
        }
        t << name << ".mp3\t" << QString::number(g.bpm, 'f', 2) << '\t' << tvl::test::grooveName(g.kind)
          << '\t' << g.swing << '\t' << int(g.bass) << '\t' << int(g.pad) << '\t' << g.intro << '\t'
          << g.snrDb << '\t' << g.gainDb << '\t' << g.seconds << '\t' << g.seed << '\n';
        out.push_back({mp3, g});
    }
    return out;
}

} // namespace tvl::bench

#include "playlistbackup/BackupNames.h"

#include "platform/shell/FileNames.h"
#include "playlistbackup/M3URows.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QTextBoundaryFinder>

#include <stdexcept>

namespace tvl::BackupNames {

namespace {

qsizetype bytesOf(const QString &text)
{
    return QFile::encodeName(text).size();
}

// The name cleaned for the file system, not yet escaped; a Null name is
// refused, and so is one that leaves nothing when noName is given.
QString cleaned(const QVariant &name, const char *noName)
{
    if (name.isNull() || !name.isValid())
        throw std::runtime_error("Ungültige Verwendung von Null");
    QString clean = M3URows::plainFileNamePart(name.toString());
    if (clean.isEmpty() && noName)
        throw std::runtime_error(noName);
    return clean;
}

QString copySuffix(int copy)
{
    return copy > 1 ? QStringLiteral(" (%1)").arg(copy) : QString();
}

} // namespace

QString prefix(qint64 number)
{
    return QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

Name fitted(const QString &prefix, const QString &cleanName, const QString &suffix)
{
    const QString head = prefix + QLatin1Char('-');
    Name name{head + shell::escapedText(cleanName) + suffix, false};
    if (bytesOf(name.text) <= MaxNameBytes)
        return name;
    name.shortened = true;
    const QString mark =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(cleanName.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    // The name cut after a whole character (with its accents), its
    // control characters escaped as in every name the suite makes.
    auto cutAt = [&](qsizetype end) {
        QString kept = cleanName.left(end);
        while (kept.endsWith(QLatin1Char(' ')))
            kept.chop(1);
        return head + shell::escapedText(kept) + mark + suffix;
    };
    QList<qsizetype> ends{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, cleanName);
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary())
        ends << end;
    // The longest cut that fits: a longer cut is never a shorter name.
    qsizetype fits = 0;
    qsizetype over = ends.size();
    while (over - fits > 1) {
        const qsizetype middle = (fits + over) / 2;
        if (bytesOf(cutAt(ends[middle])) <= MaxNameBytes)
            fits = middle;
        else
            over = middle;
    }
    name.text = cutAt(ends[fits]);
    return name;
}

Name groupFolder(qint64 groupNumber, const QVariant &groupName, int copy)
{
    return fitted(prefix(groupNumber), cleaned(groupName, nullptr), copySuffix(copy));
}

Name playlistFile(qint64 playlistNumber, const QVariant &playlistName, int copy)
{
    return fitted(prefix(playlistNumber), cleaned(playlistName, "Die Playlist hat keinen Namen."),
                  copySuffix(copy) + QStringLiteral(".m3u"));
}

} // namespace tvl::BackupNames

/*
 * Exports one playlist with copies of its audio files, in one of two ways: from the owner's
 * Template, or from a folder kind and a file kind. Both load the playlist's rows, build a relative
 * path for each entry, and pick a copy name that no other source has taken in this export. They
 * then add the entry's path line to an M3UFile, report progress and copy the audio file once per
 * copy name. The playlist file is saved at the end, and also after a failure with the lines
 * gathered so far. Each folder level is made before anything goes into it, and every problem is
 * reported through the owner rather than thrown.
 */
#include "playlistbackup/M3UExporter.h"

#include "library/TVLFunction.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/shell/FileNames.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/TvlM3U.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>

namespace tvl {

namespace {

// A Null column gives an empty text.
QString textOf(const M3URow &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    return v.isNull() ? QString() : v.toString();
}

QString zeroPadded(qint64 value, int width)
{
    // Zero-filled on the left up to width: 7 with width 2 gives "07"; a value wider than width is
    // kept whole, so 123 gives "123".
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// The characters the old file kinds turn into blanks (control characters
// are blanked before: the name is part of a playlist line).
const QString &fileKindChars()
{
    static const QString chars = QStringLiteral("_/\\:*?<>|\"");
    return chars;
}

QString extensionOf(const QString &fileName)
{
    // Takes the text after the last dot: "a.b.mp3" gives "mp3", and a name without a dot gives an
    // empty text.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

} // namespace

QString M3UExporter::OneFolderLevel(const QString &text)
{
    // The path is a line of the playlist too, where a backslash separates
    // folders: control characters become blanks, not escapes.
    QString out = shell::blankedText(text);
    out.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    const QString trimmed = out.trimmed();
    // Only a text made of nothing but dots (once trimmed) is changed: ".." becomes "__" and " . "
    // becomes " _ ", while "a.b" is kept.
    if (!trimmed.isEmpty() && trimmed.count(QLatin1Char('.')) == trimmed.size())
        out.replace(QLatin1Char('.'), QLatin1Char('_'));
    return out;
}

QString M3UExporter::CollapseBlanks(const QString &text)
{
    // Built once; only spaces count as blanks here, not tabs.
    static const QRegularExpression blanks(QStringLiteral(" {2,}"));
    QString out = text.trimmed();
    out.replace(blanks, QStringLiteral(" "));
    return out;
}

void M3UExporter::report(const QString &detail)
{
    // Only reports and throws nothing, so the export goes on with the next entry.
    m_m3u.ReportMessage(TvlM3U::MsgFileError, detail, QStringLiteral("Rollwarden"), 0);
}

void M3UExporter::MakeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return;
    // mkdir makes one level only; callers make each parent first, level by level.
    if (!QDir().mkdir(path))
        report(QStringLiteral("Ordner kann nicht angelegt werden: %1").arg(path));
}

bool M3UExporter::insideExportFolder(const QString &path) const
{
    // cleanPath resolves "..", so "base/a/../../x" is refused. The trailing "/" in the check keeps
    // "base2/x" from passing as inside "base", and the base folder itself is not inside.
    const QString base = QDir::cleanPath(QFileInfo(m_m3u.sM3UBasPath).absoluteFilePath());
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return target.startsWith(base + QLatin1Char('/'));
}

void M3UExporter::CopyAudioFile(const QString &source, const QString &target)
{
    if (!insideExportFolder(target)) {
        report(QStringLiteral("Ziel außerhalb des Exportordners: %1").arg(target));
        return;
    }
    if (QFileInfo::exists(target)) {
        report(QStringLiteral("Datei existiert bereits: %1").arg(target));
        return;
    }
    if (!QFileInfo(source).isFile()) {
        report(QStringLiteral("Datei nicht gefunden: %1").arg(source));
        return;
    }
    // Through the safe-write layer: whole and on the disk, or not there at
    // all; a file someone makes at target meanwhile is kept.
    if (!safewrite::copyFile(source, target, safewrite::Existing::Keep))
        report(QStringLiteral("Datei kann nicht kopiert werden: %1").arg(target));
}

std::pair<QString, bool> M3UExporter::ownCopyName(const QString &relative, const QString &source)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = relative.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the first character of the file name. So "Rock/Song.mp3" becomes
    // "Rock/Song (2).mp3", while "Rock/.mp3" becomes "Rock/.mp3 (2)".
    const qsizetype cut = dot > slash + 1 ? dot : relative.size();
    // Tries copy 1, 2, 3… until a name is neither held in m_copies for another source nor, from 2
    // on, already on disk.
    for (int copy = 1;; ++copy) {
        const QString name =
            copy == 1 ? relative : relative.left(cut) + QStringLiteral(" (%1)").arg(copy) + relative.mid(cut);
        const auto it = m_copies.constFind(name);
        if (it != m_copies.constEnd()) {
            if (*it == source)
                return {name, false}; // the same file listed again: the same copy
            continue;
        }
        // A file there from before this export is left to CopyAudioFile
        // (kept and reported) under the name asked for; a name of our own
        // is one nothing has.
        if (copy > 1 && QFileInfo::exists(m_m3u.sM3UBasPath + name))
            continue;
        m_copies.insert(name, source);
        return {name, true};
    }
}

void M3UExporter::addPath(M3UFile &file, const QString &relative)
{
    // Split at the last "/"; without one (slash -1) the folder is empty and the whole text is the
    // name.
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (!file.addPath(relative.left(slash + 1), relative.mid(slash + 1)))
        report(QStringLiteral("Der Pfad kann aus einer Liste ohne Kopfzeilen nicht so gelesen werden: %1")
                   .arg(relative));
}

QString M3UExporter::expandTemplate(const QString &sTemplate, const M3URow *rec, qint32 lCount)
{
    // Digits of the entry count, at least 2: 150 entries give width 3, so %TP of entry 7 is "007";
    // 5 entries give "05".
    const int width = qMax(2, int(QString::number(qAbs(qint64(lCount))).size()));
    QString text = sTemplate;
    auto put = [&text](const char *placeholder, const QString &value) {
        // Matched without regard to case.
        text.replace(QString::fromLatin1(placeholder), value, Qt::CaseInsensitive);
    };
    // Without a row, each placeholder gets a word naming it, a sample of the path; Template2Path
    // then makes no folders.
    if (!rec) {
        put("%GN", QStringLiteral("Gruppenname"));
        put("%A", QStringLiteral("Album"));
        put("%I", QStringLiteral("Interpret"));
        put("%N", QStringLiteral("Titel"));
        put("%G", QStringLiteral("Genre"));
        put("%P", QStringLiteral("Playlistname"));
        put("%O", QStringLiteral("Original-Dateiname"));
        put("%TO", QStringLiteral("01"));
        put("%TP", QStringLiteral("01"));
        return text;
    }
    // %GN goes before %G, or %G would take the start of "%GN" and leave an "N" behind.
    put("%GN", OneFolderLevel(textOf(*rec, "GroupName")));
    put("%A", OneFolderLevel(textOf(*rec, "Album")));
    put("%I", OneFolderLevel(textOf(*rec, "Interpret")));
    put("%N", OneFolderLevel(textOf(*rec, "Titel")));
    put("%G", OneFolderLevel(textOf(*rec, "Genre")));
    put("%P", OneFolderLevel(textOf(*rec, "plname")));
    // DName is looked up only when the template asks for it; a Null throws, and Template2Path
    // reports it and returns an empty path.
    if (text.contains(QStringLiteral("%O"), Qt::CaseInsensitive)) {
        const QVariant dname = rec->value(QStringLiteral("DName"));
        if (dname.isNull())
            throw std::runtime_error("Ungültige Verwendung von Null");
        put("%O", OneFolderLevel(dname.toString()));
    }
    put("%TP", zeroPadded(rec->position, width));
    if (text.contains(QStringLiteral("%TO"), Qt::CaseInsensitive)) {
        const QVariant track = rec->value(QStringLiteral("Track"));
        // A track text that is not a whole number stops the expansion, as
        // the conversion would fail.
        qint64 number = 0;
        if (!track.isNull())
            number = vbrt::CLng(vbrt::Variant::fromQVariant(track).toDouble());
        // A track of 0 or Null gets the next running number (1, then 2…), counted from the start
        // of exportWithTemplate.
        if (number == 0)
            number = ++m_withoutTrack;
        put("%TO", zeroPadded(number, 2));
    }
    return text;
}

QString M3UExporter::Template2Path(const QString &sTemplate, const M3URow *rec, qint32 lCount)
{
    try {
        QString text = expandTemplate(sTemplate, rec, lCount);
        // Backslashes also separate levels, so both kinds of separator split the path.
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QString path;
        for (const QString &part : text.split(QLatin1Char('/'))) {
            // Makes the folder of the parts before this one, the base on the first pass, so the
            // last part, the file name, never becomes a folder. "%G/%A/%N" with Rock, Best, Song
            // makes base, base+"Rock" and base+"Rock/Best", and gives "Rock/Best/Song.mp3".
            if (rec)
                MakeFolder(path.isEmpty() ? m_m3u.sM3UBasPath : m_m3u.sM3UBasPath + path.mid(1));
            // Each part has its file-name characters replaced with "_", is trimmed and kept to one
            // level; a blank part is dropped, so "a//b" gives "a/b".
            const QString clean = OneFolderLevel(
                TvlM3U::ReplaceValueChars(vbrt::Variant(part), TvlM3U::FileNameChars(), QStringLiteral("_"))
                    .trimmed());
            if (!clean.trimmed().isEmpty())
                path += QLatin1Char('/') + clean;
        }
        if (!path.isEmpty())
            return path.mid(1) + QStringLiteral(".mp3");
        return text.mid(1) + QStringLiteral(".mp3");
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what()));
        // An empty path tells the caller to skip the entry.
        return QString();
    }
}

QString M3UExporter::playlistFileName(const M3URow &first) const
{
    return M3URows::playlistFileName(first.value(QStringLiteral("plname")));
}

void M3UExporter::exportWithTemplate(qint32 nid)
{
    // Per-export state is reset, so copy names and track numbers start afresh.
    m_m3u.ErrorCount = 0;
    m_withoutTrack = 0;
    m_copies.clear();
    M3UFile file;
    std::optional<QString> target;
    try {
        const QList<M3URow> rows = M3URows::load(m_m3u.DbName, nid);
        // Thrown before target is set, so no playlist file is written.
        if (rows.isEmpty())
            throw std::runtime_error("Kein aktueller Datensatz.");
        target = m_m3u.sM3UBasPath + playlistFileName(rows.first());
        if (m_m3u.bM3uTavolier)
            file.addHeader();
        const qint32 count = qint32(rows.size());
        for (const M3URow &row : rows) {
            // A stop keeps the entries so far; they are saved below.
            if (m_m3u.bExit)
                break;
            if (m_m3u.bM3uTavolier)
                file.addTvlLines(row, true);
            const QString asked = Template2Path(m_m3u.Template, &row, count);
            if (asked.isEmpty())
                continue; // reported; nothing to write or copy for this entry
            QString folder = textOf(row, "Path");
            const QString source = m_m3u.library().ExistFile(folder, textOf(row, "DName"));
            // fresh is false when an earlier entry listed the same source under this name: its
            // path line is added again, but it is not copied a second time.
            const auto [path, fresh] = ownCopyName(asked, source);
            addPath(file, path);
            emit m_m3u.ProgressSave(QFileInfo(path).completeBaseName(), count, row.position);
            if (fresh)
                CopyAudioFile(source, m_m3u.sM3UBasPath + path);
        }
        file.save(*target);
    } catch (const std::exception &e) {
        // What was gathered so far is kept, as the file would have been
        // written line by line.
        if (target) {
            // A second failure is ignored, so the reported error is the first one.
            try {
                file.save(*target);
            } catch (const std::exception &) {
            }
        }
        report(QString::fromUtf8(e.what()));
    }
}

void M3UExporter::exportWithKinds(qint32 nid, const QString &dirType, const QString &fileType)
{
    m_m3u.ErrorCount = 0;
    m_copies.clear();
    M3UFile file;
    std::optional<QString> target;
    const QString base = m_m3u.sM3UBasPath;
    try {
        const QList<M3URow> rows = M3URows::load(m_m3u.DbName, nid);
        if (rows.isEmpty())
            throw std::runtime_error("Kein aktueller Datensatz.");
        target = base + playlistFileName(rows.first());
        // The header is always written here, unlike the template export, where bM3uTavolier
        // decides.
        file.addHeader();
        const qint32 count = qint32(rows.size());
        const QString dirKind = dirType.toLower();
        const QString fileKind = fileType.toLower();
        for (const M3URow &row : rows) {
            if (m_m3u.bExit)
                break;
            // The path is not used here; the call makes the template's folders and reports its
            // faults. The count 99 only sets %TP to two digits.
            Template2Path(m_m3u.Template, &row, 99);
            file.addTvlLines(row, true);

            const QString genre = OneFolderLevel(textOf(row, "Genre"));
            const QString album =
                OneFolderLevel(TvlM3U::ReplaceValueChars(vbrt::Variant(textOf(row, "Album")),
                                                         TvlM3U::FileNameChars(), QStringLiteral("_"))
                                   .trimmed());
            QString folder;
            // The kinds are compared in lower case; any other folder kind puts the files directly
            // in the export folder.
            if (dirKind == QStringLiteral("genre")) {
                MakeFolder(base + genre);
                folder = genre + QLatin1Char('/');
            } else if (dirKind == QStringLiteral("album")) {
                if (!album.isEmpty()) {
                    MakeFolder(base + album);
                    folder = album + QLatin1Char('/');
                }
            } else if (dirKind == QStringLiteral("genre-album")) {
                MakeFolder(base + genre);
                folder = genre + QLatin1Char('/');
                if (!album.isEmpty()) {
                    MakeFolder(base + genre + QLatin1Char('/') + album);
                    folder += album + QLatin1Char('/');
                }
            }

            const QString dname = textOf(row, "DName");
            auto part = [](QString value) {
                // For example, "AC/DC - Live" becomes "AC DC   Live" once "-" is a blank, then "AC
                // DC Live" once "/" is a blank and the blanks are collapsed.
                value = shell::blankedText(value).replace(QLatin1Char('-'), QLatin1Char(' ')).trimmed();
                for (const QChar c : fileKindChars())
                    value.replace(c, QLatin1Char(' '));
                return CollapseBlanks(value);
            };
            QString name;
            // Gives "Titel - Interpret.ext", with the extension taken from the stored file name.
            if (fileKind == QStringLiteral("titel-interpret"))
                name = part(textOf(row, "Titel")) + QStringLiteral(" - ") + part(textOf(row, "Interpret")) +
                       QLatin1Char('.') + extensionOf(dname);
            else if (fileKind == QStringLiteral("interpret-titel"))
                name = part(textOf(row, "Interpret")) + QStringLiteral(" - ") + part(textOf(row, "Titel")) +
                       QLatin1Char('.') + extensionOf(dname);
            else
                name = OneFolderLevel(dname);

            // The source is built straight from Path and DName, not looked up through the library
            // as in the template export.
            const QString source = textOf(row, "Path") + dname;
            const auto [path, fresh] = ownCopyName(folder + name, source);
            addPath(file, path);
            // Shows the name without its folder, including any " (2)" added for a taken name.
            emit m_m3u.ProgressSave(path.mid(folder.size()), count, row.position);
            if (fresh)
                CopyAudioFile(source, base + path);
        }
        file.save(*target);
    } catch (const std::exception &e) {
        if (target) {
            try {
                file.save(*target);
            } catch (const std::exception &) {
            }
        }
        report(QString::fromUtf8(e.what()));
    }
}

} // namespace tvl

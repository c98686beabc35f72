#pragma once
// Export of a playlist with copies of its audio files: an M3U file whose path
// lines are relative paths inside the export folder (sM3UBasPath), and each
// entry's audio file copied to that path. Every part of a path that comes
// from library data is cleaned of folder separators and of "." and "..", so
// no entry can reach outside the export folder; an existing file is never
// replaced.
#include <QHash>
#include <QString>

#include <utility>

namespace tvl {

class TvlM3U;
class M3UFile;
struct M3URow;

class M3UExporter {
public:
    explicit M3UExporter(TvlM3U &owner) : m_m3u(owner) {}

    // Paths from the owner's Template.
    void exportWithTemplate(qint32 nid);
    // Paths from a folder kind and a file kind.
    void exportWithKinds(qint32 nid, const QString &dirType, const QString &fileType);
    QString Template2Path(const QString &sTemplate, const M3URow *rec, qint32 lCount);

    // A text with each "/" and "\" made "_", control characters made blanks, and a
    // text of dots only (".", "..") made underscores: a value that can name
    // no folder but its own and stays on its line of the playlist.
    static QString OneFolderLevel(const QString &text);
    // Blanks trimmed and every run of blanks made one blank.
    static QString CollapseBlanks(const QString &text);

private:
    QString expandTemplate(const QString &sTemplate, const M3URow *rec, qint32 lCount);
    void MakeFolder(const QString &path);
    void CopyAudioFile(const QString &source, const QString &target);
    bool insideExportFolder(const QString &path) const;
    QString playlistFileName(const M3URow &first) const;
    void report(const QString &detail);
    // The path inside the export folder the copy of source gets when the
    // entry asks for relative: relative itself, unless an earlier entry of
    // this export took it for another file; then " (2)", " (3)"... before
    // its extension, the first free one. False beside it when an earlier
    // entry made that copy already.
    std::pair<QString, bool> ownCopyName(const QString &relative, const QString &source);
    // The entry's path line; an entry whose path cannot come back is reported.
    void addPath(M3UFile &file, const QString &relative);

    TvlM3U &m_m3u;
    qint32 m_withoutTrack = 0;        // entries without a track number met so far (%TO)
    QHash<QString, QString> m_copies; // per export: each copy's path inside the export folder, and its source
};

} // namespace tvl

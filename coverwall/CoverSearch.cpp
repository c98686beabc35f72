/*
 * Walks every track of the library database and saves the first embedded picture of each audio
 * file as "<escaped track id>.jpg" in the cover folder. start() reads all track rows at once. A
 * timer then handles 16 tracks per event loop turn, reporting progress, until the list ends or
 * cancel() clears the running flag. When a track's stored image names another track's picture,
 * that picture is made first, and only a track without such a picture gets its own name written to
 * the database.
 */
#include "coverwall/CoverSearch.h"

#include "foundation/ProgramContext.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/jet/Jet.h"
#include "platform/shell/FileNames.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <vector>

namespace tvl {

namespace {

// Tracks read per step of the walk.
constexpr int kTracksPerStep = 16;

// A name that is usable as a file name inside the cover folder.
bool isPlainName(const QString &name)
{
    // Rejects names that would leave the cover folder or name the folder itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool savePicture(const QString &audioFile, const QString &target)
{
    audiogenie::AudioGenie tags;
    // Succeeds only when the tags open, hold a picture, and the target file exists after saving
    // it.
    return tags.OpenFile(audioFile) && tags.PictureCount() > 0 && tags.SavePictureFile(1, target) &&
           QFileInfo(target).isFile();
}

} // namespace

struct CoverSearch::Walk {
    struct Track {
        QString fid, file, image;
    };
    std::vector<Track> tracks;
    size_t next = 0;
};

CoverSearch::CoverSearch(ProgramContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_imagePath(context.dataPath() + QStringLiteral("/Image/"))
{
    m_library.DbName = context.settings().DbName;
    if (!QFileInfo(m_imagePath).isDir())
        QDir().mkpath(m_imagePath);
}

CoverSearch::~CoverSearch() = default;

QString CoverSearch::coverFile(const QString &fid) const
{
    return m_imagePath + coverName(fid);
}

QString CoverSearch::coverName(const QString &fid)
{
    // A track identifier is a text like any other: a line break in it
    // goes into the picture's name escaped.
    return shell::escapedText(fid) + QStringLiteral(".jpg");
}

void CoverSearch::start()
{
    // A second start while a walk runs is ignored.
    if (m_running)
        return;
    m_running = true;
    m_found = 0;
    m_walk = std::make_unique<Walk>();
    try {
        jet::Database db(m_library.DbName);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select FID, Path, DName, Image from db_all"));
        for (; !rs.Eof(); rs.MoveNext())
            m_walk->tracks.push_back({rs.Fields("FID").AsText().trimmed(),
                                      rs.Fields("Path").AsText() + rs.Fields("DName").AsText(),
                                      rs.Fields("Image").AsText()});
    } catch (const std::exception &e) {
        qWarning().noquote() << "Artgallery: Die Bibliothek kann nicht gelesen werden:" << e.what();
        // A read failure ends the walk at once, in the same way as an empty library.
        m_walk->tracks.clear();
    }
    if (m_walk->tracks.empty()) {
        end();
        return;
    }
    // One more than the track count, so progress never reaches the maximum during the walk.
    emit progressMaximum(int(m_walk->tracks.size()) + 1);
    QTimer::singleShot(0, this, &CoverSearch::step);
}

void CoverSearch::cancel()
{
    m_running = false;
}

void CoverSearch::step()
{
    if (!m_walk)
        return;
    // cancel() takes effect inside a step, after the current track.
    for (int n = 0; n < kTracksPerStep && m_running && m_walk->next < m_walk->tracks.size(); ++n) {
        const Walk::Track &track = m_walk->tracks[m_walk->next++];
        // Counts visited tracks, including those skipped or without a picture.
        emit progress(int(m_walk->next));
        if (QFileInfo(track.file).isFile() && extractCover(track.fid, track.file, track.image))
            ++m_found;
    }
    if (!m_running || m_walk->next >= m_walk->tracks.size()) {
        end();
        return;
    }
    QTimer::singleShot(0, this, &CoverSearch::step);
}

void CoverSearch::end()
{
    m_walk.reset();
    m_running = false;
    emit finished();
}

bool CoverSearch::extractCover(const QString &fid, const QString &filePath, const QString &image)
{
    if (!isPlainName(fid))
        return false;
    const QString own = coverName(fid);
    const QString target = coverFile(fid);
    // An existing cover is kept and not counted as found.
    if (QFileInfo::exists(target))
        return false;
    bool otherExists = false;
    const QString stored = image.trimmed();
    // A stored name equal to the track's own picture name, ignoring case, is not treated as
    // another track's picture.
    if (!stored.isEmpty() && stored.compare(own, Qt::CaseInsensitive) != 0) {
        // The track shows another track's picture: that one comes first.
        const QString otherFid =
            QFileInfo(QString(stored).replace(QLatin1Char('\\'), QLatin1Char('/'))).completeBaseName();
        if (isPlainName(otherFid)) {
            const QString otherTarget = coverFile(otherFid);
            if (!QFileInfo::exists(otherTarget)) {
                const TvlAllData other = m_library.GetAllDataByFid(otherFid);
                if (!other.DName.isEmpty() && QFileInfo(other.Datei).isFile())
                    savePicture(other.Datei, otherTarget);
            }
            // True whether the other picture existed before or was just saved.
            otherExists = QFileInfo::exists(otherTarget);
        }
    }
    if (!savePicture(filePath, target))
        return false;
    // When the other picture exists, the track's database entry keeps pointing at it, even though
    // its own file was saved.
    if (!otherExists) {
        try {
            m_library.SaveImage(fid, own);
        } catch (const std::exception &e) {
            qWarning().noquote() << "Artgallery: Das Cover von" << fid
                                 << "kann nicht eingetragen werden:" << e.what();
        }
    }
    return true;
}

} // namespace tvl

#pragma once
// The waveform cache: computing a track's peak pictures takes a while, so
// every computed pair (normal and optimised, one level code per frame) is
// kept with its figures in the cue-image database "cueimage.mdb", found
// again by the track identifier. A stored computation also gives the track
// its normalize level in the station database when it has none.
#include "cueeditor/MP3SampleStatus.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tvl {

class cls_LoadImage {
public:
    // dataFolder holds the picture files "imagetmp.img" and "imagetmp.opt"
    // that the player control writes.
    explicit cls_LoadImage(const QString &dataFolder);

    MP3SampleStatus cMSS; // figures of the current track
    QString TavolierMDB;  // the station database

    void SetDBName(const QString &sDBName) { m_imageDb = sDBName; }
    QString DBName() const { return m_imageDb; }

    // The cached pictures and figures of a track. True on a hit. A miss, and
    // any failure while looking (a database or table that cannot be read),
    // returns false and leaves pictures and figures as they were, so the
    // caller computes the waveform.
    bool LoadImage(const QString &sFID);
    // Reads the two picture files and stores them with cMSS under the FID
    // (untrimmed; an empty or blank FID does nothing at all). When a picture
    // file cannot be read no row is stored and that picture becomes empty.
    // Then the station row of the track gets MaxLevel as its normalize level
    // where it has none (queued for the tag writer), and the level counts are
    // appended. Returns true when the pictures were stored.
    bool SaveImage(const QString &sFID);
    // Reads the two picture files into the pictures without storing them
    // (a track without identifier is shown but not cached).
    void ReadComputedImages();
    // Appends the level counts of cMSS under the FID.
    void SaveLevels(const QString &sFID);

    // The most bytes a picture file may have: one byte a frame, so enough
    // for well over a hundred hours of audio.
    static constexpr qint64 kMostPictureBytes = qint64(16) << 20;
    // Why the last picture file read failed, "<path>: <reason>"; empty when
    // both were read.
    const QString &PictureFailure() const { return m_pictureFailure; }
    // What keeps the picture files from being written or read now (one
    // that is a pipe, a device, a folder, too large), "<path>: <reason>";
    // empty when both are files within the bound or missing.
    QString PictureFilesRefused() const;

    QByteArray ImageNormal() const { return m_imageNormal; }
    void setImageNormal(const QByteArray &image) { m_imageNormal = image; }
    QByteArray ImageOptimiert() const { return m_imageOptimiert; }
    void setImageOptimiert(const QByteArray &image) { m_imageOptimiert = image; }

    // Makes sure the cue-image database at imageDb holds its two tables: a
    // missing file is created; a missing db_image is copied from the
    // station's template X_DB_IMAGE, or made from the known columns when the
    // station database lacks the template; a missing db_level is made.
    // False when the file cannot be provided.
    static bool PrepareDatabase(const QString &imageDb, const QString &libraryDb);

    // Test seam: runs before each lookup; a hook that throws jet::Error makes
    // the lookup fail as an unreadable database would.
    static void setLookupFaultHook(std::function<void()> hook);

private:
    bool readImageFile(const QString &path, QByteArray &image);
    void updateLibrary(const QString &sFID);

    QString m_dataFolder;
    QString m_imageDb;
    QByteArray m_imageNormal;
    QByteArray m_imageOptimiert;
    QString m_pictureFailure;
};

} // namespace tvl

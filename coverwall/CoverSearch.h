#pragma once
// The search for cover pictures inside the library's audio files. The walk
// goes through every library track a few at a time, yielding to the event
// loop between steps; a track whose file carries a picture and has no cover
// in the cover folder yet gets picture 1 of its file as "<FID>.jpg" there,
// recorded as the track's cover.
#include "library/TVLFunction.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tvl {

class ProgramContext;

class CoverSearch : public QObject {
    Q_OBJECT
public:
    explicit CoverSearch(ProgramContext &context, QObject *parent = nullptr);
    ~CoverSearch() override;

    // cmdStart: walks every track; finished() follows at the end, at once
    // when the library is empty.
    void start();
    // cmdAbbruch: the walk stops before its next track.
    void cancel();
    bool isRunning() const { return m_running; }
    int coversFound() const { return m_found; }

    // Makes sure the cover folder holds "<FID>.jpg" for the track: extracted
    // from the file's first picture and recorded with SaveImage when it was
    // written. A track whose Image names another track's picture gets that
    // picture extracted from the other track's file first, and keeps it: the
    // new picture is then not recorded. True when a picture was written.
    bool extractCover(const QString &fid, const QString &filePath, const QString &image);

signals:
    void progressMaximum(int maximum);
    void progress(int value);
    void finished();

private:
    struct Walk;
    void step();
    void end();
    QString coverFile(const QString &fid) const;
    // The picture file name of a track's cover.
    static QString coverName(const QString &fid);

    ProgramContext &m_context;
    TVLFunction m_library;
    QString m_imagePath;
    std::unique_ptr<Walk> m_walk;
    bool m_running = false;
    int m_found = 0;
};

} // namespace tvl

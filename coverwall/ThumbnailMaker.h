#pragma once
// Makes or loads one thumbnail. Safe to call from any thread: it touches only
// the two files it is given.
#include <QImage>
#include <QString>

namespace tvl {

namespace safewrite {
class SyncBatch;
}

struct Thumbnail {
    QImage image;      // null when the cover cannot be decoded
    bool made = false; // true when it was made from the cover (not loaded)
    QString error;     // why there is no image
};

class ThumbnailMaker {
public:
    // The thumbnail at thumbFile when it is there and not older than the
    // cover; otherwise the cover decoded straight to thumbSize pixels wide
    // (enlarged at most maxFactor times, proportions kept) and saved as JPEG
    // at thumbFile for next time: on the disk when load returns, or, with
    // writes, handed to that batch (which syncs it beside the next ones).
    static Thumbnail load(const QString &coverFile, const QString &thumbFile, int thumbSize, int maxFactor,
                          safewrite::SyncBatch *writes = nullptr);

    // The size a picture of that size is scaled to.
    static QSize scaledSize(const QSize &picture, int thumbSize, int maxFactor);
};

} // namespace tvl

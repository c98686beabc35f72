/*
 * Gives the thumbnail for one cover. An existing thumbnail file that is not older than the cover
 * is read as it is. Otherwise the cover is decoded at the scaled size, converted to a painting
 * format and encoded as JPEG at quality 88. The result is written either at once or through a
 * SafeFile committed into the caller's batch.
 */
#include "coverwall/ThumbnailMaker.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/vbrt/Conversion.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <functional>

namespace tvl {

namespace {

QImage readImage(const QString &file, const std::function<QSize(const QSize &)> &target, QString *error)
{
    QImageReader reader(file);
    // A cover keeps its ".jpg" name whatever its real format.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Asking the reader for the scaled size lets it scale while decoding, where its format
    // supports that, instead of decoding the full picture first.
    if (target && size.isValid())
        reader.setScaledSize(target(size));
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return {};
    }
    if (target && !size.isValid()) // a format that does not tell its size up front
        image = image.scaled(target(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QSize ThumbnailMaker::scaledSize(const QSize &picture, int thumbSize, int maxFactor)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return QSize(1, 1);
    // For example, 600 by 400 with thumbSize 150 gives a factor of 0.25 and 150 by 100; 40 by 30
    // would need 3.75, is held to maxFactor 3, and gives 120 by 90.
    const double factor = qMin(double(thumbSize) / picture.width(), double(maxFactor));
    return QSize(qMax(1, int(vbrt::roundHalfEven(picture.width() * factor))),
                 qMax(1, int(vbrt::roundHalfEven(picture.height() * factor))));
}

Thumbnail ThumbnailMaker::load(const QString &coverFile, const QString &thumbFile, int thumbSize,
                               int maxFactor, safewrite::SyncBatch *writes)
{
    Thumbnail result;
    const QFileInfo cover(coverFile);
    const QFileInfo thumb(thumbFile);
    if (thumb.isFile() && thumb.size() > 0 &&
        (!cover.exists() || thumb.lastModified() >= cover.lastModified())) {
        QString ignored;
        result.image = readImage(thumbFile, nullptr, &ignored);
        // An unreadable thumbnail file falls through and is made again from the cover; its error
        // is not reported.
        if (!result.image.isNull())
            return result;
    }
    result.image = readImage(
        coverFile, [&](const QSize &size) { return scaledSize(size, thumbSize, maxFactor); }, &result.error);
    if (result.image.isNull())
        return result;
    result.image = result.image.convertToFormat(
        result.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    result.made = true;
    // Written beside and renamed, so a reader never sees half a thumbnail.
    QByteArray jpeg;
    QBuffer out(&jpeg);
    // A failed encode still returns the image, which is shown but not stored.
    if (!out.open(QIODevice::WriteOnly) || !result.image.save(&out, "JPG", 88))
        return result;
    if (!writes) {
        safewrite::writeWholeFile(thumbFile, jpeg);
        return result;
    }
    safewrite::SafeFile file;
    safewrite::SafeFile::Options options;
    options.create = true;
    if (file.open(thumbFile, options) && file.write(jpeg) && file.commit(*writes))
        writes->flush();
    return result;
}

} // namespace tvl

// The one operation of the tag control that decodes a picture (with Qt's
// image library): in a file of its own, so a program that never saves a
// picture from a tag (the tag writer job) links no image library and with
// it no window system's.
#include "platform/audiogenie/AudioGenie.h"

#include "platform/safewrite/SafeFile.h"

#include <QBuffer>
#include <QImage>

namespace tvl::audiogenie {

bool AudioGenie::SavePictureFile(int index, const QString &target)
{
    clearError();
    if (index < 1 || index > pictures_.size())
        return fail(ErrorPicture, QStringLiteral("No picture %1").arg(index));
    const Picture &picture = pictures_[index - 1];
    QByteArray jpeg = picture.data;
    if (!jpeg.startsWith("\xff\xd8")) {
        QImage image;
        if (!image.loadFromData(picture.data))
            return fail(ErrorPicture, QStringLiteral("Picture %1 is no readable image").arg(index));
        jpeg.clear();
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 90))
            return fail(ErrorPicture, QStringLiteral("Picture %1 cannot be converted").arg(index));
    }
    // Whole or not at all, and on the disk: a cover someone may rely on.
    QString why;
    if (!safewrite::writeWholeFile(target, jpeg, &why))
        return fail(ErrorWrite, QStringLiteral("Cannot write %1 (%2)").arg(target, why));
    return true;
}

} // namespace tvl::audiogenie

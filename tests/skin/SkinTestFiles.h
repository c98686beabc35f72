#pragma once
// Skin files written for a test: a file in a folder, and the smallest skin
// around the forms (and top-level keys) a test gives.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace tvl::test {

inline QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    QFile file(QDir(dir).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

inline QByteArray minimalSkin(const QByteArray &forms, const QByteArray &extra = {})
{
    return "{ \"format\": \"tavolier-skin\", \"version\": 1, " + extra + " \"forms\": " + forms + " }";
}

} // namespace tvl::test

#pragma once
// A parsed skin file (the JSON format described in SCHEMA.md): its forms with
// their objects, its pictures, the style sheet and colours of standard
// controls. Plain data: loading and reading a skin needs no window.
#include "platform/skin/SkinObject.h"
#include "platform/skin/SkinPictures.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <memory>
#include <vector>

namespace tvl::skin {

// The forms of a skin, in file order; names compared without regard to case.
class SkinFormCollection {
public:
    int Count() const { return static_cast<int>(m_forms.size()); }
    SkinObject *ItemAt(int index) const;
    // Throws Error when the skin has no form of that name.
    SkinObject *Item(const QString &name) const;
    SkinObject *find(const QString &name) const;

    SkinObject *add(std::unique_ptr<SkinObject> form);
    SkinFormCollection clone() const;

private:
    std::vector<std::unique_ptr<SkinObject>> m_forms;
};

class SkinDocument {
public:
    SkinDocument() = default;
    SkinDocument(const SkinDocument &other);
    SkinDocument &operator=(const SkinDocument &other);
    SkinDocument(SkinDocument &&) = default;
    SkinDocument &operator=(SkinDocument &&) = default;

    // The largest skin file read (pictures beside it not counted): reading
    // the JSON of one that large takes a few tenths of a second.
    static constexpr qint64 MaxFileBytes = qint64(2) << 20;

    // Parses skin JSON. baseDir is where picture files named by the skin are
    // looked for (they must lie inside it). Throws Error naming what is wrong
    // and where.
    static SkinDocument parse(const QByteArray &json, const QString &baseDir);
    // A skin file's content: only a regular file of at most MaxFileBytes is
    // read (a pipe or a device named as the skin would block or never end).
    // Throws Error naming the file and why it cannot be read.
    static QByteArray readFile(const QString &path);
    // Parses what readFile gave for path; throws Error naming the file, the
    // place in it and what is wrong.
    static SkinDocument parseFile(const QByteArray &content, const QString &path);
    // Reads and parses a skin file; throws Error when it is missing or malformed.
    static SkinDocument load(const QString &path);
    // The default skin built into the program (a copy of resources/Skin/tavolier.skn).
    static const SkinDocument &builtIn();
    static QString builtInPath();

    QString name;
    QString styleSheet; // palette names already replaced
    QColor windowColor;
    QColor windowTextColor;
    QColor editForeColor;
    QColor editBackColor;
    QColor readOnlyForeColor;
    QColor readOnlyBackColor;
    SkinFormCollection forms;
    SkinPictureSet pictures;
};

} // namespace tvl::skin

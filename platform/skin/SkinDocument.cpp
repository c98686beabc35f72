/*
 * Holds the skin's forms in an owning list and reads skin files: readFile opens and bounds the
 * file, parse turns JSON into a document through SkinParser, parseFile puts the path before any
 * error, and load chains the two. Copying a document clones every form tree deeply, so a copy can
 * be changed without touching the original.
 */
#include "platform/skin/SkinDocument.h"

#include "platform/skin/SkinParser.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace tvl::skin {

// --- forms collection ------------------------------------------------------

SkinObject *SkinFormCollection::ItemAt(int index) const
{
    if (index < 0 || index >= Count())
        throw Error(QStringLiteral("the skin has no form %1").arg(index));
    // Forms live on the heap behind unique_ptr, so the pointers handed out stay valid when later
    // forms are added.
    return m_forms[static_cast<size_t>(index)].get();
}

SkinObject *SkinFormCollection::find(const QString &name) const
{
    // Returns the first match in file order, so of two forms named "Main" and "main" the earlier
    // wins.
    for (const auto &form : m_forms)
        if (form->Name().compare(name, Qt::CaseInsensitive) == 0)
            return form.get();
    return nullptr;
}

SkinObject *SkinFormCollection::Item(const QString &name) const
{
    if (auto *form = find(name))
        return form;
    throw Error(QStringLiteral("the skin has no form \"%1\"").arg(name));
}

SkinObject *SkinFormCollection::add(std::unique_ptr<SkinObject> form)
{
    m_forms.push_back(std::move(form));
    return m_forms.back().get();
}

SkinFormCollection SkinFormCollection::clone() const
{
    SkinFormCollection copy;
    for (const auto &form : m_forms)
        copy.add(form->clone());
    return copy;
}

// --- document ----------------------------------------------------------------

SkinDocument::SkinDocument(const SkinDocument &other)
    : name(other.name), styleSheet(other.styleSheet), windowColor(other.windowColor),
      windowTextColor(other.windowTextColor), editForeColor(other.editForeColor),
      editBackColor(other.editBackColor), readOnlyForeColor(other.readOnlyForeColor),
      readOnlyBackColor(other.readOnlyBackColor), forms(other.forms.clone()), pictures(other.pictures)
{
}

SkinDocument &SkinDocument::operator=(const SkinDocument &other)
{
    if (this != &other) {
        // Copy then move: the deep clone of the forms is done before this object is touched, so a
        // throwing clone leaves it unchanged.
        SkinDocument copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

QString lineAndColumn(const QByteArray &json, int offset)
{
    const QByteArray head = json.left(offset);
    const int line = static_cast<int>(head.count('\n')) + 1;
    const int column = offset - static_cast<int>(head.lastIndexOf('\n'));
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

} // namespace

SkinDocument SkinDocument::parse(const QByteArray &json, const QString &baseDir)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // error.offset counts bytes into json, which lineAndColumn turns into a line and column.
    if (error.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("%1: %2").arg(lineAndColumn(json, error.offset), error.errorString()));
    if (!document.isObject())
        throw Error(QStringLiteral("a skin file holds one JSON object"));
    detail::SkinParser parser(baseDir);
    return parser.run(document.object());
}

QByteArray SkinDocument::readFile(const QString &path)
{
    QFile file;
    QString why;
    if (path.startsWith(QLatin1Char(':'))) { // built into the program
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            why = file.errorString();
    } else {
        // A skin file lies in the skin folder: a link there that leads out
        // of it is not read.
        openRegularFile(path, QFileInfo(path).absolutePath(), file, &why);
    }
    if (!file.isOpen())
        throw Error(QStringLiteral("Die Skin-Datei %1 kann nicht gelesen werden: %2").arg(path, why));
    // Sizes shown are whole megabytes rounded down: a 3.5 MB file reads as 3, the limit as 2.
    if (file.size() > MaxFileBytes)
        throw Error(
            QStringLiteral("Die Skin-Datei %1 kann nicht gelesen werden: sie hat %2 MB, eine Skin-Datei "
                           "darf höchstens %3 MB haben")
                .arg(path)
                .arg(file.size() >> 20)
                .arg(MaxFileBytes >> 20));
    const QByteArray content = file.read(MaxFileBytes);
    // A read that stops early throws instead of parsing a cut file.
    if (content.size() != file.size())
        throw Error(
            QStringLiteral("Die Skin-Datei %1 kann nicht gelesen werden: %2").arg(path, file.errorString()));
    return content;
}

SkinDocument SkinDocument::parseFile(const QByteArray &content, const QString &path)
{
    try {
        return parse(content, QFileInfo(path).absolutePath());
    } catch (const Error &error) {
        // Rewrapping puts the path before the parser's place and reason.
        throw Error(QStringLiteral("skin file %1: %2").arg(path, error.message()));
    }
}

SkinDocument SkinDocument::load(const QString &path)
{
    return parseFile(readFile(path), path);
}

QString SkinDocument::builtInPath()
{
    return QStringLiteral(":/tvl/skin/tavolier.skn");
}

const SkinDocument &SkinDocument::builtIn()
{
    // Parsed once per process; a Skin takes its own copy (pictures are shared
    // until written).
    static const SkinDocument doc = load(builtInPath());
    return doc;
}

} // namespace tvl::skin

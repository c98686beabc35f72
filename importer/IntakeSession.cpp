#include "importer/IntakeSession.h"

#include "foundation/ProgramContext.h"
#include "platform/vbrt/Conversion.h"

#include <QDateTime>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace tvl {

namespace {

// True when the text begins with what Val reads as a number: blanks, a
// sign, then a digit or a point and a digit; or "&H" / "&O".
bool beginsWithNumber(const QString &text)
{
    qsizetype i = 0;
    auto blank = [&](qsizetype k) {
        return k < text.size() && (text[k] == u' ' || text[k] == u'\t' || text[k] == u'\n');
    };
    auto digit = [&](qsizetype k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };
    while (blank(i))
        ++i;
    if (i + 1 < text.size() && text[i] == u'&')
        return text[i + 1].toUpper() == u'H' || text[i + 1].toUpper() == u'O';
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (blank(i))
        ++i;
    if (i < text.size() && text[i] == u'.')
        ++i;
    while (blank(i))
        ++i;
    return digit(i);
}

} // namespace

qint32 ImportModeOf(const QString &commandLine)
{
    if (!commandLine.isEmpty() && QFileInfo(commandLine).isDir())
        return 5;
    // Any other text means a folder too: one that is not there must be told,
    // not taken for a run with nothing to do.
    if (!commandLine.trimmed().isEmpty() && !beginsWithNumber(commandLine))
        return 5;
    const double value = vbrt::roundHalfEven(vbrt::Val(commandLine));
    if (!std::isfinite(value) || value > 2147483647.0 || value < -2147483648.0)
        return 0;
    return qint32(value);
}

IntakeSession makeIntakeSession(const ProgramContext &context, const QString &commandLine)
{
    IntakeSession session;
    session.CommandLine = commandLine;
    session.ImportMode = ImportModeOf(commandLine);
    session.CommitOnClose = true;
    session.LogFileName = context.dataPath() + QStringLiteral("/Import_") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")) +
                          QStringLiteral(".log");
    return session;
}

qint16 DuplicateSwitch(ProgramContext &context, const QString &key)
{
    return qint16(context.settings().GetKeyValueLong(QStringLiteral("Global"), key, 0, 0,
                                                     std::numeric_limits<qint16>::max()));
}

} // namespace tvl

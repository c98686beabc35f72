#pragma once
// Helpers the sections of TVLFunction share: reading columns by the class's
// rules, keys, paths and style numbers. For TVLFunction's own files only.
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <optional>

namespace tvl::detail {

// Error 91, as for a style object that was not given.
vbrt::Error objectNotSet();

// A date-time as the regional short date and time; a time of midnight
// shows the date alone.
QString dateText(const QDateTime &dt);
QString textOf(const QVariant &v);
// A column value as a 32-bit number: Null fails (94), yes/no is -1 or 0, a
// text that is no number fails (13).
qint32 longOf(const QVariant &v);
QVariant column(const jet::Recordset &rs, const char *name);
// Readers' rule: Null gives "" or 0; a value that does not convert fails.
void readText(const jet::Recordset &rs, const char *name, QString &out);
void readLong(const jet::Recordset &rs, const char *name, qint32 &out);
// Milliseconds as whole frames.
qint32 framesOf(qint32 ms);
// A key given as text must be a whole number, as it would have to be to
// stand in SQL text; anything else fails like a broken statement.
qint64 keyNumber(const QString &key);
// Lower case with each word's first letter upper case.
QString properCase(const QString &text);
// Folder and name joined with one separator.
QString pathJoin(const QString &folder, const QString &name);
// Stored folders may come from another machine: backslashes become "/".
QString nativePath(const QString &path);
// Only an absolute path on this machine is tested; a stored folder never
// resolves against the working folder.
bool isFile(const QString &nativeCandidate);
bool isFolder(const QString &nativeCandidate);
// The items of a style text read as whole numbers.
QList<qint32> styleNumbers(const QStringList &items);
QString joinNumbers(std::initializer_list<qint32> numbers);
// A style text; Null fails (94).
QString styleText(const QVariant &v);

// A recordset opened on one row, read column by column: a column that
// cannot be read leaves its field as it was.
struct RowReader {
    std::optional<jet::Database> db;
    jet::Recordset rs;

    RowReader(const QString &dbName, const QString &sql, const QVariant &key)
    {
        tryStep([&] {
            db.emplace(dbName);
            rs = db->OpenRecordset(sql, {key});
        });
    }
    void text(const char *name, QString &out)
    {
        tryStep([&] { readText(rs, name, out); });
    }
    void num(const char *name, qint32 &out)
    {
        tryStep([&] { readLong(rs, name, out); });
    }
    // Stop frame 0 means the end of the track.
    void stopFrame(qint32 &frameStop)
    {
        if (frameStop != 0)
            return;
        tryStep([&] {
            const QVariant ms = column(rs, "DTimeMsec");
            if (!ms.isNull())
                frameStop = framesOf(longOf(ms));
        });
    }
};

} // namespace tvl::detail

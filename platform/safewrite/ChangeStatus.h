#pragma once
// How one file's change stands (FileChange.h): without error until a step
// fails, then with that step's error and the text that says why. Every
// part of the change reports into the one status; the first failure
// counts, as what follows it only follows from it.
#include <QString>

namespace tvl::safewrite {

class ChangeStatus {
public:
    enum Error {
        NoError,
        NotFound,      // no file at the path, or a link that leads nowhere
        Refused,       // not a regular file, read-only, or its folder cannot take a new file
        Busy,          // another writer kept the file longer than this one waits
        CannotWrite,   // the change cannot be written or synced (disk full, refused)
        CannotReplace, // the new file cannot be put in the real one's place
        Killed,        // stopped by the test seam as a kill would stop it
        // Another program (one that takes no lock) changed the file, or put
        // another at its name, while this change was made: its change stays.
        ChangedMeanwhile,
    };

    // Always false, for a step to return.
    bool fail(Error error, const QString &text)
    {
        if (m_error == NoError) {
            m_error = error;
            m_text = text;
        }
        return false;
    }
    // Another program (one that takes no lock) changed the file: always false.
    bool changedMeanwhile(const QString &target)
    {
        return fail(ChangedMeanwhile,
                    QStringLiteral("%1 was changed meanwhile by another program, which does "
                                   "not wait for this one; that program's change stays")
                        .arg(target));
    }
    bool failed() const { return m_error != NoError; }
    bool killed() const { return m_error == Killed; }
    Error error() const { return m_error; }
    const QString &text() const { return m_text; }

private:
    Error m_error = NoError;
    QString m_text;
};

} // namespace tvl::safewrite

#pragma once
// Stand-ins for job programs: small executables in a temporary program
// folder that append their name and arguments to a record file when started.
#include <QString>
#include <QStringList>

namespace tvl::test {

class JobRecorder {
public:
    JobRecorder();

    QString programFolder() const { return m_folder; }
    // Adds a program of that name; after recording it stays running (the same
    // process) for staySeconds.
    void addProgram(const QString &name, int staySeconds = 0);
    // The lines "name arguments" recorded so far, in start order.
    QStringList starts() const;
    // Waits (running the event loop) until count starts were recorded.
    bool waitForStarts(int count, int timeoutMs = 10000) const;

private:
    QString m_folder;
    QString m_record;
};

} // namespace tvl::test

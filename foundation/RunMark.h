#pragma once
// Marks, for as long as it lives, that a program runs on a data folder, so
// that another program can wait until every run of it there has ended (the
// compaction job waits for the jobs that hold the station database). Any
// number of runs may hold the mark at once; it never keeps a program from
// starting. The mark is the kernel's lock on the file "<program>.running" in
// the data folder, so a run that is killed never leaves it held.
#include <QString>

#include <memory>

namespace tvl {

namespace shell {
class OutsideLock;
}

class RunMark {
public:
    RunMark(const QString &dataPath, const QString &programName);
    ~RunMark();
    RunMark(const RunMark &) = delete;
    RunMark &operator=(const RunMark &) = delete;

    // Why the mark could not be set (the file and the reason); empty when
    // it holds. A run without its mark still runs.
    const QString &failure() const { return m_failure; }

    // True while some run of that program holds its mark on the data folder.
    static bool isHeld(const QString &dataPath, const QString &programName);

private:
    std::unique_ptr<shell::OutsideLock> m_lock;
    QString m_failure;
};

} // namespace tvl

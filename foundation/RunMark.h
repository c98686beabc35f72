#pragma once
// Marks, for as long as it lives, that a program runs on a data folder, so
// that another program can wait until every run of it there has ended (the
// compaction job waits for the jobs that hold the station database). Any
// number of runs may hold the mark at once; it never keeps a program from
// starting. The mark is the kernel's lock on the file "<program>.running" in
// the data folder, so a run that is killed never leaves it held.
#include <QString>

namespace tvl {

class RunMark {
public:
    RunMark(const QString &dataPath, const QString &programName);
    ~RunMark();
    RunMark(const RunMark &) = delete;
    RunMark &operator=(const RunMark &) = delete;

    // True while some run of that program holds its mark on the data folder.
    static bool isHeld(const QString &dataPath, const QString &programName);

private:
    int m_fd = -1;
};

} // namespace tvl

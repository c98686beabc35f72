#pragma once
// A small file system of a test's own: a tmpfs mounted for this test process
// only (in a mount namespace of its own, so nothing outside sees it), for a
// database on another file system than the data folder and for a full disk.
// Mounting needs the rights for it (CI runs as root); without them
// mounted() is false and reason() says why, for the test to skip with.
// Programs the test starts afterwards see the mount too.
#include <QString>

namespace tvl::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }

    // Takes up the free space until at most leaveBytes are left (a file
    // "filler" in the root); false when that could not be done.
    bool fill(qint64 leaveBytes);
    qint64 freeBytes() const;
    // Mounts it again read-only, or writable; false when that could not be done.
    bool setReadOnly(bool readOnly);
    // Unmounts it and mounts another, empty one of the same size in its
    // place (as a drive swapped for another); false when that could not be done.
    bool mountAnew();

private:
    bool mountHere();

    QString m_path;
    QByteArray m_options;
    QString m_reason;
    bool m_mounted = false;
};

} // namespace tvl::test

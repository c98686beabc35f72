#pragma once
// A disk file system of a test's own (ext4, ext2...): an image file made
// with mke2fs and mounted through a loop device, in the test process's own
// mount namespace (MountNamespace.h), so nothing outside sees it. It can be
// mounted again through another loop device, as a USB disk plugged into
// another port comes back under another device number with everything on
// it as it was. Needs the rights for mounts and loop devices (CI runs as
// root) and mke2fs; without them mounted() is false and reason() says why,
// for the test to skip with.
#include <QByteArray>
#include <QString>

namespace tvl::test {

// Binds a free loop device to the image file (freed once nothing uses it):
// its open descriptor, or -1 with reason saying why.
int attachLoopDevice(const QString &image, QString &reason);
// The loop device's name ("/dev/loop3").
QByteArray loopDeviceName(int loop);

class LoopFileSystem {
public:
    // kind: what mke2fs -t takes ("ext4", "ext2"); bytes: the image's size.
    LoopFileSystem(const QString &kind, qint64 bytes);
    ~LoopFileSystem();
    LoopFileSystem(const LoopFileSystem &) = delete;
    LoopFileSystem &operator=(const LoopFileSystem &) = delete;

    bool mounted() const { return m_loop >= 0; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }

    // Unmounts it and mounts the same file system at the same place through
    // another loop device (where it is unmounted: mounts it through a
    // device of its own); false (reason() says why) when that could not be done.
    bool mountThroughAnotherDevice();
    // Unmounts it, as a disk unplugged: the empty folder it was mounted on
    // stays; false (reason() says why) when that could not be done.
    bool unmount();

private:
    // A free loop device bound to the image: its descriptor, or -1.
    int attach();
    bool mountFrom(int loop);

    QString m_kind;
    QString m_image;
    QString m_path;
    QString m_reason;
    int m_loop = -1;          // the loop device mounted now
    bool m_unmounted = false; // by unmount()
};

} // namespace tvl::test

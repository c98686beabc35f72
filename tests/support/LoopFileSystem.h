#pragma once
// A disk file system of a test's own (ext4, ext2...): an image file made
// with mke2fs and mounted through a loop device, in the test process's own
// mount namespace (MountNamespace.h), so nothing outside sees it. It can be
// mounted again through another loop device, as a USB disk plugged into
// another port comes back under another device number with everything on
// it as it was. Needs the rights for mounts and loop devices (CI runs as
// root) and mke2fs; without them mounted() is false and reason() says why,
// for the test to skip with.
#include <QString>

namespace tvl::test {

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
    // another loop device; false (reason() says why) when that could not be done.
    bool mountThroughAnotherDevice();

private:
    // A free loop device bound to the image: its descriptor, or -1.
    int attach();
    bool mountFrom(int loop);

    QString m_kind;
    QString m_image;
    QString m_path;
    QString m_reason;
    int m_loop = -1; // the loop device mounted now
};

} // namespace tvl::test

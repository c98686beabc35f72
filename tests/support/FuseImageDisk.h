#pragma once
// A stick's file system of a test's own, as a station plugs it in: NTFS
// (through ntfs-3g) or FAT (through fusefat), both FUSE drivers, made in an
// image file and mounted in the test process's own mount namespace
// (MountNamespace.h). Such file systems give no identity of their own: only
// the device number FUSE hands the mount, which a mount in between moves
// (mountThroughAnotherDevice), as a stick replugged into another port comes
// back under another number. It can be unplugged (the empty mount point
// stays) and swapped for another, fresh stick of the same kind at the same
// place. Needs the rights for mounts and /dev/fuse (CI runs as root) and the
// drivers' programs; without them mounted() is false and reason() says why,
// for the test to skip with.
#include <QString>
#include <QStringList>

namespace tvl::test {

class FuseImageDisk {
public:
    enum class Kind { Ntfs, Fat };
    FuseImageDisk(Kind kind, qint64 bytes);
    ~FuseImageDisk();
    FuseImageDisk(const FuseImageDisk &) = delete;
    FuseImageDisk &operator=(const FuseImageDisk &) = delete;

    static const char *name(Kind kind) { return kind == Kind::Ntfs ? "ntfs-3g" : "fusefat"; }

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }

    // Unmounts it and mounts it again at the same place under another
    // device number; false (reason() says why) when that could not be done.
    bool mountThroughAnotherDevice();
    // Unmounts it, as a stick unplugged: the empty folder it was mounted on
    // stays; false (reason() says why) when that could not be done.
    bool unmount();
    // Unmounts it and mounts another, freshly made stick of the same kind
    // in its place (this one's image is kept for mountThroughAnotherDevice).
    bool swapForAnother();

private:
    bool makeImage(const QString &image);
    bool mountImage(const QString &image);
    // A small mount that takes the device number the last unmount freed.
    bool holdDeviceNumber();

    Kind m_kind;
    QString m_folder;
    QString m_image;
    QString m_path;
    QString m_reason;
    qint64 m_bytes = 0;
    bool m_mounted = false;
    QStringList m_holders; // mounts that hold device numbers, until the end
    int m_images = 0;
};

} // namespace tvl::test

/*
 * Bind-mounts one file over another inside the test's own mount namespace. The constructor records
 * a reason and stops when that namespace cannot be had or the mount fails. The destructor lazily
 * unmounts only when the mount succeeded.
 */
#include "tests/support/FileBindMount.h"

#include "tests/support/MountNamespace.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace tvl::test {

FileBindMount::FileBindMount(const QString &source, const QString &target) : m_target(target)
{
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
                MS_BIND, nullptr) != 0) {
        m_reason = QStringLiteral("cannot mount a file over another (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

FileBindMount::~FileBindMount()
{
    // MNT_DETACH lets the unmount go through even while the target is still in use.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

} // namespace tvl::test

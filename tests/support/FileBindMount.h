#pragma once
// A file mounted over another one for a test (a bind mount, as a container
// gets a database file as a volume): the target stays the mount point, so
// it cannot be renamed over or removed (EBUSY). In the test process's own
// mount namespace (MountNamespace.h); mounted() false and reason() why when
// that cannot be had. Unmounted when it goes out of scope.
#include <QString>

namespace tvl::test {

class FileBindMount {
public:
    FileBindMount(const QString &source, const QString &target);
    ~FileBindMount();
    FileBindMount(const FileBindMount &) = delete;
    FileBindMount &operator=(const FileBindMount &) = delete;

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }

private:
    QString m_target;
    QString m_reason;
    bool m_mounted = false;
};

} // namespace tvl::test

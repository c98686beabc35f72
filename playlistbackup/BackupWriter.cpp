#include "playlistbackup/BackupWriter.h"

#include "playlistbackup/M3UFile.h"

#include <memory>
#include <stdexcept>

namespace tvl {

BackupWriter::BackupWriter(int threads)
{
    m_pool.setMaxThreadCount(threads);
}

BackupWriter::~BackupWriter()
{
    m_pool.waitForDone();
}

std::future<QString> BackupWriter::write(const QString &target, std::function<QByteArray()> content)
{
    auto task = std::make_shared<std::packaged_task<QString()>>([target, content]() -> QString {
        try {
            M3UFile::save(target, content());
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    std::future<QString> result = task->get_future();
    m_pool.start([task] { (*task)(); });
    return result;
}

} // namespace tvl

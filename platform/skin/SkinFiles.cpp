#include "platform/skin/SkinFiles.h"

#include <QHash>

#include <mutex>

namespace tvl::skin {

namespace {

struct Entry {
    QByteArray content; // what the file held, empty when it could not be read
    QString readError;  // why it could not be read
    SkinFiles::Reading reading;
};

std::mutex s_mutex;
QHash<QString, Entry> s_entries; // by the path as given

} // namespace

SkinFiles::Reading SkinFiles::read(const QString &path)
{
    Entry entry;
    try {
        entry.content = SkinDocument::readFile(path);
    } catch (const Error &error) {
        entry.readError = error.message();
    }
    std::lock_guard lock(s_mutex);
    const auto it = s_entries.constFind(path);
    if (it != s_entries.constEnd() && it->content == entry.content && it->readError == entry.readError) {
        Reading again = it->reading;
        again.known = true;
        return again;
    }
    entry.reading.error = entry.readError;
    if (entry.readError.isEmpty()) {
        try {
            entry.reading.document =
                std::make_shared<const SkinDocument>(SkinDocument::parseFile(entry.content, path));
        } catch (const Error &error) {
            entry.reading.error = error.message();
        }
    }
    s_entries.insert(path, entry);
    return entry.reading;
}

} // namespace tvl::skin

/*
 * Keeps one temporary root per test process. It is created on first use and removed by
 * QTemporaryDir at process exit, and numbered folders are handed out below it. isolateEnvironment
 * points the home, XDG and Tavolier location variables into that root. It also selects Qt's
 * offscreen platform and a null audio device.
 */
#include "tests/support/TestEnv.h"

#include <QAtomicInt>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tvl::test {

namespace {
QTemporaryDir &rootDir()
{
    // The function-local static is created on the first call, whichever function asks first.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tvltest-XXXXXX"));
    return dir;
}
QAtomicInt counter;
} // namespace

QString tempRoot()
{
    return rootDir().path();
}

QString freshDir(const QString &hint)
{
    const QString path = tempRoot() + QStringLiteral("/") + hint + QStringLiteral("-") +
                         QString::number(counter.fetchAndAddRelaxed(1));
    QDir().mkpath(path);
    return path;
}

QString sourcePath(const QString &relative)
{
    QString root = qEnvironmentVariable("TVL_SOURCE_DIR");
    // TVL_SOURCE_DIR, when set, overrides the default built into the program.
    if (root.isEmpty())
        root = QStringLiteral(TVL_SOURCE_DIR_DEFAULT);
    return root + QStringLiteral("/") + relative;
}

QString binDir()
{
    QString dir = qEnvironmentVariable("TVL_BIN_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(TVL_BIN_DIR_DEFAULT);
    return dir;
}

void isolateEnvironment()
{
    const QString root = tempRoot();
    const auto set = [&](const char *name, const QString &sub) {
        const QString path = root + QStringLiteral("/env/") + sub;
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    set("XDG_RUNTIME_DIR", QStringLiteral("run"));
    // The XDG runtime folder must be accessible to its owner only; Qt complains about other modes.
    QFile::setPermissions(root + QStringLiteral("/env/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set("TAVOLIER_SYSCONFDIR", QStringLiteral("etc/gorvex/Tavolier4"));
    set("TAVOLIER_COMMON_APPDATA", QStringLiteral("var/lib"));
    set("TAVOLIER_PROGRAM_FILES", QStringLiteral("opt"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVOLIER_AUDIO_DEVICE", "null");
}

} // namespace tvl::test

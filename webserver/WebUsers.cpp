#include "webserver/WebUsers.h"

#include "foundation/ProgramContext.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"

#include <QMutex>
#include <QSet>
#include <QVarLengthArray>

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

namespace tvl {

namespace {

using namespace jet;

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

// Verifications of this process (one per process, not per user list: a
// reloaded list keeps the logins already checked), keyed by a keyed hash of
// the credentials so that no clear password stays in memory. Refusals are remembered too: a client
// that keeps polling with a password changed since would otherwise cost a slow
// hash on every request and could stall the server. The stored hash is part of
// the key, so a changed password never meets an old answer. The keyed hash is
// SipHash with a 128-bit result under a key drawn at start: a pseudo-random
// function, so without the key no other credentials can be made to meet an
// answer, and cheap enough for every request a client makes.
struct VerifiedCache {
    static constexpr qsizetype kMaxRefused = 4096;
    QMutex mutex;
    unsigned char key[crypto_shorthash_siphashx24_KEYBYTES];
    QSet<QByteArray> entries;
    QSet<QByteArray> refused;

    VerifiedCache()
    {
        initSodium();
        randombytes_buf(key, sizeof key);
    }

    QByteArray digest(const QString &name, const QString &password, const QString &storedHash) const
    {
        // Lengths first, so that no two different triples run together alike.
        QVarLengthArray<unsigned char, 512> input;
        for (const QString *part : {&name, &password, &storedHash}) {
            const QByteArray bytes = part->toUtf8();
            const quint64 len = quint64(bytes.size());
            input.append(reinterpret_cast<const unsigned char *>(&len), sizeof len);
            input.append(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
        }
        QByteArray out(crypto_shorthash_siphashx24_BYTES, Qt::Uninitialized);
        crypto_shorthash_siphashx24(reinterpret_cast<unsigned char *>(out.data()), input.constData(),
                                    quint64(input.size()), key);
        return out;
    }
};

VerifiedCache &verifiedCache()
{
    static VerifiedCache cache;
    return cache;
}

QString setting(ProgramContext &context, const char *key, const char *defaultValue)
{
    return context.settings().GetKeyValue(QStringLiteral("Global"), QString::fromLatin1(key),
                                          QString::fromLatin1(defaultValue));
}

// A setting that may be set empty on purpose: the stored text, empty
// included; the default only when the key is missing.
QString settingKeepingEmpty(ProgramContext &context, const char *key, const char *defaultValue)
{
    const QString name = QString::fromLatin1(key);
    for (const QString &line : context.settings().getSection(QStringLiteral("Global"))) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return QString::fromLatin1(defaultValue);
}

FieldDef yesNo(const QString &name)
{
    return field(name, dbBoolean, QStringLiteral("False"));
}

bool createTable(Database &db, const TableDef &def)
{
    try {
        db.CreateTableDef(def);
        return true;
    } catch (const Error &) {
        return false; // above all: the table exists already
    }
}

} // namespace

QString BuiltInWebUserName()
{
    return QStringLiteral("tavolierscan");
}

QString BuiltInWebUserPassword(ProgramContext &context)
{
    return settingKeepingEmpty(context, "WebUsers.ScanPassword", "pevrilonxuhab9k");
}

QString GuestWebUserPassword(ProgramContext &context)
{
    return setting(context, "WebUsers.GuestPassword", "lobby");
}

QString RandomPassword(int n)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    initSodium();
    QString out;
    for (int i = 0; i < n; ++i)
        out += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

QString HashWebPassword(const QString &password)
{
    initSodium();
    const QByteArray clear = password.toUtf8();
    char hashed[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hashed, clear.constData(), quint64(clear.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(hashed);
}

bool IsWebPasswordHash(const QString &text)
{
    return text.startsWith(QLatin1String("$argon2"));
}

QString DecoyWebPasswordHash()
{
    // The hash of 32 random bytes that were thrown away.
    return QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$4KxIh+DkX8ygGlkLe0ljHg$"
                          "pvt0hrKbZe3pX4ZBdyvqBoxSAYzpxYIEHRruekDGv+s");
}

std::optional<bool> KnownWebPasswordVerdict(const QString &userName, const QString &password,
                                            const QString &storedHash)
{
    if (password.isEmpty() || !IsWebPasswordHash(storedHash))
        return false;
    VerifiedCache &cache = verifiedCache();
    const QByteArray key = cache.digest(userName, password, storedHash);
    QMutexLocker lock(&cache.mutex);
    if (cache.entries.contains(key))
        return true;
    if (cache.refused.contains(key))
        return false;
    return std::nullopt;
}

bool VerifyWebPassword(const QString &userName, const QString &password, const QString &storedHash)
{
    if (const std::optional<bool> known = KnownWebPasswordVerdict(userName, password, storedHash))
        return *known;
    VerifiedCache &cache = verifiedCache();
    const QByteArray key = cache.digest(userName, password, storedHash);
    const QByteArray clear = password.toUtf8(), stored = storedHash.toLatin1();
    if (crypto_pwhash_str_verify(stored.constData(), clear.constData(), quint64(clear.size())) != 0) {
        QMutexLocker lock(&cache.mutex);
        if (cache.refused.size() >= VerifiedCache::kMaxRefused)
            cache.refused.clear(); // many different wrong passwords: keep memory bounded
        cache.refused.insert(key);
        return false;
    }
    QMutexLocker lock(&cache.mutex);
    cache.entries.insert(key);
    return true;
}

QString CreateWebUsersTable(ProgramContext &context)
{
    Database db(context.settings().DbName);
    TableDef def{QStringLiteral("WebUsers"),
                 0,
                 {counterField(QStringLiteral("id")), textField(QStringLiteral("UserName")),
                  textField(QStringLiteral("UserPasswort")), yesNo(QStringLiteral("PermLogin")),
                  yesNo(QStringLiteral("PermAll")), yesNo(QStringLiteral("PermMix")),
                  yesNo(QStringLiteral("PermPlay")), yesNo(QStringLiteral("PermTalkover")),
                  yesNo(QStringLiteral("PermShowPlaylist")), yesNo(QStringLiteral("SystemUser"))},
                 {IndexDef{QStringLiteral("index_UserName"), {QStringLiteral("UserName")}, false, true}}};
    if (db.connection()->tableExists("WebUsers"))
        return {};
    // The table and its first rows appear together or not at all; the slow
    // hashes are made before the write lock is taken.
    const QString adminPassword = RandomPassword(NewWebPasswordLength);
    const QString adminHash = HashWebPassword(adminPassword),
                  guestHash = HashWebPassword(GuestWebUserPassword(context));
    try {
        db.BeginTrans();
        db.CreateTableDef(def);
        db.Execute(QStringLiteral("insert into WebUsers (UserName, UserPasswort, PermAll, SystemUser) "
                                  "values ('admin', ?, True, True)"),
                   {adminHash});
        db.Execute(QStringLiteral("insert into WebUsers (UserName, UserPasswort, PermLogin, SystemUser) "
                                  "values ('guest', ?, True, True)"),
                   {guestHash});
        db.CommitTrans();
    } catch (const Error &) {
        // Above all: another program made the table meanwhile.
        try {
            db.Rollback();
        } catch (const Error &) {
        }
        return {};
    }
    // The one moment the operator can learn the first password.
    std::fprintf(stdout, "Web user \"admin\" created with the password: %s\n",
                 adminPassword.toUtf8().constData());
    std::fflush(stdout);
    return adminPassword;
}

void CreateWebUsersConnectionsTable(ProgramContext &context)
{
    Database db(context.settings().DbName);
    createTable(db,
                TableDef{QStringLiteral("WebUsersConnections"),
                         0,
                         {counterField(QStringLiteral("id")), textField(QStringLiteral("WebIp")),
                          field(QStringLiteral("Created"), dbDate)},
                         {IndexDef{QStringLiteral("index_WebIp"), {QStringLiteral("WebIp")}, false, true}}});
}

std::shared_ptr<RemoteUsers> LoadWebUsers(ProgramContext &context)
{
    struct Row {
        qint64 id;
        QString name, password;
        QStringList permissions;
    };
    static const std::pair<const char *, const char *> permissionColumns[] = {
        {"PermAll", "all"},     {"PermPlay", "play"},         {"PermMix", "mix"},
        {"PermLogin", "login"}, {"PermTalkover", "talkover"}, {"PermShowPlaylist", "showplaylist"}};

    Database db(context.settings().DbName);
    QList<Row> rows;
    {
        Recordset rs = db.OpenRecordset(QStringLiteral("WebUsers"));
        for (; !rs.Eof(); rs.MoveNext()) {
            Row row{rs.Fields(QStringLiteral("id")).AsLong(),
                    rs.Fields(QStringLiteral("UserName")).AsText(),
                    rs.Fields(QStringLiteral("UserPasswort")).AsText(),
                    {}};
            for (const auto &[column, name] : permissionColumns)
                if (rs.Fields(QString::fromLatin1(column)).AsBool())
                    row.permissions << QString::fromLatin1(name);
            rows << row;
        }
    }
    for (Row &row : rows) {
        if (row.name.isEmpty() || row.password.isEmpty() || IsWebPasswordHash(row.password))
            continue;
        row.password = HashWebPassword(row.password);
        db.Execute(QStringLiteral("update WebUsers set UserPasswort = ? where id = ?"),
                   {row.password, row.id});
    }
    db.Close();

    auto list = std::make_shared<RemoteUsers>();
    // The scanner account of the station's own programs; an empty setting
    // switches it off.
    const QString scanPassword = BuiltInWebUserPassword(context);
    if (!scanPassword.isEmpty())
        list->Add(BuiltInWebUserName(), scanPassword)->addPermission(QStringLiteral("login"));
    for (const Row &row : rows) {
        if (row.name.isEmpty() || row.password.isEmpty())
            continue; // such a row never matches
        auto user = list->Add(row.name, QString());
        user->userPasswortHash = row.password;
        for (const QString &p : row.permissions)
            user->addPermission(p);
    }
    list->setPasswordCheck([](const RemoteUser &user, const QString &password) {
        if (user.userPasswortHash.isEmpty())
            return !password.isEmpty() && user.userPasswort == password;
        return VerifyWebPassword(user.userName, password, user.userPasswortHash);
    });
    list->setDecoyHash(DecoyWebPasswordHash());
    list->setKnownVerdict([](const RemoteUser &user, const QString &password) -> std::optional<bool> {
        if (user.userPasswortHash.isEmpty())
            return !password.isEmpty() && user.userPasswort == password;
        return KnownWebPasswordVerdict(user.userName, password, user.userPasswortHash);
    });
    return list;
}

} // namespace tvl

// Web users: the tables as the server creates them, the user list and its
// password checks, and client admission.
#include "WebDataFixture.h"

#include "webserver/WebUsers.h"
#include "webserver/WebUsersConnections.h"

#include <QRegularExpression>

namespace tvl {
namespace {

using test::WebDataTest;

// One WebUsers row, read back by column name so tests can check what the server stored.
struct UserRow {
    QString name, password;
    bool login, all, mix, play, talkover, showplaylist, system;
};

// Rows come in id order, so the seeded admin and guest are first and second.
QList<UserRow> userRows(jet::Database db)
{
    QList<UserRow> rows;
    for (jet::Recordset rs = db.OpenRecordset("select * from WebUsers order by id"); !rs.Eof(); rs.MoveNext())
        rows << UserRow{rs.Fields("UserName").AsText(),     rs.Fields("UserPasswort").AsText(),
                        rs.Fields("PermLogin").AsBool(),    rs.Fields("PermAll").AsBool(),
                        rs.Fields("PermMix").AsBool(),      rs.Fields("PermPlay").AsBool(),
                        rs.Fields("PermTalkover").AsBool(), rs.Fields("PermShowPlaylist").AsBool(),
                        rs.Fields("SystemUser").AsBool()};
    return rows;
}

// Each test starts with both tables created as on a first start. adminPassword holds the clear
// password CreateWebUsersTable returned for the seeded admin.
class WebUsersTest : public WebDataTest {
protected:
    void SetUp() override
    {
        WebDataTest::SetUp();
        adminPassword = CreateWebUsersTable(*ctx);
        CreateWebUsersConnectionsTable(*ctx);
    }
    // Permission letters: L sets PermLogin, M sets PermMix and A sets PermAll. No other permission
    // column is given.
    void addUser(const QString &name, const QString &password, const QString &perms)
    {
        fixture->insert("WebUsers", {{"UserName", name},
                                     {"UserPasswort", password},
                                     {"PermLogin", perms.contains("L")},
                                     {"PermMix", perms.contains("M")},
                                     {"PermAll", perms.contains("A")}});
    }
    QString adminPassword;
    // Filled by the tests that call LoadWebUsers.
    std::shared_ptr<RemoteUsers> users;
};

TEST_F(WebUsersTest, FirstStartSeedsTwoHashedAccountsAndASecondStartChangesNothing)
{
    // The generated admin password is exactly 16 letters or digits.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{16}$").match(adminPassword).hasMatch())
        << adminPassword.toStdString();
    const QList<UserRow> rows = userRows(fixture->open());
    ASSERT_EQ(rows.size(), 2);
    const UserRow &admin = rows[0], &guest = rows[1];
    EXPECT_EQ(admin.name, "admin");
    EXPECT_TRUE(admin.all && admin.system);
    EXPECT_FALSE(admin.login || admin.mix || admin.play || admin.talkover || admin.showplaylist);
    EXPECT_EQ(guest.name, "guest");
    EXPECT_TRUE(guest.login && guest.system);
    EXPECT_FALSE(guest.all || guest.mix || guest.play || guest.talkover || guest.showplaylist);
    // Stored only as slow hashes.
    EXPECT_TRUE(IsWebPasswordHash(admin.password));
    EXPECT_TRUE(VerifyWebPassword("admin", adminPassword, admin.password));
    EXPECT_TRUE(VerifyWebPassword("guest", "lobby", guest.password));
    // Verification is case-sensitive: "Lobby" fails against the guest hash.
    EXPECT_FALSE(VerifyWebPassword("guest", "Lobby", guest.password));

    // A second start finds the table present, returns an empty password and leaves both hashes
    // unchanged. The connections table stays empty.
    EXPECT_EQ(CreateWebUsersTable(*ctx), QString());
    CreateWebUsersConnectionsTable(*ctx);
    const QList<UserRow> again = userRows(fixture->open());
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].password, admin.password);
    EXPECT_EQ(again[1].password, guest.password);
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections"), 0);
}

TEST_F(WebUsersTest, ANameNotOnTheListIsCheckedAgainstADecoyThatCostsWhatAStoredHashCosts)
{
    users = LoadWebUsers(*ctx);
    const QString stored = userRows(fixture->open())[1].password;
    // A name not on the list gets a decoy user with no permissions. Its hash is checked like a
    // real one, so a miss costs as much as a real check.
    const std::shared_ptr<RemoteUser> decoy = users->decoy("nobody");
    EXPECT_EQ(decoy->userName, "nobody");
    EXPECT_EQ(decoy->Permissions->Count(), 0);
    // The same algorithm, version and cost as the stored hashes: only the
    // salt and the hash differ.
    ASSERT_TRUE(IsWebPasswordHash(decoy->userPasswortHash));
    // section('$', 1, 3) takes the second to fourth '$'-separated fields of each hash string, and
    // these must match the stored guest hash.
    EXPECT_EQ(decoy->userPasswortHash.section('$', 1, 3), stored.section('$', 1, 3));
    // nullopt means no remembered answer, so check has to hash the guess.
    EXPECT_EQ(users->knownVerdict(*decoy, "lobby"), std::nullopt); // a full check, as for "guest"
    // No guess opens the decoy, not even a real password of another account.
    for (const char *guess : {"lobby", "admin", "pevrilonxuhab9k"})
        EXPECT_FALSE(users->check(*decoy, guess)) << guess;
}

TEST_F(WebUsersTest, GetUserMatchesExactNameAndPassword)
{
    // The SQL-like password is compared as an ordinary string, and later lookups still find the
    // table in place.
    addUser("mixer", "Geheim'; drop table WebUsers --", "M");
    // A table row reusing the built-in scanner name: the built-in keeps its own password and login
    // right, while the row keeps its password and mix right.
    addUser("tavolierscan", "other", "M"); // an account of its own
    users = LoadWebUsers(*ctx);

    struct Case {
        const char *name, *password;
        QStringList granted; // empty: a stranger without permissions
    };
    const Case cases[] = {
        {"tavolierscan", "pevrilonxuhab9k", {"login"}},
        {"guest", "lobby", {"login"}},
        {"mixer", "Geheim'; drop table WebUsers --", {"mix"}},
        {"mixer", "other", {}},
        {"tavolierscan", "other", {"mix"}},
        {"admin", "wrong", {}},
        {"Admin", "", {}},
        {"guest", "LOBBY", {}},
        {"guest", "", {}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        // getUser always returns a user carrying the asked name. A wrong or unknown combination
        // gives one with no permissions instead of null.
        auto user = users->getUser(c.name, c.password);
        EXPECT_EQ(user->userName, c.name);
        QStringList granted;
        for (const char *p : {"all", "login", "mix", "play", "talkover", "showplaylist"})
            if (user->hasPermission(p))
                granted << p;
        EXPECT_EQ(granted, c.granted) << c.name << " / " << c.password;
    }
    // The all permission makes hasPermission true for any name, even an unknown or differently
    // cased one.
    auto admin = users->getUser("admin", adminPassword);
    for (const char *p : {"all", "login", "play", "no such right", "Login"})
        EXPECT_TRUE(admin->hasPermission(p)) << p;
    // The built-in scanner account comes first in getAllUsers.
    EXPECT_EQ(users->getAllUsers().first()->userName, "tavolierscan");
    // A second lookup is answered from the cache of verified logins.
    EXPECT_EQ(users->getUser("admin", adminPassword), admin);
}

TEST_F(WebUsersTest, LoadHashesClearPasswordsAndSkipsIncompleteRows)
{
    // Loading rewrites this clear password as a hash in its row, yet the clear password still logs
    // in.
    addUser("typed", "fresh", "L");
    // Rows without a usable password or name are not loaded, even with PermAll set.
    fixture->insert("WebUsers", {{"UserName", "nopass"}, {"UserPasswort", QVariant()}, {"PermAll", true}});
    fixture->insert("WebUsers", {{"UserName", "blank"}, {"UserPasswort", ""}, {"PermAll", true}});
    fixture->insert("WebUsers", {{"UserName", QVariant()}, {"UserPasswort", "x"}, {"PermAll", true}});
    users = LoadWebUsers(*ctx);

    const QList<UserRow> rows = userRows(fixture->open());
    // Index 2 is the third row by id, after admin and guest.
    EXPECT_TRUE(IsWebPasswordHash(rows[2].password));
    EXPECT_TRUE(users->getUser("typed", "fresh")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("nopass", "")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("blank", "")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("", "x")->hasPermission("login"));
    EXPECT_EQ(users->getAllUsers().size(), 4); // built-in, admin, guest, typed
}

TEST_F(WebUsersTest, BuiltInPasswordsAreSettings)
{
    // The scanner password is read at load time, while the guest password is used when the table
    // is seeded. A fresh database is therefore created after the settings are written.
    ctx->settings().WriteKeyValue("Global", "WebUsers.ScanPassword", QString("scan-elsewhere"));
    ctx->settings().WriteKeyValue("Global", "WebUsers.GuestPassword", QString("foyer"));
    // The fixture's table already holds a guest seeded with the default password.
    test::FixtureDb other;
    ctx->settings().DbName = other.path();
    CreateWebUsersTable(*ctx);
    users = LoadWebUsers(*ctx);
    EXPECT_TRUE(users->getUser("tavolierscan", "scan-elsewhere")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("tavolierscan", "pevrilonxuhab9k")->hasPermission("login"));
    EXPECT_TRUE(users->getUser("guest", "foyer")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("guest", "lobby")->hasPermission("login"));
}

TEST_F(WebUsersTest, AnEmptyScannerPasswordRemovesTheBuiltInAccount)
{
    // An empty setting drops the scanner account from the list altogether, so not even an empty
    // password logs in; the guest account is unaffected.
    ctx->settings().WriteKeyValue("Global", "WebUsers.ScanPassword", QString(""));
    users = LoadWebUsers(*ctx);
    EXPECT_FALSE(users->getUser("tavolierscan", "pevrilonxuhab9k")->hasPermission("login"));
    EXPECT_FALSE(users->getUser("tavolierscan", "")->hasPermission("login"));
    EXPECT_TRUE(users->named("tavolierscan").isEmpty());
    EXPECT_TRUE(users->getUser("guest", "lobby")->hasPermission("login"));
}

TEST_F(WebUsersTest, FailingReloadKeepsThePreviousList)
{
    users = LoadWebUsers(*ctx);
    const auto before = users;
    // With the path pointing at a file that does not exist, LoadWebUsers throws before the
    // assignment, so users still holds the old list.
    ctx->settings().DbName = test::freshDir() + "/missing.mdb";
    EXPECT_THROW(users = LoadWebUsers(*ctx), jet::Error);
    EXPECT_EQ(users, before);
    EXPECT_TRUE(users->getUser("guest", "lobby")->hasPermission("login"));
}

TEST(WebPassword, RememberedAnswersNeverOutliveAPasswordChange)
{
    // Answers are remembered both ways; each must stay tied to the stored hash.
    const QString oldHash = HashWebPassword("alt");
    EXPECT_FALSE(VerifyWebPassword("dj", "neu", oldHash));
    EXPECT_FALSE(VerifyWebPassword("dj", "neu", oldHash)); // remembered refusal
    EXPECT_TRUE(VerifyWebPassword("dj", "alt", oldHash));
    EXPECT_TRUE(VerifyWebPassword("dj", "alt", oldHash)); // remembered success

    // A new hash for the same user must not reuse answers remembered for the old one: "alt",
    // accepted before, is now refused.
    const QString newHash = HashWebPassword("neu"); // the password was changed
    EXPECT_TRUE(VerifyWebPassword("dj", "neu", newHash));
    EXPECT_FALSE(VerifyWebPassword("dj", "alt", newHash));
}

TEST(RandomPassword, LettersAndDigitsEachEquallyLikely)
{
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        // NewWebPasswordLength gives the 16 characters the pattern expects.
        const QString p = RandomPassword(NewWebPasswordLength);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{16}$").match(p).hasMatch()) << p.toStdString();
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 50); // not reseeded from a clock that ticks slowly
    // Length 0 gives an empty string.
    EXPECT_EQ(RandomPassword(0).size(), 0);

    // Every one of the 62 characters comes up, none more often than chance
    // allows: a chi-square of 61 degrees of freedom passes 160 once in about
    // a billion runs.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // 62 × 400 = 24800 draws, with 400 expected per character.
    constexpr int perCharacter = 400;
    const QString drawn = RandomPassword(int(alphabet.size()) * perCharacter);
    QHash<QChar, int> counts;
    for (const QChar c : drawn)
        ++counts[c];
    // Every character must appear at least once.
    ASSERT_EQ(counts.size(), alphabet.size());
    double chiSquare = 0;
    for (const QChar c : alphabet) {
        const double d = counts.value(c) - perCharacter;
        // Pearson's statistic sums (observed − expected)² / expected; for fair draws its mean is
        // 61.
        chiSquare += d * d / perCharacter;
    }
    EXPECT_LT(chiSquare, 160.0);
}

// ---- admission ----

class AdmissionTest : public WebUsersTest {
protected:
    // A fixed clock that the tests move by assigning to now.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
    // The lambda reads now through this at each call, so later assignments to now take effect.
    WebUsersConnections::Clock clock = [this] { return now; };
    qint64 rows() const { return scalar("select count(*) from WebUsersConnections"); }
    // Inserts a connection row as if it had been made hoursAgo hours before now.
    void recorded(const QString &ip, int hoursAgo)
    {
        fixture->insert("WebUsersConnections", {{"WebIp", ip}, {"Created", now.addSecs(-3600 * hoursAgo)}});
    }
};

TEST_F(AdmissionTest, AdmitsUpToFiveAddressesAndKnownOnesAgain)
{
    WebUsersConnections admission(*ctx, clock);
    // An empty address is refused and leaves no row.
    EXPECT_FALSE(admission.canClientConnect(""));
    EXPECT_EQ(rows(), 0);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(admission.canClientConnect(QString("10.0.0.%1").arg(i)));
    // Five distinct addresses fill the limit, so a sixth is refused while known ones are still
    // admitted.
    EXPECT_FALSE(admission.canClientConnect("10.0.0.6"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(admission.canClientConnect(QString("10.0.0.%1").arg(i)));
    // Rows are written behind the answers; waitForWrites lets the table count be checked.
    admission.waitForWrites();
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(admission.currentConnections, 5);
    // The user "admin", exactly, is served all the same.
    EXPECT_TRUE(admission.admits("10.0.0.7", "admin"));
    EXPECT_FALSE(admission.admits("10.0.0.7", "Admin"));
    EXPECT_FALSE(admission.admits("10.0.0.7", "guest"));
    EXPECT_TRUE(admission.admits("10.0.0.1", "guest"));
    admission.waitForWrites();
    EXPECT_EQ(rows(), 5);
}

TEST_F(AdmissionTest, AnswersFromWhatItReadWithoutTheDatabase)
{
    recorded("10.0.0.1", 1);
    // Starts with one row loaded from the table, so four more addresses fill the five.
    WebUsersConnections admission(*ctx, clock);
    for (int i = 2; i <= 5; ++i)
        EXPECT_TRUE(admission.canClientConnect(QString("10.0.0.%1").arg(i)));
    // With the database gone, admitted and refused addresses are answered
    // alike, from memory.
    const QString path = ctx->settings().DbName;
    // From here the database path is invalid. Answers for known and refused addresses must come
    // without opening it, alike on both rounds.
    ctx->settings().DbName = path + ".gone";
    for (int round = 0; round < 2; ++round) {
        EXPECT_NO_THROW(EXPECT_TRUE(admission.canClientConnect("10.0.0.1")));
        EXPECT_NO_THROW(EXPECT_TRUE(admission.canClientConnect("10.0.0.5")));
        EXPECT_NO_THROW(EXPECT_FALSE(admission.canClientConnect("10.0.0.6")));
    }
    // Once old rows can go, a new address is admitted in their place. The
    // table is written behind the answer: a write that cannot be made is
    // said on standard error, and never fails the caller.
    now = now.addSecs(3600 * 8);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(EXPECT_TRUE(admission.canClientConnect("10.0.0.6")));
    admission.waitForWrites();
    const std::string said = testing::internal::GetCapturedStderr();
    // The message is found by its fixed opening followed by the unreachable path.
    EXPECT_NE(said.find("Die Zulassung eines Clients wird nicht in " + (path + ".gone").toStdString()),
              std::string::npos)
        << said;
    ctx->settings().DbName = path;
    EXPECT_FALSE(admission.canClientConnect("10.0.0.7"));
    EXPECT_EQ(admission.currentConnections, 5);
}

TEST_F(AdmissionTest, AnAddressIsAdmittedWhileTheDatabaseIsBusyAndItsRowFollows)
{
    // Another program holds the station database for writing: admitting
    // an address does not wait for it, and the row is written once it can
    // be.
    WebUsersConnections admission(*ctx, clock);
    jet::Database other = fixture->open();
    // An open transaction on another connection holds the database.
    other.BeginTrans();
    EXPECT_TRUE(admission.canClientConnect("10.0.0.1"));
    // The repeat counts the same address once and leads to a single row in the end.
    EXPECT_TRUE(admission.canClientConnect("10.0.0.1"));
    EXPECT_EQ(admission.currentConnections, 1);
    // No row exists yet while the other transaction is open.
    EXPECT_EQ(rows(), 0);
    other.Rollback();
    admission.waitForWrites();
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections where WebIp = '10.0.0.1'"), 1);
}

TEST_F(AdmissionTest, MappedAddressesAreRecordedDotted)
{
    WebUsersConnections admission(*ctx, clock);
    // The IPv4-mapped form, the plain form and the upper-case prefix are one client with one row,
    // stored dotted.
    EXPECT_TRUE(admission.canClientConnect("::ffff:192.0.2.7"));
    EXPECT_TRUE(admission.canClientConnect("192.0.2.7"));
    EXPECT_TRUE(admission.canClientConnect("::FFFF:192.0.2.7"));
    admission.waitForWrites();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections where WebIp = '192.0.2.7'"), 1);
    // Any text is taken as an address and stored as its own row; the later count shows the table
    // intact.
    EXPECT_TRUE(admission.canClientConnect("' or 1=1 --"));
    EXPECT_TRUE(admission.canClientConnect("2001:db8::1"));
    admission.waitForWrites();
    EXPECT_EQ(rows(), 3);
}

TEST_F(AdmissionTest, AnIPv6NetworkIsOneClientAlsoInRowsOfSingleAddresses)
{
    // Rows of single addresses of one /64, as an earlier version wrote
    // them, and a row of an IPv4 client.
    recorded("2001:db8:1::1", 2);
    recorded("2001:db8:1::2", 1);
    recorded("2001:db8:1:0:abcd::3", 1);
    recorded("10.0.0.1", 1);
    WebUsersConnections admission(*ctx, clock);
    // The three rows inside 2001:db8:1::/64 count as one client and the IPv4 row as another,
    // giving 2.
    EXPECT_EQ(admission.currentConnections, 2);
    const struct {
        const char *address;
        bool admitted;
    } cases[] = {
        {"2001:db8:1::99", true},   {"2001:DB8:1:0:FFFF::1", true}, {"2001:db8:1:1::1", true},
        {"2001:db8:2::1", true},    {"2001:db8:3::1", true},        {"2001:db8:4::1", false},
        {"2001:db8:3::ffff", true}, {"::ffff:10.0.0.1", true},      {"10.0.0.2", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(admission.canClientConnect(QString::fromLatin1(c.address)), c.admitted) << c.address;
    EXPECT_EQ(admission.currentConnections, 5);
    admission.waitForWrites();
    // Four loaded rows plus three new networks give 7, and a new network is stored as its /64
    // prefix.
    EXPECT_EQ(rows(), 7);
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections where WebIp = '2001:db8:1:1::/64'"), 1);
}

TEST_F(AdmissionTest, RowsOlderThanTheLimitExpire)
{
    // The 9-hour row is past the limit and deleted on construction; the 7-hour row still counts.
    recorded("10.0.0.1", 9);
    recorded("10.0.0.2", 7);
    WebUsersConnections admission(*ctx, clock);
    EXPECT_EQ(admission.currentConnections, 1);
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections where WebIp = '10.0.0.1'"), 0);
    for (int i = 3; i <= 6; ++i)
        EXPECT_TRUE(admission.canClientConnect(QString("10.0.0.%1").arg(i)));
    EXPECT_FALSE(admission.canClientConnect("10.0.0.1"));

    // A server that runs on: once the oldest rows pass the limit, a new
    // address takes their place instead of being refused.
    now = now.addSecs(3600 * 7 + 60);
    EXPECT_TRUE(admission.canClientConnect("10.0.0.1"));
    EXPECT_EQ(admission.currentConnections, 5);
    admission.waitForWrites();
    EXPECT_EQ(scalar("select count(*) from WebUsersConnections where WebIp = '10.0.0.2'"), 0);
    // All five slots are taken again.
    EXPECT_FALSE(admission.canClientConnect("10.0.0.9"));
}

} // namespace
} // namespace tvl

#pragma once
// The web users' tables in the station database and the program's user list
// built from them.
//
//   CreateWebUsersTable(context);            // first start: table, "admin" and "guest"
//   CreateWebUsersConnectionsTable(context);
//   auto users = LoadWebUsers(context); // built-in account + rows
//   auto user = users->getUser(name, password);
//
// Passwords are kept as salted slow hashes (libsodium's crypto_pwhash_str).
// A row that still holds a clear password (typed into the user tab, or left by
// an older version) is hashed when the list is loaded.
#include "foundation/ProgramContext.h"
#include "webserver/RemoteUsers.h"

#include <QString>

namespace tvl {

// Creates WebUsers with its index and the two first accounts when the table
// does not exist; otherwise changes nothing. Returns the new "admin" password
// (also written once to standard output), or the empty text when the table
// was there already.
QString CreateWebUsersTable(ProgramContext &context);
// The same for WebUsersConnections, without rows.
void CreateWebUsersConnectionsTable(ProgramContext &context);

// A new user list: the built-in account followed by the rows of WebUsers.
// A failure reaches the caller, so whoever holds the previous list keeps it.
// Rows with an empty name or password are left out.
std::shared_ptr<RemoteUsers> LoadWebUsers(ProgramContext &context);

// n random characters from the system's random source, each of the 62
// letters and digits equally likely.
QString RandomPassword(int n);

// Salted slow hash of a password, as stored in UserPasswort.
QString HashWebPassword(const QString &password);
// True when the text is such a hash rather than a clear password.
bool IsWebPasswordHash(const QString &text);
// Checks a password against a stored hash. A successful check is kept in
// memory for the life of the process (keyed by a keyed hash of name,
// password and stored hash), so a logged-in client's further requests
// cost no slow hash.
bool VerifyWebPassword(const QString &userName, const QString &password, const QString &storedHash);
// A stored hash that no password is known to match, made as HashWebPassword
// makes them: checking a password against it costs what a real check does.
QString DecoyWebPasswordHash();
// What VerifyWebPassword would answer from what it has kept, without a slow
// hash; nothing when it would have to hash.
std::optional<bool> KnownWebPasswordVerdict(const QString &userName, const QString &password,
                                            const QString &storedHash);

// The built-in account's name and its password, the setting
// "WebUsers.ScanPassword" of section "Global" (default "pevrilonxuhab9k"
// when the key is missing; set empty, the account does not exist).
QString BuiltInWebUserName();
QString BuiltInWebUserPassword(ProgramContext &context);
// The seeded "guest" account's password, the setting "WebUsers.GuestPassword"
// of section "Global" (default "lobby").
QString GuestWebUserPassword(ProgramContext &context);

} // namespace tvl

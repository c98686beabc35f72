#pragma once
// Registry values kept in one INI-style file per root:
//   per-user:     $XDG_CONFIG_HOME/gorvex/Tavolier4/registry.ini (default ~/.config)
//   machine-wide: $TAVOLIER_SYSCONFDIR/registry.ini (default /etc/gorvex/Tavolier4)
// A key path (e.g. "Software\gorvex\Tavolier4\Remotegate") is a section, a
// value a line "name=type:data" (name "@" for the key's default value):
//   sz:"text"  expand_sz:"text"  (backslash escapes \\ \n \r \0 inside)
//   dword:258
// A line without a type prefix ("AppPathConfig=user.global", as an installer
// or an administrator writes it) is a REG_SZ value holding the text as is.
// Key paths and value names compare without regard to case, as the registry's do.
#include <QString>
#include <optional>

namespace tvl::registry {

enum class Root { CurrentUser, LocalMachine };

// Registry value types by their numbers.
enum class ValueType { String = 1, ExpandString = 2, Dword = 4 };

struct Value {
    ValueType type = ValueType::String;
    QString text;           // String and ExpandString (unexpanded); Dword: empty
    quint32 number = 0;     // Dword
    qsizetype dataSize = 0; // bytes of the data as stored: one per character
                            // of the code page (UTF-8 bytes beyond it); 4 for Dword
};

// The file that holds a root's values.
QString rootFile(Root root);

// Creates the key when missing and writes the value. False when the file
// could not be written.
bool setString(Root root, const QString &keyPath, const QString &name, const QString &text,
               ValueType type = ValueType::String);
bool setDword(Root root, const QString &keyPath, const QString &name, quint32 number);
bool deleteValue(Root root, const QString &keyPath, const QString &name);

// The value, or nullopt when the key or the value is missing or unreadable.
std::optional<Value> queryValue(Root root, const QString &keyPath, const QString &name);

// Shell special folders by their CSIDL numbers.
constexpr int CSIDL_APPDATA = 26;        // $XDG_DATA_HOME, default ~/.local/share
constexpr int CSIDL_COMMON_APPDATA = 35; // $TAVOLIER_COMMON_APPDATA, default /var/lib
constexpr int CSIDL_PROGRAM_FILES = 38;  // $TAVOLIER_PROGRAM_FILES, default /opt

// The folder's path, or "" when it cannot be resolved (an unknown number, or
// its variable set to the empty text).
QString specialFolderPath(int csidl);

} // namespace tvl::registry

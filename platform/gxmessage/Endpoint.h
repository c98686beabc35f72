#pragma once
// Endpoints of the message layer: numbered handles that stand in for window
// handles. Every endpoint owns a lock file "<handle>.lock" in the per-user
// runtime folder and holds a lock on it for as long as it lives, so a handle
// is live exactly while its owner is (a crashed process releases its lock
// with its last file descriptor). A message control also binds the datagram
// socket "<handle>.sock" beside it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace tvl::gxmessage {

enum class EndpointKind {
    None,           // no live endpoint holds the handle
    MessageControl, // a GXMessage: receives messages
    MainWindow,     // a program's main window: can be tested, receives nothing
};

// The per-user folder of the endpoints: $XDG_RUNTIME_DIR/tavolier, or
// /tmp/tavolier-<uid> without a runtime folder. Created with mode 0700 on
// first use; empty when it cannot be made safe (for example a folder of that
// name owned by another user).
QString runtimeFolder();

// Kind of the live endpoint behind a handle; None for 0, 1, negative numbers,
// handles nobody holds and on any failure.
EndpointKind endpointKind(qint32 handle);

// True for a live endpoint of any kind.
bool IsWindow(qint32 handle);

// Handles 0 and 1 are never given out: 0 means "no target" and 1 is a
// command-line mode of one of the jobs.
constexpr qint32 FirstHandle = 2;

// Where new handle numbers come from (random by default). Tests use it to make
// the layer try a chosen number first; pass nullptr to restore the default.
void setHandleSource(std::function<qint32()> source);

namespace detail {

// One reserved handle: the lock file is held until destruction, which removes
// the endpoint's files again.
class Reservation {
public:
    static std::unique_ptr<Reservation> reserve(EndpointKind kind);
    ~Reservation();
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;

    qint32 handle() const { return m_handle; }
    EndpointKind kind() const { return m_kind; }

private:
    Reservation(qint32 handle, EndpointKind kind, int lockFd, QByteArray lockPath);
    qint32 m_handle;
    EndpointKind m_kind;
    int m_lockFd;
    QByteArray m_lockPath;
};

// File system path of a handle's socket or lock file; empty when there is no
// usable runtime folder.
QByteArray socketPath(qint32 handle);
QByteArray lockPath(qint32 handle);

} // namespace detail

// The handle of a program's main window: a live endpoint of its own kind,
// which IsWindow accepts and the message-control test refuses.
class WindowEndpoint {
public:
    WindowEndpoint();
    ~WindowEndpoint();
    WindowEndpoint(const WindowEndpoint &) = delete;
    WindowEndpoint &operator=(const WindowEndpoint &) = delete;

    // 0 when no handle could be reserved.
    qint32 handle() const;

private:
    std::unique_ptr<detail::Reservation> m_reservation;
};

} // namespace tvl::gxmessage

#pragma once
// What the server program needs of the station database: the web user tables
// and list, client admission, the library queries, wish lists and the
// player's todo rows. The program talks to them only through this interface,
// so the window and the request loop can also run against a test double.
#include "foundation/ProgramContext.h"
#include "webserver/JSON.h"
#include "webserver/RemoteUsers.h"
#include "webserver/WebUsersConnections.h"
#include "webserver/request.h"

#include <QString>

#include <functional>
#include <memory>

namespace tvl {

class WebserverServices {
public:
    virtual ~WebserverServices() = default;

    // Start procedure: both web user tables exist afterwards, then the user
    // list is built.
    virtual void CreateWebUsersTables() = 0;
    virtual void LoadWebUsers() = 0;
    // Rebuilds the user list after the user tab saved or deleted a row; a
    // failure keeps the previous list.
    virtual void ReloadWebUsers() = 0;
    // The user list in force. A request keeps the list it was checked
    // against, so a reload never changes a request under way.
    virtual std::shared_ptr<const RemoteUsers> webUsers() const = 0;

    // Client admission, created when the window loads.
    virtual void CreateClientAdmission() = 0;
    virtual bool canClientConnect(const QString &ip) = 0;
    // The admission a request waits for: done runs on the server's thread,
    // at once when nothing needs writing, else once the address's row is
    // written or could not be, unless context has ended by then
    // (WebUsersConnections::admit).
    using Admission = WebUsersConnections::Admission;
    virtual void admit(const QString &ip, QObject *context, std::function<void(Admission)> done)
    {
        (void)context;
        done(canClientConnect(ip) ? Admission::Admitted : Admission::Refused);
    }
    // maxClients - currentConnections of the admission.
    virtual int freeAdmissions() const = 0;

    // Library queries: each adds "cols" and "table" to the reply.
    virtual void SearchTracks(const QString &searchText, const std::shared_ptr<JsonMap> &reply) = 0;
    virtual void GetCurrentPlaylist(const std::shared_ptr<JsonMap> &reply) = 0;
    virtual void GetNowPlaying(const std::shared_ptr<JsonMap> &reply, const QString &plid,
                               const QString &plidNext, const QString &fid, const QString &fidNext) = 0;
    virtual void GetWishList(const std::shared_ptr<JsonMap> &reply) = 0;
    virtual QString GetPlaylistChecksum() = 0;

    // Wish lists and todo rows. AddWish returns the playlist the track went
    // to; 0 or below when nothing was added.
    virtual qint32 AddWish(const request &req) = 0;
    virtual void SetTodo(qint32 id, const QString &fid) = 0;
    // Creates a wish list; returns its name.
    virtual QString CreateWishList() = 0;

    // Passwords of the user tab: a new random password, and the stored
    // (hashed) form of a password the operator typed.
    virtual QString RandomPassword(int n) = 0;
    virtual QString StoredPassword(const QString &clearText) = 0;
};

// The services on the station database the context's settings name.
std::unique_ptr<WebserverServices> createStationServices(ProgramContext &context);

} // namespace tvl

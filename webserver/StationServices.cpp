// The server program's services on the station database.
#include "webserver/WebserverServices.h"

#include "webserver/WebUsers.h"
#include "webserver/WebUsersConnections.h"
#include "webserver/WerbserverDatenbankAbfragen.h"

namespace tvl {

namespace {

// Serves the webserver's requests from the station database. The user list and client admission
// are held here; track, playlist and wish requests go on to functions that share the one context.
class StationServices : public WebserverServices {
public:
    explicit StationServices(ProgramContext &context) : m_context(context), m_trackSearch(context) {}

    void CreateWebUsersTables() override
    {
        // The new "admin" password it returns is dropped here; CreateWebUsersTable has already
        // written it to standard output.
        CreateWebUsersTable(m_context);
        CreateWebUsersConnectionsTable(m_context);
    }
    // If loading throws, m_users keeps the previous list.
    void LoadWebUsers() override { m_users = tvl::LoadWebUsers(m_context); }
    void ReloadWebUsers() override { LoadWebUsers(); }
    // A reload swaps the pointer, so a caller keeps the list it was given alive and unchanged.
    std::shared_ptr<const RemoteUsers> webUsers() const override { return m_users; }

    void CreateClientAdmission() override
    {
        // Making the object deletes expired rows and counts the clients still on record.
        m_admission = std::make_unique<WebUsersConnections>(m_context);
        m_admission->canClientConnect(QString());
    }
    bool canClientConnect(const QString &ip) override
    {
        // Until CreateClientAdmission has run, every client is refused.
        return m_admission && m_admission->canClientConnect(ip);
    }
    void admit(const QString &ip, QObject *context, std::function<void(Admission)> done) override
    {
        if (!m_admission) {
            done(Admission::Refused);
            return;
        }
        m_admission->admit(ip, context, std::move(done));
    }
    int freeAdmissions() const override
    {
        // Expired rows are only let go while a client is being admitted, so this can be lower than
        // an admission would find.
        return m_admission ? m_admission->maxClients - m_admission->currentConnections : 0;
    }

    void SearchTracks(const QString &searchText, const std::shared_ptr<JsonMap> &reply) override
    {
        m_trackSearch.search(searchText, reply);
    }
    void GetCurrentPlaylist(const std::shared_ptr<JsonMap> &reply) override
    {
        tvl::GetCurrentPlaylist(m_context, reply);
    }
    void GetNowPlaying(const std::shared_ptr<JsonMap> &reply, const QString &plid, const QString &plidNext,
                       const QString &fid, const QString &fidNext) override
    {
        tvl::GetNowPlaying(m_context, reply, plid, plidNext, fid, fidNext);
    }
    void GetWishList(const std::shared_ptr<JsonMap> &reply) override { tvl::GetWishList(m_context, reply); }
    QString GetPlaylistChecksum() override { return tvl::GetPlaylistChecksum(m_context); }
    qint32 AddWish(const request &req) override
    {
        // The request must carry a current remote user, because it is dereferenced here.
        return tvl::AddWish(m_context, *req.CurrentRemoteUser, req.getJsonKey(QStringLiteral("fid")));
    }
    void SetTodo(qint32 id, const QString &fid) override { tvl::SetTodo(m_context, id, fid); }
    QString CreateWishList() override { return tvl::CreateWishList(m_context); }

    QString RandomPassword(int n) override { return tvl::RandomPassword(n); }
    // The hash is salted, so the same clear text gives a different stored text each time.
    QString StoredPassword(const QString &clearText) override { return HashWebPassword(clearText); }

private:
    ProgramContext &m_context;
    TrackSearch m_trackSearch;
    // An empty list from the start, so webUsers never returns null before LoadWebUsers.
    std::shared_ptr<RemoteUsers> m_users = std::make_shared<RemoteUsers>();
    std::unique_ptr<WebUsersConnections> m_admission;
};

} // namespace

// The services keep a reference to the context, so the context must outlive them.
std::unique_ptr<WebserverServices> createStationServices(ProgramContext &context)
{
    return std::make_unique<StationServices>(context);
}

} // namespace tvl

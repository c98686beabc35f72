// The server program's services on the station database.
#include "webserver/WebserverServices.h"

#include "webserver/WebUsers.h"
#include "webserver/WebUsersConnections.h"

#include <stdexcept>

namespace tvl {

namespace {

class StationServices : public WebserverServices
{
public:
    void CreateWebUsersTables() override
    {
        CreateWebUsersTable();
        CreateWebUsersConnectionsTable();
    }
    void LoadWebUsers() override { tvl::LoadWebUsers(); }
    void ReloadWebUsers() override { tvl::ReloadWebUsers(); }

    void CreateClientAdmission() override
    {
        m_admission = std::make_unique<WebUsersConnections>();
        m_admission->canClientConnect(QString());
    }
    bool canClientConnect(const QString &ip) override
    {
        return m_admission && m_admission->canClientConnect(ip);
    }
    int freeAdmissions() const override
    {
        return m_admission ? m_admission->maxClients - m_admission->currentConnections : 0;
    }

    void SearchTracks(const QString &, JsonMap &) override { unavailable(); }
    void GetCurrentPlaylist(JsonMap &) override { unavailable(); }
    void GetNowPlaying(JsonMap &, const QString &, const QString &, const QString &, const QString &) override
    {
        unavailable();
    }
    void GetWishList(JsonMap &) override { unavailable(); }
    QString GetPlaylistChecksum() override { return QString(); }
    qint32 AddWish(const request &) override { return 0; }
    void SetTodo(qint32, const QString &) override { unavailable(); }
    QString CreateWishList() override { unavailable(); }

    QString RandomPassword(int n) override { return tvl::RandomPassword(n); }
    QString StoredPassword(const QString &clearText) override { return HashWebPassword(clearText); }

private:
    [[noreturn]] static void unavailable() { throw std::runtime_error("library queries are not built yet"); }
    std::unique_ptr<WebUsersConnections> m_admission;
};

} // namespace

std::unique_ptr<WebserverServices> createStationServices()
{
    return std::make_unique<StationServices>();
}

} // namespace tvl

#pragma once
// The station database's part of the server, kept in memory: what the tests
// need to see is what the server asks of it and what it hands on. Users
// "admin" (all), "dj" (login, play, mix), "listener" (login) and "mixer"
// (mix), each with the password "pw".
#include "webserver/RemoteUsers.h"
#include "webserver/WebserverServices.h"

#include <QStringList>

#include <stdexcept>

namespace tvl::test {

// The station database's part, kept in memory: what the tests need to see
// is what the window asks of it and what it hands on.
class FakeServices : public WebserverServices {
public:
    int admissionsLeft = 5;
    QStringList admitted;
    QStringList wishes;
    QList<std::pair<qint32, QString>> todo;
    bool failSearch = false;

    void CreateWebUsersTables() override {}
    void LoadWebUsers() override
    {
        users = std::make_shared<RemoteUsers>();
        const auto add = [this](const char *name, QStringList perms) {
            auto u = users->Add(QString::fromLatin1(name), QStringLiteral("pw"));
            for (const QString &p : perms)
                u->addPermission(p);
        };
        add("admin", {QStringLiteral("all")});
        add("dj", {QStringLiteral("login"), QStringLiteral("play"), QStringLiteral("mix")});
        add("listener", {QStringLiteral("login")});
        add("mixer", {QStringLiteral("mix")});
    }
    void ReloadWebUsers() override { LoadWebUsers(); }
    std::shared_ptr<const RemoteUsers> webUsers() const override { return users; }
    std::shared_ptr<RemoteUsers> users = std::make_shared<RemoteUsers>();
    void CreateClientAdmission() override {}
    bool canClientConnect(const QString &ip) override
    {
        if (ip.isEmpty())
            return false;
        if (admitted.contains(ip))
            return true;
        if (admissionsLeft <= 0)
            return false;
        --admissionsLeft;
        admitted.append(ip);
        return true;
    }
    int freeAdmissions() const override { return admissionsLeft; }
    void table(const std::shared_ptr<JsonMap> &reply, const QString &what)
    {
        auto cols = newJsonList();
        cols->append(QStringLiteral("query"));
        auto rows = newJsonList();
        auto row = newJsonMap();
        row->Add(QStringLiteral("query"), what);
        rows->append(row);
        reply->Add(QStringLiteral("cols"), cols);
        reply->Add(QStringLiteral("table"), rows);
    }
    void SearchTracks(const QString &text, const std::shared_ptr<JsonMap> &reply) override
    {
        if (failSearch)
            throw std::runtime_error("database is gone");
        table(reply, QStringLiteral("suche:") + text);
    }
    void GetCurrentPlaylist(const std::shared_ptr<JsonMap> &reply) override
    {
        table(reply, QStringLiteral("currentplaylist"));
    }
    void GetNowPlaying(const std::shared_ptr<JsonMap> &reply, const QString &plid, const QString &,
                       const QString &fid, const QString &) override
    {
        table(reply, QStringLiteral("currentplayer:") + plid + QLatin1Char('/') + fid);
    }
    void GetWishList(const std::shared_ptr<JsonMap> &reply) override
    {
        table(reply, QStringLiteral("wishlist"));
    }
    QString GetPlaylistChecksum() override { return QStringLiteral("42-7"); }
    qint32 AddWish(const request &req) override
    {
        const QString fid = req.getJsonKey(QStringLiteral("fid"));
        if (fid == QLatin1String("null"))
            return 0;
        wishes.append(fid);
        return 17;
    }
    void SetTodo(qint32 id, const QString &fid) override { todo.append({id, fid}); }
    QString CreateWishList() override { return QStringLiteral("Wunschliste"); }
    QString RandomPassword(int n) override { return QString(n, QLatin1Char('x')); }
    QString StoredPassword(const QString &clearText) override { return clearText; }
};

} // namespace tvl::test

#pragma once
// One HTTP request, parsed from the bytes received on a connection: the URL
// path and the file it names, the header lines, the web user of the Basic
// credentials, the POST body and a flat JSON body as a map of texts.
#include "foundation/Mod_API.h"
#include "platform/vbrt/Dictionary.h"
#include "webserver/RemoteUser.h"
#include "webserver/RemoteUsers.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvl {

class request {
public:
    // dataPath: the data folder; static files come from its "Webserver"
    // folder, cover pictures under "/vimages/" from its "Image" folder.
    // users: the web users the credentials are looked up in; without a list
    // every named user is a stranger without permissions.
    explicit request(const QString &dataPath = GetDataPath(), std::shared_ptr<const RemoteUsers> users = {});

    // The web user of the request; the anonymous user (empty name, no
    // permissions) until credentials name one.
    std::shared_ptr<RemoteUser> CurrentRemoteUser = std::make_shared<RemoteUser>();

    // Parses the whole text received on the connection; called once. With
    // readBody false the body is left as it came until readBody(): a body is
    // worth reading only once its sender is known to have logged in.
    void setRequestData(const QByteArray &requestData, bool readBody = true);
    // Takes the POST body and, for a JSON request, its members.
    void readBody();

    QString contentType() const { return m_contentType; }
    QString Url() const { return m_url; }
    QString ActionName() const;
    // The file a GET asks for; empty when the path leaves its folder.
    QString getDateiName() const { return m_localPath; }
    bool exitsFile() const;
    bool isApplication() const { return m_isApplication; }
    bool isJson() const { return m_jsonMap.Count() > 0; }
    // The JSON value under the name, or "null" when it is absent.
    QString getJsonKey(const QString &name) const;
    const vbrt::Dictionary<QString> &getJsonMap() const { return m_jsonMap; }
    // "Method", "Url", "Protokoll", then the header lines; names compare
    // without regard to case and the first of two equal names counts.
    const vbrt::Dictionary<QString> &getRequestHeader() const;
    QByteArray getPostData() const { return m_postData; }
    // The name and password of Basic credentials; hasCredentials() is false
    // without them.
    bool hasCredentials() const { return m_hasCredentials; }
    QString credentialName() const { return m_credentialName; }
    QString credentialPassword() const { return m_credentialPassword; }
    // "HEAD": the reply is the head alone.
    bool isHead() const { return m_method == QLatin1String("HEAD"); }

    // Content type for a URL path by its extension.
    static QString contentTypeForPath(const QString &path, bool *isApplication = nullptr);

private:
    void mapLocalPath(QByteArrayView rawPath);
    // Takes the name and password of the "Authorization" header's value.
    void parseCredentials(QByteArrayView authorization);
    void parseJsonBody();

    QString m_dataPath;
    QString m_webFolder;
    QByteArray m_received; // as it came, shared
    qsizetype m_headerSize = 0;
    qsizetype m_bodyStart = -1;
    bool m_bodyRead = false;
    bool m_jsonContent = false; // "Content-Type" names JSON
    std::shared_ptr<const RemoteUsers> m_users;
    QString m_contentType;
    QString m_url;
    QString m_localPath;
    QByteArray m_postData;
    bool m_isApplication = false;
    bool m_hasCredentials = false;
    QString m_credentialName, m_credentialPassword;
    // "Method" of the header map: of the request line, or of a header line
    // where the request line is not three parts.
    QString m_method;
    // Made from the header block when it is first asked for.
    mutable vbrt::Dictionary<QString> m_headerMap{vbrt::DictionaryCompare::Text};
    mutable bool m_headerMapMade = false;
    vbrt::Dictionary<QString> m_jsonMap;
};

} // namespace tvl

#include "webserver/TvlCurrentStatus.h"

#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Strings.h"

#include <QtEndian>

#include <algorithm>

namespace tvl {

namespace {

struct TextField {
    QString TvlCurrentStatus::*member;
    int offset;
    int width;
};

constexpr int kTalkover = 848, kPosition = 850, kPercent = 854, kStopp = 856;

const TextField kTextFields[] = {
    {&TvlCurrentStatus::Titel, 0, 256},       {&TvlCurrentStatus::Interpret, 256, 256},
    {&TvlCurrentStatus::TrackNo, 512, 256},   {&TvlCurrentStatus::PlayerPlay, 768, 10},
    {&TvlCurrentStatus::PlayerFID, 778, 20},  {&TvlCurrentStatus::PlayerFIDNext, 798, 20},
    {&TvlCurrentStatus::PlayerPLID, 818, 10}, {&TvlCurrentStatus::PlayerPLIDNext, 828, 10},
    {&TvlCurrentStatus::PlayerPNID, 838, 10},
};

} // namespace

TvlCurrentStatus::TvlCurrentStatus(const QString &dataPath)
    : m_path(dataPath + QStringLiteral("/CurrentSatus.tvl"))
{
}

void TvlCurrentStatus::Load()
{
    // The player's file is opened as every file from outside is: a pipe or a
    // device at its name must not keep the server waiting, so it is taken
    // only as a regular file and otherwise counts as not written yet.
    shell::OutsideFile file(m_path, shell::OutsideFile::Access::ReadWrite);
    if (!file.isOpen())
        return;
    QByteArray record(RecordSize, '\0');
    if (shell::readAt(file.handle(), record.data(), RecordSize, 0) < RecordSize)
        return;
    const char *data = record.constData();
    for (const TextField &f : kTextFields)
        this->*f.member = vbrt::Trim(vbrt::fromWindows1252(record.mid(f.offset, f.width)));
    Talkover = int(qFromLittleEndian<qint16>(data + kTalkover)) - 2;
    Position = qFromLittleEndian<qint32>(data + kPosition);
    PercentPosition = qFromLittleEndian<qint16>(data + kPercent);
    PositionStopp = qFromLittleEndian<qint32>(data + kStopp);
}

void TvlCurrentStatus::Save()
{
    QByteArray record(RecordSize, ' ');
    char *data = record.data();
    for (const TextField &f : kTextFields) {
        const QByteArray text = vbrt::toWindows1252(this->*f.member).left(f.width);
        std::copy(text.cbegin(), text.cend(), data + f.offset);
    }
    // The talkover field holds the stored value minus 2: add it back, so a
    // record loaded and saved again is unchanged.
    const int storedTalkover = std::clamp(Talkover + 2, -32768, 32767);
    qToLittleEndian<qint16>(qint16(storedTalkover), data + kTalkover);
    qToLittleEndian<qint32>(Position, data + kPosition);
    qToLittleEndian<qint16>(PercentPosition, data + kPercent);
    qToLittleEndian<qint32>(PositionStopp, data + kStopp);

    shell::OutsideFile file(m_path, shell::OutsideFile::Access::ReadWrite);
    if (!file.isOpen())
        return;
    shell::writeAll(file.handle(), record.constData(), RecordSize, 0);
}

} // namespace tvl

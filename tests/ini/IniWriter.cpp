// Writes <count> keys "<prefix><n>" into one section of a file, one write per
// key, as a program of the suite would while another one writes too.
#include "platform/ini/Ini.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    const QString file = args[1], section = args[2], prefix = args[3];
    const int count = args[4].toInt();
    for (int i = 0; i < count; ++i)
        if (!tvl::ini::WritePrivateProfileString(section, prefix + QString::number(i), QString::number(i),
                                                 file))
            return 1;
    return 0;
}

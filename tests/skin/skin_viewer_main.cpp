// skin_viewer SKIN FORM OUT.png [WIDTHxHEIGHT] [--samples]
// Renders one form of a skin file into a PNG, offscreen. SKIN "-" stands for
// the default skin built into the program.
#include "tests/skin/SkinViewer.h"

#include "platform/skin/SkinError.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextStream>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    tvl::test::SkinRenderOptions options;
    options.sampleControls = args.removeAll(QStringLiteral("--samples")) > 0;
    if (args.size() < 3 || args.size() > 4) {
        err << "usage: skin_viewer SKIN|- FORM OUT.png [WIDTHxHEIGHT] [--samples]\n";
        return 2;
    }
    if (args.size() == 4) {
        const auto match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(args[3]);
        if (!match.hasMatch()) {
            err << "size must be WIDTHxHEIGHT\n";
            return 2;
        }
        options.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    try {
        tvl::test::writeSkinFormPng(args[0] == QLatin1String("-") ? QString() : args[0], args[1], args[2],
                                    options);
    } catch (const tvl::skin::Error &error) {
        err << error.message() << "\n";
        return 1;
    }
    return 0;
}

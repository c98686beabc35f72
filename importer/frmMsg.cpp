/*
 * Builds a fixed-size modal message box laid out in twips, takes its title and text from the
 * arguments or, when a message id is given, from the language file, skins it, and reports which
 * button closed it. The constructor creates every control hidden or empty and shows only the
 * buttons that buttonMode asks for. It then loads the texts and applies the skin. answer stores
 * the button's code and accepts the dialog, and ShowMessageBox turns the caller's buttons value
 * into a mode, runs the box with exec and returns result16.
 */
#include "importer/frmMsg.h"

#include "foundation/ProgramContext.h"
#include "foundation/VersionText.h"
#include "platform/ini/Ini.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinColors.h"
#include "platform/skin/SkinLabel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>

namespace tvl {

namespace {
// Positions come in twips: 15 to a pixel at 96 dpi.
QRect twips(int x, int y, int w, int h)
{
    // Integer division truncates each value, so twips(150, 0, 5895, 270) gives QRect(10, 0, 393,
    // 18).
    return QRect(x / 15, y / 15, w / 15, h / 15);
}
} // namespace

frmMsg::frmMsg(ProgramContext &context, const QString &text, const QString &title, const QString &messageId,
               const QString &buttonMode, QWidget *owner)
    : QDialog(owner,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMsg"));
    // Works out to 413 by 205 pixels, since 6195 / 15 = 413 and 3075 / 15 = 205.
    setFixedSize(6195 / 15, 3075 / 15);
    Skin1 = new skin::Skin(this);

    SkinLabel1 = new skin::SkinLabel(this);
    SkinLabel1->setObjectName(QStringLiteral("SkinLabel1"));
    // The title line ends where the frame begins, so the frame never covers it.
    SkinLabel1->setGeometry(twips(150, 0, 5895, 270));
    SkinLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(60, 270, 6075, 2295));
    SkinLabel2 = new skin::SkinLabel(Frame1);
    SkinLabel2->setObjectName(QStringLiteral("SkinLabel2"));
    // The label starts 120 twips into the frame and is 5775 twips wide, so it ends at 5895, inside
    // the frame's 6075-twip width.
    SkinLabel2->setGeometry(twips(120, 240, 5895 - 120, 2025));
    SkinLabel2->setWordWrap(true);
    SkinLabel2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Every button is created hidden on the same bottom row at y 2700 twips (180 px), and only the
    // mode decides which ones appear.
    auto button = [this](const char *name, const QString &caption, int x) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(twips(x, 2700, 1215, 315));
        b->hide();
        return b;
    };
    cmdJa = button("cmdJa", QStringLiteral("JA"), 3600);
    cmdNein = button("cmdNein", QStringLiteral("NEIN"), 4920);
    // OK sits at the same x as NEIN, which works only because no mode shows both.
    cmdOK = button("cmdOK", QStringLiteral("OK"), 4920);
    Check1 = new QCheckBox(this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(twips(75, 2700, 3400, 315));
    Check1->hide();
    // These codes, 1 for OK, 6 for JA and 7 for NEIN, are what result16 later returns.
    connect(cmdOK, &QPushButton::clicked, this, [this] { answer(1); });
    connect(cmdJa, &QPushButton::clicked, this, [this] { answer(6); });
    connect(cmdNein, &QPushButton::clicked, this, [this] { answer(7); });

    // Load, in the order the box has always followed.
    const QString skinFile = context.skinFilePath();
    if (!context.settings().SkinFileName.isEmpty() && QFile::exists(skinFile))
        Skin1->LoadSkin(skinFile, {QStringLiteral("Form.Tools"), QStringLiteral("TabContainer"),
                                   QStringLiteral("LabelInfo")});
    setCursor(Qt::ArrowCursor);
    setWindowTitle(QStringLiteral("Tavolier ") + GetVersionText());
    // The match ignores case. Any other mode shows no button at all, so the box can only be left
    // through the close box, and m_result stays 0.
    if (buttonMode.toLower() == u"ok") {
        cmdOK->show();
        cmdOK->setDefault(true);
    } else if (buttonMode.toLower() == u"ja-nein") {
        cmdJa->show();
        cmdNein->show();
        cmdJa->setDefault(true);
    }
    QString shownText = text;
    QString shownTitle = title;
    // With an empty id, the caller's text and title are shown unchanged.
    if (!messageId.isEmpty())
        loadLanguageTexts(context, messageId, shownText, shownTitle);
    m_result = 0;
    SkinLabel2->setText(shownText);
    SkinLabel1->setText(shownTitle);
    Skin1->ApplySkin(this);
    // All three forms share one try, so if the first throws, the other two are not applied.
    try {
        Skin1->ApplySkinForm(this, QStringLiteral("Form.Tools"));
        Skin1->ApplySkinForm(Frame1, QStringLiteral("TabContainer"));
        Skin1->ApplySkinForm(SkinLabel1, QStringLiteral("LabelInfo"));
    } catch (...) {
        // A skin without these forms leaves the box in the default look.
    }
    // The colours come after ApplySkin and the forms, so they use the skin as loaded and applied.
    skin::ApplySkinColors(this, *Skin1);
    // The buttons keep their bold 8.25-point text whatever the skin's sheet says.
    for (QPushButton *b : {cmdJa, cmdNein, cmdOK})
        b->setStyleSheet(QStringLiteral("QPushButton { font-weight: bold; font-size: 8.25pt; }"));
    Check1->setText(QStringLiteral("Diese Meldung nicht mehr anzeigen"));
    // Centred over the owner. Without an owner, the window system places the box.
    if (owner)
        move(owner->geometry().center() - rect().center());
}

// A relative LangFile is resolved against the data folder. A missing setting, a missing file, or
// an absent or empty key leaves that value as the caller passed it. In the text, "<br>" in any
// case becomes a line break.
void frmMsg::loadLanguageTexts(ProgramContext &context, const QString &messageId, QString &text,
                               QString &title)
{
    const QString langFile = context.settings().LangFile;
    if (langFile.isEmpty())
        return;
    const QString path = QDir::isAbsolutePath(langFile) ? langFile : context.dataPath() + u'/' + langFile;
    if (!QFile::exists(path))
        return;
    const auto newText = ini::readValue(path, QStringLiteral("Meldung_Text"), messageId);
    if (newText && !newText->isEmpty()) {
        text = *newText;
        text.replace(QRegularExpression(QStringLiteral("<br>"), QRegularExpression::CaseInsensitiveOption),
                     QStringLiteral("\n"));
    }
    const auto newTitle = ini::readValue(path, QStringLiteral("Meldung_Title"), messageId);
    if (newTitle && !newTitle->isEmpty())
        title = *newTitle;
}

void frmMsg::answer(int result)
{
    m_result = result;
    accept();
}

int ShowMessageBox(ProgramContext &context, const QString &text, int buttons, const QString &title,
                   const QString &messageId, QWidget *owner)
{
    // A buttons value of 4 gives JA and NEIN, and any other value gives OK alone.
    frmMsg box(context, text, title, messageId,
               buttons == 4 ? QStringLiteral("ja-nein") : QStringLiteral("ok"), owner);
    box.exec();
    // The result is 0 when the box closes without a button, for example by Escape or the close
    // box, because only answer changes m_result.
    return box.result16();
}

} // namespace tvl

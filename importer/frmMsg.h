#pragma once
// The importer's own message box: a title line, the message in a frame and
// JA/NEIN or OK buttons, in the skin's look.
#include <QDialog>

class QCheckBox;
class QFrame;
class QPushButton;

namespace tvl {

class ProgramContext;
namespace skin {
class Skin;
class SkinLabel;
} // namespace skin

class frmMsg : public QDialog {
    Q_OBJECT
public:
    // buttonMode "ok" or "ja-nein"; messageId a key of the language file or "".
    frmMsg(ProgramContext &context, const QString &text, const QString &title, const QString &messageId,
           const QString &buttonMode, QWidget *owner = nullptr);

    // 1 OK, 6 JA, 7 NEIN, 0 closed any other way.
    int result16() const { return m_result; }

    skin::SkinLabel *SkinLabel1 = nullptr; // title line
    skin::SkinLabel *SkinLabel2 = nullptr; // message text
    QFrame *Frame1 = nullptr;
    QPushButton *cmdJa = nullptr;
    QPushButton *cmdNein = nullptr;
    QPushButton *cmdOK = nullptr;
    QCheckBox *Check1 = nullptr;

private:
    void answer(int result);
    void loadLanguageTexts(ProgramContext &context, const QString &messageId, QString &text, QString &title);

    skin::Skin *Skin1 = nullptr;
    int m_result = 0;
};

// Shows frmMsg modally and returns its result; buttons 4 means JA and NEIN.
int ShowMessageBox(ProgramContext &context, const QString &text, int buttons, const QString &title,
                   const QString &messageId = QString(), QWidget *owner = nullptr);

} // namespace tvl

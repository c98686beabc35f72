/*
 * Builds the cue-point properties dialog and keeps it in step with its CuepointDialogModel:
 * SetCuePointData loads the model, showModel copies the model's fields into the controls, and each
 * control's signal writes the user's change back into the model. Only OK calls the model's ok()
 * before accepting; Abbrechen rejects without calling the model. While showModel sets the
 * controls, m_showing is true, so the scroll bar's valueChanged, which setValue also fires, does
 * not feed the shown value back. CuePointDialogBox runs the dialog modally and holds the window's
 * incoming messages for as long as it runs.
 */
#include "cueeditor/frmCuepoint.h"

#include "platform/gxmessage/GXMessage.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinColors.h"
#include "platform/widgets/Units.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

namespace tvl {

frmCuepoint::frmCuepoint(const QString &skinFile, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Eigenschaften"));
    setObjectName(QStringLiteral("frmCuepoint"));
    auto *frName = new QGroupBox(QStringLiteral("Name"), this);
    txtName = new QLineEdit(frName);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setMinimumWidth(widgets::twipsToPixelsX(4215));
    (new QHBoxLayout(frName))->addWidget(txtName);
    auto *frame1 = new QGroupBox(QStringLiteral("Typ"), this);
    cbTyp = new QComboBox(frame1);
    cbTyp->setObjectName(QStringLiteral("cbTyp"));
    // Each entry shows the name and carries the type as item data; the combo's index order is the
    // order of m_model.types(), which is what selectType(index) and typeIndex are matched against.
    for (const auto &[name, type] : m_model.types())
        cbTyp->addItem(name, type);
    (new QHBoxLayout(frame1))->addWidget(cbTyp);
    auto *frKeyID = new QGroupBox(QStringLiteral("Zugriffstaste"), this);
    cbKeyID = new QComboBox(frKeyID);
    cbKeyID->setObjectName(QStringLiteral("cbKeyID"));
    // Index 0 is the empty entry, so an index and its key number match: index 3 is key "3".
    // selectKey and keyIndex use these indices.
    cbKeyID->addItems({QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                       QStringLiteral("4"), QStringLiteral("5")});
    (new QHBoxLayout(frKeyID))->addWidget(cbKeyID);
    auto *frLoop = new QGroupBox(QStringLiteral("Loops"), this);
    txtLoop = new QLineEdit(QStringLiteral("0"), frLoop);
    txtLoop->setObjectName(QStringLiteral("txtLoop"));
    // Read-only: the loop count changes only through the scroll bar, whose handler writes the
    // model's text back here.
    txtLoop->setReadOnly(true);
    txtLoop->setAlignment(Qt::AlignCenter);
    txtLoop->setFixedWidth(widgets::twipsToPixelsX(690));
    hsLoop = new QScrollBar(Qt::Horizontal, frLoop);
    hsLoop->setObjectName(QStringLiteral("hsLoop"));
    // The bar spans 0 to 100, so m_model.loops is shown within that range; setValue clamps any
    // value outside it.
    hsLoop->setRange(0, 100);
    hsLoop->setPageStep(10);
    hsLoop->setSingleStep(1);
    auto *loopRow = new QHBoxLayout(frLoop);
    loopRow->addWidget(txtLoop);
    loopRow->addWidget(hsLoop, 1);
    auto *cmdAbbruch = new QPushButton(QStringLiteral("Abbrechen"), this);
    cmdAbbruch->setObjectName(QStringLiteral("cmdAbbruch"));
    auto *cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    auto *grid = new QGridLayout(this);
    // The dialog takes the size its controls need in the look they are
    // given (skinned or plain), and keeps it: a fixed border.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(frName, 0, 0, 1, 3);
    grid->addWidget(frame1, 1, 0, 1, 2);
    grid->addWidget(frKeyID, 1, 2);
    grid->addWidget(frLoop, 2, 0, 1, 3);
    grid->addWidget(cmdAbbruch, 3, 1);
    grid->addWidget(cmdOK, 3, 2);

    if (QFileInfo(skinFile).isFile()) {
        auto *skin = new skin::Skin(this);
        skin->LoadSkin(skinFile, {QStringLiteral("form.tools")});
        skin->ApplySkin(this);
        // A skin without the form.tools form throws skin::Error; it is swallowed, so the dialog
        // still gets the skin's general look and its colours.
        try {
            skin->ApplySkinForm(this, QStringLiteral("form.tools"));
        } catch (const skin::Error &) {
        }
        skin::ApplySkinColors(this, *skin);
    }

    // activated fires only on the user's choice, not on setCurrentIndex in showModel, so no guard
    // is needed; the whole model is shown again so every control matches it after the type change.
    connect(cbTyp, &QComboBox::activated, this, [this](int index) {
        m_model.selectType(index);
        showModel();
    });
    connect(cbKeyID, &QComboBox::activated, this, [this](int index) { m_model.selectKey(index); });
    // valueChanged also fires on the setValue in showModel, hence the m_showing check.
    connect(hsLoop, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_showing)
            return;
        m_model.scrollLoops(value);
        txtLoop->setText(m_model.txtLoop);
    });
    // textEdited, unlike textChanged, ignores the setText in showModel, so loading the model never
    // writes back into it.
    connect(txtName, &QLineEdit::textEdited, this, [this](const QString &t) { m_model.txtName = t; });
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        m_model.ok();
        accept();
    });
    connect(cmdAbbruch, &QPushButton::clicked, this, &QDialog::reject);
}

void frmCuepoint::SetCuePointData(CuePoint &ccPoint)
{
    m_model.SetCuePointData(ccPoint);
    showModel();
}

void frmCuepoint::showModel()
{
    m_showing = true;
    txtName->setText(m_model.txtName);
    cbTyp->setCurrentIndex(m_model.typeIndex);
    cbKeyID->setCurrentIndex(m_model.keyIndex);
    txtLoop->setText(m_model.txtLoop);
    hsLoop->setValue(m_model.loops);
    m_showing = false;
}

void CuePointDialogBox::editCuePoint(CuePoint &cue)
{
    // The hold lives until the function returns, so incoming messages wait exactly while exec()
    // runs the modal loop; the dialog is destroyed at the same point.
    const gxmessage::IncomingHold hold(m_messages);
    frmCuepoint dialog(m_skinFile, m_parent);
    dialog.SetCuePointData(cue);
    dialog.exec();
}

} // namespace tvl

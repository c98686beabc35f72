#pragma once
// Turns icon templates of the loaded skin (one skin object per icon in the
// form "Toolbar.Image", a cut-out of a skin picture) into the icons of a
// toolbar: each is drawn on a background colour of the skin, added to the
// image list under its upper-case name, and a button of that name gets it
// with its tool tip from the catalogue ("tooltip." and the name).
#include <QImage>
#include <QString>

namespace tvl {

class ConfigObjects;
namespace skin {
class Skin;
}
namespace widgets {
class ImageList;
class Toolbar;
} // namespace widgets

class PictureLoader {
public:
    widgets::Toolbar *oToolbar = nullptr;
    widgets::ImageList *oImageList = nullptr;
    widgets::ImageList *oImageListSelected = nullptr;  // optional: icons on the focused selection colour
    widgets::ImageList *oImageListLostFocus = nullptr; // optional: icons on the unfocused selection colour
    ConfigObjects *oToolTipConfig = nullptr;
    skin::Skin *oSkin = nullptr;
    QString sSkinBasName = QStringLiteral("Toolbar.Image");

    // Icon size and mask colour from the skin object "icon.size"; the
    // selection colours from form "Color". Throws skin::Error when the skin
    // lacks them.
    void SetImagelistPropertys();
    QImage GetPicture(const QString &sTemplateName, const QString &sTemplateBasName);
    QImage GetAlphaPicture(const QString &sTemplateName, const QString &sTemplateBasName,
                           const QString &sBackroundTemplateName);
    void RemoveIcon(const QString &sIconName);
    void AddIcon(const QString &sIconName);
    void SetToolbarIcon(const QString &sIconName);
    void SetListImageIcon(const QString &sIconName);
    // Shows which of a series of icons ("name.1" .. "name.n") a position
    // of a range has reached. A range of no width changes nothing.
    void ChangeRangeIcon(const QString &sBasName, qint32 lCountIcons, qint32 lMinRange, qint32 lMaxRange,
                         qint32 lRangePos);
    // The icon number ChangeRangeIcon picks.
    static int rangeIconNumber(qint32 lCountIcons, qint32 lMinRange, qint32 lMaxRange, qint32 lRangePos);

private:
    QImage render(const QString &form, const QString &object, const QColor *background, int mode);

    QColor m_mask;
    QColor m_selected;
    QColor m_lostFocus;
};

} // namespace tvl

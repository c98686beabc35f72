/*
 * Draws icon cut-outs of the loaded skin into images and places them in a toolbar's image lists
 * and buttons. SetImagelistPropertys reads the icon size and three colours from the skin and must
 * run first, since SetListImageIcon draws each icon on those stored colours. render is the single
 * drawing path: it looks up a template object, copies its picture region into a bitmap of the same
 * size and can fill a background first. Lookup failures surface as exceptions, which every public
 * method except SetImagelistPropertys catches, so the image, button or icon is left out.
 */
#include "cueeditor/PictureLoader.h"

#include "foundation/ConfigObjects.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinBitmap.h"
#include "platform/widgets/ImageList.h"
#include "platform/widgets/Toolbar.h"

#include <cmath>

namespace tvl {

namespace {

// Looks up an object of a skin form, first by form name, then by object name.
skin::SkinObject *templateObject(skin::Skin &s, const QString &form, const QString &object)
{
    skin::SkinObject *f = s.SkinForms().Item(form);
    return f->Item(object);
}

} // namespace

QImage PictureLoader::render(const QString &form, const QString &object, const QColor *background, int mode)
{
    // The object's picture reference names the source picture and the rectangle cut out of it; the
    // bitmap takes exactly that rectangle's width and height.
    skin::SkinObject *o = templateObject(*oSkin, form, object);
    const skin::SkinPictureRef ref = o->Picture();
    const int width = ref.source.width();
    const int height = ref.source.height();
    skin::SkinBitmap bitmap;
    bitmap.Create(width, height);
    const skin::SkinRect target{0, 0, width, height};
    // Without a background the picture is drawn on the bitmap as created; with one, the whole
    // target is filled before the picture is drawn over it.
    if (background)
        bitmap.FillRect(0, target, *background);
    bitmap.Draw(mode, target, oSkin->SkinPictures().Item(ref.picture),
                QPoint(ref.source.left, ref.source.top));
    return bitmap.Picture();
}

void PictureLoader::SetImagelistPropertys()
{
    // The main list takes its size and mask colour from "icon.size"; the optional lists copy the
    // main list's size below, so all three hold icons of equal dimensions.
    skin::SkinObject *size = templateObject(*oSkin, sSkinBasName, QStringLiteral("icon.size"));
    oImageList->setImageHeight(size->Rect().height());
    oImageList->setImageWidth(size->Rect().width());
    m_mask = skin::skinColorToQColor(size->Color());
    oImageList->setMaskColor(m_mask);
    m_selected = skin::skinColorToQColor(
        templateObject(*oSkin, QStringLiteral("Color"), QStringLiteral("GridColorSelGotFocus"))->Color());
    m_lostFocus = skin::skinColorToQColor(
        templateObject(*oSkin, QStringLiteral("Color"), QStringLiteral("GridColorSelLostFocus"))->Color());
    // An absent optional list is skipped; a present one gets its selection colour as its mask
    // colour.
    for (auto [list, colour] :
         {std::pair{oImageListSelected, m_selected}, std::pair{oImageListLostFocus, m_lostFocus}})
        if (list) {
            list->setMaskColor(colour);
            list->setImageHeight(oImageList->ImageHeight());
            list->setImageWidth(oImageList->ImageWidth());
        }
}

QImage PictureLoader::GetPicture(const QString &sTemplateName, const QString &sTemplateBasName)
{
    try {
        return render(sTemplateBasName, sTemplateName, nullptr, 0);
    } catch (const std::exception &) {
        return QImage();
    }
}

QImage PictureLoader::GetAlphaPicture(const QString &sTemplateName, const QString &sTemplateBasName,
                                      const QString &sBackroundTemplateName)
{
    try {
        const QColor background = skin::skinColorToQColor(
            templateObject(*oSkin, QStringLiteral("Color"), sBackroundTemplateName)->Color());
        return render(sTemplateBasName, sTemplateName, &background, 1);
    } catch (const std::exception &) {
        return QImage();
    }
}

void PictureLoader::SetListImageIcon(const QString &sIconName)
{
    // Keys are upper case, so "play" and "PLAY" name the same icon in every list and on the
    // toolbar.
    const QString key = sIconName.toUpper();
    try {
        // The main list's icon is drawn on the mask colour that list was given; the selected and
        // lost-focus copies are drawn on their own selection colours, each matching that list's
        // mask colour.
        const QImage icon = render(sSkinBasName, key, &m_mask, 1);
        if (!icon.isNull())
            oImageList->Add(key, icon);
        for (auto [list, colour] :
             {std::pair{oImageListSelected, m_selected}, std::pair{oImageListLostFocus, m_lostFocus}})
            if (list) {
                const QImage on = render(sSkinBasName, key, &colour, 1);
                if (!on.isNull())
                    list->Add(key, on);
            }
    } catch (const std::exception &) {
        // A missing template leaves the icon out.
    }
}

void PictureLoader::AddIcon(const QString &sIconName)
{
    const QString key = sIconName.toUpper();
    try {
        // Button key and image key are the same upper-case name, so the button shows the icon
        // SetListImageIcon added under it.
        widgets::ToolbarButton &button = oToolbar->Add(key, key);
        if (oToolTipConfig)
            button.setToolTipText(oToolTipConfig->FindObject(QStringLiteral("tooltip.") + key)->sDescription);
    } catch (const std::exception &) {
        // a key in use, or an icon the image list lacks: no button
    }
}

void PictureLoader::SetToolbarIcon(const QString &sIconName)
{
    // The image goes into the lists before the button that refers to it is created.
    SetListImageIcon(sIconName);
    AddIcon(sIconName);
}

void PictureLoader::RemoveIcon(const QString &sIconName)
{
    try {
        oToolbar->Remove(sIconName.toUpper());
    } catch (const std::exception &) {
    }
}

int PictureLoader::rangeIconNumber(qint32 lCountIcons, qint32 lMinRange, qint32 lMaxRange, qint32 lRangePos)
{
    if (lMaxRange == lMinRange)
        return 0;
    // The position times the icons per range unit, plus one. Example: 10 icons, range 0 to 100,
    // position 45 gives floor(45 × 0.1) + 1 = 5; position 100 gives 11, clamped to 10; position 0
    // gives 1.
    int n = int(std::floor(lRangePos * (double(lCountIcons) / (lMaxRange - lMinRange)))) + 1;
    if (n <= 0)
        n = 1;
    if (n > lCountIcons)
        n = lCountIcons;
    return n;
}

void PictureLoader::ChangeRangeIcon(const QString &sBasName, qint32 lCountIcons, qint32 lMinRange,
                                    qint32 lMaxRange, qint32 lRangePos)
{
    const int n = rangeIconNumber(lCountIcons, lMinRange, lMaxRange, lRangePos);
    // Zero means a range of no width, so the button keeps its image.
    if (n == 0)
        return;
    try {
        // The button is found by the upper-case base name and shown the image "NAME.n", e.g.
        // "VOLUME.5" for base "volume" and n 5.
        oToolbar->Item(sBasName.toUpper()).setImage(sBasName.toUpper() + u'.' + QString::number(n));
    } catch (const std::exception &) {
    }
}

} // namespace tvl

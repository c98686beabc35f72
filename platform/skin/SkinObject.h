#pragma once
// One object of a skin: a form (template) or one of its buttons, check boxes,
// sliders, texts, labels, pictures, colour entries and state holders.
//
// The same class serves two roles. The forms of a loaded skin (Skin::SkinForms)
// hold template objects: plain data, no widget. Applying a form onto a widget
// (Skin::ApplySkinForm) copies the template into an instance tree whose
// objects are bound to the Qt widgets made for them; setting a property of a
// bound object shows on its widget at once, without raising a skin event.
#include "platform/skin/SkinError.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tvl::skin {

class Skin;
namespace detail {
class SkinParser;
}

enum class SkinKind { Form, Panel, Button, CheckBox, Slider, Text, Label, Picture, Color, State };

// "form", "panel", "button", "checkbox", "slider", "text", "label", "picture",
// "color", "state": the kind names of the skin file.
QString kindName(SkinKind kind);
std::optional<SkinKind> kindFromName(const QString &name);

// A rectangle as the skin reports it: left, top, right, bottom in pixels, with
// width = right - left and height = bottom - top.
struct SkinRect {
    // The range of a screen: coordinates a skin gives lie within plus or
    // minus this, sizes within 0 and this, so right and bottom always fit.
    static constexpr int MaxCoordinate = 32767;

    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    QRect toQRect() const { return QRect(left, top, width(), height()); }
    static SkinRect fromQRect(const QRect &r)
    {
        return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    }
    friend bool operator==(const SkinRect &, const SkinRect &) = default;
};

// A cut-out of one skin picture: its number in Skin::SkinPictures and the
// source rectangle inside it. picture < 0 means no picture.
struct SkinPictureRef {
    int picture = -1;
    SkinRect source;

    bool isNull() const { return picture < 0; }
    friend bool operator==(const SkinPictureRef &, const SkinPictureRef &) = default;
};

// Four 32-bit values. The first selects the object's look variant
// ("states" in the skin file); the others are kept for the program.
using SkinState = std::array<qint32, 4>;

// Background of a form's surface, painted under its objects.
struct SkinFormLook {
    QList<QColor> background; // empty: no surface; two colours: a vertical gradient
    QColor border;            // invalid: no border
    int radius = 0;
    QString styleSheet; // applied to the host the form is put on
};

class SkinObject {
public:
    SkinObject(SkinKind kind, const QString &name);
    ~SkinObject();
    SkinObject(const SkinObject &) = delete;
    SkinObject &operator=(const SkinObject &) = delete;

    // A deep copy without widget bindings.
    std::unique_ptr<SkinObject> clone() const;

    SkinKind Kind() const { return m_kind; }
    QString Name() const { return m_name; }

    QString Text() const;
    void setText(const QString &text);

    QString ToolTip() const { return m_toolTip; }
    void setToolTip(const QString &toolTip);

    // 1 ticked, 0 not ticked (check boxes).
    int CheckValue() const;
    void setCheckValue(int value);

    // Free text for the program's own marks; the skin never reads it.
    QString Tag() const { return m_tag; }
    void setTag(const QString &tag) { m_tag = tag; }

    int SliderPosition() const;
    void setSliderPosition(int position);
    int SliderMin() const { return m_sliderMin; }
    int SliderMax() const { return m_sliderMax; }

    SkinState State() const { return m_state; }
    void setState(const SkinState &state);

    // Relative to the parent object (a form's own rectangle starts at 0, 0).
    SkinRect Rect() const { return m_rect; }
    void setRect(const SkinRect &rect);

    // Colours as 32-bit values with red in bits 16 to 23, green in 8 to 15 and
    // blue in 0 to 7; 0 when the skin gives none.
    qint32 Color() const { return m_color; }
    void setColor(qint32 color);
    qint32 TextColor() const { return m_textColor; }
    void setTextColor(qint32 color);
    bool hasColor() const { return m_hasColor; }
    bool hasTextColor() const { return m_hasTextColor; }

    SkinPictureRef Picture() const { return m_picture; }
    void setPicture(const SkinPictureRef &picture);

    // Children: Count and ItemAt walk the direct children in file order.
    int Count() const { return static_cast<int>(m_children.size()); }
    SkinObject *ItemAt(int index) const;
    // A descendant by name, depth first, without regard to case; throws Error
    // when there is none. find() answers nullptr instead.
    SkinObject *Item(const QString &name) const;
    SkinObject *find(const QString &name) const;

    // Repaints the bound widget and those of all children; an object whose
    // skin picture was replaced meanwhile (SkinPicture::LoadFromFile) shows
    // the new one.
    void Redraw();

    // A form instance: the smallest size its host may be given.
    void SetMinSize(int width, int height);

    SkinObject *parent() const { return m_parent; }
    QWidget *widget() const { return m_widget; }

    // Definition details (read by the engine; programs rarely need them).
    QString styleClass() const { return m_class; }
    QString style() const { return m_style; }
    QString anchor() const { return m_anchor; }
    Qt::Alignment alignment() const { return m_alignment; }
    Qt::Orientation orientation() const { return m_orientation; }
    bool inverted() const { return m_inverted; }
    bool toggle() const { return m_toggle; }
    bool visible() const { return m_visible; }
    const QList<QString> &variants() const { return m_variants; }
    const SkinFormLook &formLook() const { return m_look; }

    SkinObject *addChild(std::unique_ptr<SkinObject> child);

private:
    friend class Skin;
    friend class SkinDocument;
    friend class detail::SkinParser;

    void applyStyle();
    void showPicture();
    qint64 pictureKey() const;

    SkinKind m_kind;
    QString m_name;
    QString m_text;
    QString m_toolTip;
    QString m_tag;
    QString m_class;
    QString m_style;
    QString m_anchor = QStringLiteral("lt");
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Orientation m_orientation = Qt::Horizontal;
    bool m_inverted = false;
    bool m_toggle = false;
    bool m_visible = true;
    int m_checkValue = 0;
    int m_sliderMin = 0;
    int m_sliderMax = 100;
    int m_sliderPos = 0;
    int m_sliderPage = 10;
    SkinState m_state{};
    SkinRect m_rect;
    qint32 m_color = 0;
    qint32 m_textColor = 0;
    bool m_hasColor = false;
    bool m_hasTextColor = false;
    SkinPictureRef m_picture;
    qint64 m_shownPictureKey = 0; // the picture's image the widget shows
    QList<QString> m_variants;
    SkinFormLook m_look;

    std::vector<std::unique_ptr<SkinObject>> m_children;
    SkinObject *m_parent = nullptr;

    // Bindings of an instance.
    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_host; // form instances: the widget the form was put on
    QPointer<Skin> m_owner;
};

// Colour conversions between the skin's byte order and Qt.
QColor skinColorToQColor(qint32 color);
qint32 qColorToSkinColor(const QColor &color);

} // namespace tvl::skin

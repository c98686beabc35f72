#pragma once
// The skin control a window or panel holds. It loads a skin file, styles a
// window with the skin (ApplySkin), puts a named form onto a widget and makes
// Qt widgets for the form's objects (ApplySkinForm), gives the objects of each
// skinned widget by name (SkinObjects) and raises the events of those objects,
// each carrying the object (whose Name() the handlers read).
//
// A Skin always holds a skin: the default skin built into the program until a
// file is loaded, and again after a file that cannot be read, so a program
// never runs without its controls.
//
// A form being destroyed gets no more events: once the destructor of a
// skinned window or host has begun (its class is no longer the one the skin
// saw), what Qt still sends it while it goes (deactivation, leave) raises
// nothing, since the handlers belong to an object that is half gone.
#include "platform/skin/SkinDocument.h"
#include "platform/skin/SkinObject.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <map>

class QMenu;

namespace tvl::skin {

class Skin : public QObject {
    Q_OBJECT
public:
    explicit Skin(QObject *parent = nullptr);
    ~Skin() override;

    // Loads a skin file; a file the program read before, unchanged, is not
    // read again (all its windows share one reading). On failure (missing,
    // unreadable or malformed file) the default skin is put in its place,
    // LastError() tells what went wrong (the file, the place in it and why),
    // the failure is logged once per program on standard error, and the
    // result is false.
    bool LoadSkin(const QString &path);
    // The same for a window that puts the given forms on: a skin that lacks
    // one of them is taken as one that cannot be read (the default skin, which
    // has every form, stands in; LastError() names the file and the missing
    // form; logged once per program), so the window keeps its controls.
    bool LoadSkin(const QString &path, const QStringList &requiredForms);
    QString LastError() const { return m_lastError; }
    // The form the skin file lacked when the last load failed for that
    // (the file itself was read); empty otherwise.
    QString MissingForm() const { return m_missingForm; }
    // The file the skin in use came from (the built-in path for the default).
    QString FileName() const { return m_fileName; }
    bool IsDefaultSkin() const { return m_isDefault; }

    // Styles a window: the skin's style sheet and window colours, for the
    // window's standard controls and skin labels.
    void ApplySkin(QWidget *window);

    // Puts the form (name compared without regard to case) onto host: paints
    // its surface, creates a widget per object at its rectangle and returns the
    // form instance, which SkinObjects(host) gives from then on. A form applied
    // again onto the same host replaces the earlier one. Throws Error when the
    // skin has no such form.
    SkinObject *ApplySkinForm(QWidget *host, const QString &formName);

    // The form instance put onto host, or nullptr when none was.
    SkinObject *SkinObjects(QWidget *host) const;

    // The skin's forms (templates) and pictures.
    SkinFormCollection &SkinForms() { return m_doc.forms; }
    SkinPictureSet &SkinPictures() { return m_doc.pictures; }
    const SkinDocument &document() const { return m_doc; }

    // Colours for the standard controls the skin does not draw itself.
    QColor EditForeColor() const { return m_doc.editForeColor; }
    QColor EditBackColor() const { return m_doc.editBackColor; }
    QColor ReadOnlyForeColor() const { return m_doc.readOnlyForeColor; }
    QColor ReadOnlyBackColor() const { return m_doc.readOnlyBackColor; }

    // Shows a menu in the skin's look at a screen position, without waiting.
    void PopupMenu(QMenu *menu, const QPoint &globalPos);

    // The cut-out of a skin picture a reference names (null when none).
    QImage pictureImage(const SkinPictureRef &ref) const;

signals:
    void ButtonClick(tvl::skin::SkinObject *object);
    // A check box changed by the user (a program's setCheckValue raises none).
    void CheckBoxChange(tvl::skin::SkinObject *object);
    // button: 1 left, 2 right, 4 middle; x, y relative to the object.
    void MouseDown(tvl::skin::SkinObject *object, int button, int x, int y);
    void MouseUp(tvl::skin::SkinObject *object, int button, int x, int y);
    void MouseMove(tvl::skin::SkinObject *object, int button, int x, int y);
    void MouseEnter(tvl::skin::SkinObject *object);
    // The slider's final position (released, keyboard, page step).
    void SliderScroll(tvl::skin::SkinObject *object, int value);
    // The slider's position while it is dragged.
    void SliderScrollTrack(tvl::skin::SkinObject *object, int value);
    // Events of a form instance: "OnActivate" and "OnDeactivate" when the
    // window holding its host is activated or deactivated.
    void FormEvent(tvl::skin::SkinObject *form, const QString &eventName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Instance {
        std::unique_ptr<SkinObject> root;
        QPointer<QWidget> surface;
        QPointer<QWidget> window;
        QMetaObject::Connection hostGone;
    };

    void useDocument(SkinDocument doc, const QString &fileName, bool isDefault);
    // The skin's style sheet, led by a rule giving dialogs the window's colours.
    QString sheetWithDialogs() const;
    void buildWidgets(SkinObject *container, QWidget *parentWidget, QWidget *host);
    QWidget *createWidget(SkinObject *object, QWidget *parentWidget, QWidget *host);
    void layoutChildren(SkinObject *container, const QSize &actual);
    void dropInstance(QWidget *host);
    void forgetWidgets(SkinObject *object);
    // Remembers the class of a window or host the skin works with.
    void watchClass(QObject *object);
    // True once the object's own destructor has run: it is now an instance
    // of one of the base classes of the class the skin saw.
    bool beingDestroyed(QObject *object);
    bool formGoing(QWidget *host);

    SkinDocument m_doc;
    QString m_fileName;
    QString m_lastError;
    QString m_missingForm;
    bool m_isDefault = true;
    std::map<QWidget *, Instance> m_instances;
    struct ObjectWidget {
        SkinObject *object = nullptr;
        QWidget *host = nullptr; // the host of the form the object belongs to
    };
    QHash<QObject *, ObjectWidget> m_objectOfWidget;
    QHash<QObject *, const QMetaObject *> m_classOf;
};

} // namespace tvl::skin

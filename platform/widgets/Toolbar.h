#pragma once
// A toolbar of keyed buttons whose icons come from an ImageList by key.
// A click raises ButtonClick with the button, whose Key tells which it was.
#include "platform/widgets/ImageList.h"

#include <QPointer>
#include <QToolBar>

#include <memory>
#include <vector>

class QAction;

namespace tvl::widgets {

class Toolbar;

class ToolbarButton {
public:
    QString Key() const { return m_key; }
    int Index() const;
    // The key of the button's image in the toolbar's image list; a key the
    // list does not hold is refused (ElementNotFound).
    QString Image() const { return m_image; }
    void setImage(const QString &imageKey);
    QString ToolTipText() const { return m_toolTip; }
    void setToolTipText(const QString &text);
    QAction *action() const { return m_action; }

private:
    friend class Toolbar;
    ToolbarButton(Toolbar *bar, QString key, QAction *action)
        : m_bar(bar), m_key(std::move(key)), m_action(action)
    {
    }

    Toolbar *m_bar;
    QString m_key;
    QString m_image;
    QString m_toolTip;
    QAction *m_action;
};

class Toolbar : public QToolBar {
    Q_OBJECT
public:
    explicit Toolbar(QWidget *parent = nullptr);
    ~Toolbar() override;

    tvl::widgets::ImageList *ImageList() const { return m_imageList; }
    void setImageList(tvl::widgets::ImageList *list);

    // The Buttons collection. Add appends a button; a key already in use is
    // refused (KeyNotUnique), and so is an image key that the image list does
    // not hold (ElementNotFound): no button is added then.
    ToolbarButton &Add(const QString &key, const QString &imageKey = QString());
    void Remove(const QString &key);
    int Count() const { return int(m_buttons.size()); }
    bool Exists(const QString &key) const { return find(key) >= 0; }
    ToolbarButton &Item(const QString &key) const;
    ToolbarButton &Item(int index) const; // 1-based

signals:
    void ButtonClick(tvl::widgets::ToolbarButton &Button);

private:
    friend class ToolbarButton;
    int find(const QString &key) const;
    QIcon iconFor(const QString &imageKey) const;
    void refreshIcons();

    QPointer<tvl::widgets::ImageList> m_imageList;
    std::vector<std::unique_ptr<ToolbarButton>> m_buttons;
};

} // namespace tvl::widgets

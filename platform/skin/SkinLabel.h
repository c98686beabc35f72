#pragma once
// A text label that takes its look from the skin: the skin's style sheet
// styles it by its class (tvl--skin--SkinLabel), and a skin form applied onto
// it (for instance "LabelInfo") restyles it.
#include <QLabel>

namespace tvl::skin {

class SkinLabel : public QLabel {
    Q_OBJECT
public:
    explicit SkinLabel(QWidget *parent = nullptr);
    explicit SkinLabel(const QString &caption, QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }
};

} // namespace tvl::skin

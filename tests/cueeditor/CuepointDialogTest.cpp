// The cue-point dialog as a user sees and uses it: every control whole in
// the skinned and in the plain look, and its two buttons.
#include "cueeditor/frmCuepoint.h"
#include "tests/support/TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

using namespace tvl;

namespace {

CuePoint jingle()
{
    CuePoint c;
    c.Name = "7";
    c.Description = "Intro";
    c.CuePointTyp = 7;
    c.CuePointTypName = "Jingle";
    c.KeyId = 2;
    c.Loops = 150; // beyond the scroll bar: shown as it is
    return c;
}

template <typename T> T *control(QWidget &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A control is readable when it has at least the height its look asks for
// and lies wholly inside its frame and the dialog.
void expectWhole(QWidget &dialog, QWidget *w, const char *look)
{
    ASSERT_NE(w, nullptr);
    const QString name = w->objectName();
    EXPECT_GE(w->height(), w->minimumSizeHint().height()) << look << " " << name.toStdString();
    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << look << " " << name.toStdString();
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << look << " " << name.toStdString();
    const QRect inDialog(w->mapTo(&dialog, QPoint(0, 0)), w->size());
    EXPECT_TRUE(dialog.rect().contains(inDialog)) << look << " " << name.toStdString();
}

// The combo box's drop-down button, its right end inside the frame, shows
// an arrow: more than one colour there (a button styled without one shows
// the box's background alone).
bool showsDropDownArrow(QComboBox &box)
{
    const QImage image = box.grab().toImage();
    QSet<QRgb> colours;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = image.width() - 18; x < image.width() - 4; ++x)
            colours.insert(image.pixel(x, y));
    return colours.size() > 1;
}

} // namespace

TEST(CuepointDialogWindow, SizedByItsControlsSkinnedAndPlain)
{
    const struct {
        const char *look;
        QString skinFile;
    } looks[] = {{"skinned", test::sourcePath("resources/Skin/tavolier.skn")},
                 {"plain", test::sourcePath("resources/Skin/missing.skn")}};
    QList<QImage> shots;
    for (const auto &l : looks) {
        frmCuepoint dialog(l.skinFile);
        CuePoint c = jingle();
        dialog.SetCuePointData(c);
        dialog.show();
        QCoreApplication::processEvents();
        auto *type = control<QComboBox>(dialog, "cbTyp");
        auto *loops = control<QLineEdit>(dialog, "txtLoop");
        EXPECT_EQ(type->currentText(), "Jingle") << l.look;
        EXPECT_EQ(loops->text(), "150") << l.look;
        for (QWidget *w :
             {static_cast<QWidget *>(control<QLineEdit>(dialog, "txtName")), static_cast<QWidget *>(type),
              static_cast<QWidget *>(control<QComboBox>(dialog, "cbKeyID")), static_cast<QWidget *>(loops),
              static_cast<QWidget *>(control<QScrollBar>(dialog, "hsLoop")),
              static_cast<QWidget *>(control<QPushButton>(dialog, "cmdOK")),
              static_cast<QWidget *>(control<QPushButton>(dialog, "cmdAbbruch"))})
            expectWhole(dialog, w, l.look);
        for (QGroupBox *frame : dialog.findChildren<QGroupBox *>())
            expectWhole(dialog, frame, l.look);
        // Each combo box shows its drop-down arrow: its button holds more
        // than the box's own background.
        for (const char *name : {"cbTyp", "cbKeyID"})
            EXPECT_TRUE(showsDropDownArrow(*control<QComboBox>(dialog, name))) << l.look << " " << name;
        // The loop count fits its box.
        EXPECT_GE(loops->contentsRect().width(), loops->fontMetrics().horizontalAdvance("150") + 4) << l.look;
        // The border is fixed: the user cannot make the dialog smaller.
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << l.look;
        shots << dialog.grab().toImage();
    }

    // Both looks side by side, for a look after the run.
    QImage sheet(shots.at(0).width() + shots.at(1).width() + 30,
                 std::max(shots.at(0).height(), shots.at(1).height()) + 20, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(10, 10, shots.at(0));
    painter.drawImage(shots.at(0).width() + 20, 10, shots.at(1));
    painter.end();
    const QString dir = test::binDir() + "/../screenshots";
    QDir().mkpath(dir);
    ASSERT_TRUE(sheet.save(dir + "/Cuesmith-cuepoint.png"));
}

TEST(CuepointDialogWindow, AbbrechenWritesNothingAndOkWritesEveryControl)
{
    for (const bool changedBefore : {false, true}) {
        for (const bool ok : {false, true}) {
            CuePoint c = jingle();
            c.Change = changedBefore;
            frmCuepoint dialog(test::sourcePath("resources/Skin/tavolier.skn"));
            dialog.SetCuePointData(c);
            dialog.show();
            auto *name = control<QLineEdit>(dialog, "txtName");
            name->selectAll();
            QTest::keyClicks(name, "Outro");
            auto *type = control<QComboBox>(dialog, "cbTyp");
            type->setCurrentIndex(0); // "SwapTo", picked as the user does
            emit type->activated(0);
            control<QScrollBar>(dialog, "hsLoop")->setValue(40);
            QTest::mouseClick(control<QPushButton>(dialog, ok ? "cmdOK" : "cmdAbbruch"), Qt::LeftButton);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), ok ? QDialog::Accepted : QDialog::Rejected);
            const CuePoint before = jingle();
            EXPECT_EQ(c.Description, ok ? "Outro" : before.Description) << ok;
            EXPECT_EQ(c.CuePointTyp, ok ? 1 : before.CuePointTyp) << ok;
            EXPECT_EQ(c.CuePointTypName, ok ? "SwapTo" : before.CuePointTypName) << ok;
            EXPECT_EQ(c.Loops, ok ? 40 : before.Loops) << ok;
            EXPECT_EQ(c.KeyId, 2) << ok;
            EXPECT_EQ(c.Change, ok || changedBefore) << ok << changedBefore;
        }
    }
}

// The host side on Qt: the host's window, the message boxes of a start (the
// codec question with the language texts, owned by the host window, and the
// compressor error box).

#include "travisk/QtHostUi.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quorvid::travisk;

namespace {

struct SeenBox {
    QString title;
    QString text;
    QWidget* parent = nullptr;
    int buttons = 0;
};

// Answers the next modal box with the given button, noting what it showed.
void answerNextBox(QMessageBox::StandardButton answer, SeenBox* seen)
{
    QTimer::singleShot(0, [answer, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(answer, seen);
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->parent = box->parentWidget();
        seen->buttons = static_cast<int>(box->buttons().size());
        box->button(answer)->click();
    });
}

} // namespace

TEST(CaptureBoxes, HostWindowIsNoneUntilGivenAndForgottenOnceDestroyed)
{
    int argc = 1;
    char name[] = "travisk_boxes";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtHostUi ui;
    EXPECT_EQ(ui.window(), nullptr) << "no foreign window gets our messages";
    auto* window = new QWidget;
    ui.setWindow(window);
    EXPECT_EQ(ui.window(), window);
    delete window;
    EXPECT_EQ(ui.window(), nullptr);
    ui.saveProgress(50); // nothing to send to: harmless
}

TEST(CaptureBoxes, WithoutAWidgetApplicationTheQuestionIsDeclined)
{
    QtHostUi ui;
    EXPECT_FALSE(ui.askUseDefaultCodec("Use default compressor?", "Note"));
    ui.showError("Compressor Fail! ", "Error"); // shows nothing, returns
}

TEST(CaptureBoxes, QuestionAndErrorBoxesShowTheirTextsOverTheHost)
{
    int argc = 1;
    char name[] = "travisk_boxes";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget host;
    QtHostUi ui;
    ui.setWindow(&host);

    SeenBox seen;
    answerNextBox(QMessageBox::Ok, &seen);
    EXPECT_TRUE(ui.askUseDefaultCodec("Formato no soportado. ¿Usar el predeterminado?", "Nota"));
    EXPECT_EQ(seen.title, QString("Nota"));
    EXPECT_EQ(seen.text, QString::fromUtf8("Formato no soportado. ¿Usar el predeterminado?"));
    EXPECT_EQ(seen.parent, &host);
    EXPECT_EQ(seen.buttons, 2);

    answerNextBox(QMessageBox::Cancel, &seen);
    EXPECT_FALSE(ui.askUseDefaultCodec("Use default compressor?", "Note"));

    answerNextBox(QMessageBox::Ok, &seen);
    ui.setWindow(nullptr);
    ui.showError("Compressor Fail! ", "Error");
    EXPECT_EQ(seen.title, QString("Error"));
    EXPECT_EQ(seen.text, QString("Compressor Fail! "));
    EXPECT_EQ(seen.parent, nullptr);
    EXPECT_EQ(seen.buttons, 1);
}

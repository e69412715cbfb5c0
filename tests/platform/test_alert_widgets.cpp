/*
 * Tests TvQtAlertRunner's modal dialog by queuing a zero-delay timer before each runModal call;
 * the timer acts on the dialog once it is shown, and the test then checks the answer that runModal
 * returns. Three runs cover clicking OK with a typed secure field, pressing Escape, and calling
 * cancelCurrent.
 */
#include "platform/tvkit/TvKit.h"
#include "platform/widgets/TvQtAlertRunner.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the first visible top-level QDialog, or null if none is shown.
QDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TvAlert passwordAlert()
{
    TvAlert alert;
    // The markup must reach the label as literal text, in plain-text format.
    alert.messageText = QStringLiteral("<b>host</b> asks for a password");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.cancelButton = 1;
    alert.showsSuppressionButton = true;
    alert.suppressionButtonTitle = QStringLiteral("Remember");
    // One field, marked secure by its third member; the test expects password echo mode.
    alert.fields = {TvAlertField{QStringLiteral("Password"), {}, true, {}}};
    return alert;
}

TEST(TvQtAlertRunner, AnswersButtonsFieldsAndEscapeAndShowsPlainText)
{
    TvQtAlertRunner runner;
    QString shownText;
    bool secure = false;
    QTimer::singleShot(0, [&] {
        QDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        for (auto *label : dialog->findChildren<QLabel *>())
            if (label->text().contains("asks")) {
                shownText = label->text();
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        auto *field = dialog->findChild<QLineEdit *>();
        ASSERT_NE(field, nullptr);
        secure = field->echoMode() == QLineEdit::Password;
        field->setText(QStringLiteral("typed"));
        for (auto *button : dialog->findChildren<QPushButton *>())
            if (button->text() == "OK")
                button->click();
    });
    const auto answer = runner.runModal(passwordAlert());
    // Responses count from 1000 by button index: OK at index 0 gives 1000.
    EXPECT_EQ(answer.response, 1000);
    EXPECT_EQ(answer.fieldValues, QStringList{QStringLiteral("typed")});
    EXPECT_EQ(shownText, QStringLiteral("<b>host</b> asks for a password"));
    EXPECT_TRUE(secure);

    // Escape answers with the cancel button, index 1, so 1001.
    QTimer::singleShot(0, [&] { QTest::keyClick(openDialog(), Qt::Key_Escape); });
    EXPECT_EQ(runner.runModal(passwordAlert()).response, 1001);

    // Closing from outside sets cancelled and still reports the cancel button's response.
    QTimer::singleShot(0, [&] { runner.cancelCurrent(); });
    const auto cancelled = runner.runModal(passwordAlert());
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.response, 1001);
}

} // namespace

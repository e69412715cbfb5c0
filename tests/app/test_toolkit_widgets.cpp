/*
 * Exercises the application's toolkit layer through GoogleTest: value transformers looked up by
 * name in a registry, drawn images and the resource bundle, tool tips built from plain text, alert
 * sheets run blocking or asynchronously on a window, popover placement, file choosers, focused-row
 * selection and menus built from descriptions. Widget tests drive the event loop by queuing a
 * zero-delay QTimer callback before a blocking runModal. That callback fires inside the dialog's
 * own loop, finds the dialog with openAlert and acts on it. Small helpers at the top turn a tool
 * tip into its shown text, render an icon at a fixed size and count its painted pixels, and
 * several test groups share them.
 */
#include "app/toolkit/BraskValueTransformers.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvBundle.h"
#include "app/toolkit/TvFocusedRows.h"
#include "app/toolkit/TvMenuDescription.h"
#include "app/toolkit/TvPopover.h"
#include "app/toolkit/TvPopoverHelperViewController.h"
#include "app/toolkit/TvQtFileChooser.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "app/toolkit/TvValueTransformerRegistry.h"
#include "forwarding/MorvaneController.h"
#include "platform/widgets/TvAlertDialog.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "platform/widgets/TvToolTip.h"
#include "tests/app/OpenAlert.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"
#include "tests/support/widgets/WindowWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// What a tool tip shows once Qt has read it as rich text.
QString shownToolTip(const QString &toolTip)
{
    // Qt::mightBeRichText is the same guess Qt makes when showing a tool tip, so text it calls
    // plain is shown unchanged and is returned as it is.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    // Otherwise the tip is parsed as HTML and read back as plain text, so "&amp;" becomes "&" and
    // tags disappear; a tip built correctly from plain text must come back equal to that text.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Converting to ARGB32 gives pixelColor and QImage equality a fixed format, so two icons compare
// by pixels no matter how the icon engine produced them; both sides of every comparison go through
// this same call.
QImage rendered(const QIcon &icon, int size)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// How many pixels of the image are not fully transparent, and whether any of them is not `color`.
struct Coverage
{
    // Counts every pixel whose alpha is above zero.
    int painted = 0;
    // Can only become true when coverage is given a valid colour.
    bool otherColour = false;
};

// The default QColor is invalid, so a call without a colour only counts painted pixels and never
// sets otherColour.
Coverage coverage(const QImage &image, const QColor &color = {})
{
    Coverage result;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Fully transparent pixels are neither counted nor checked.
            if (pixel.alpha() == 0)
                continue;
            ++result.painted;
            // Faint edge pixels lose colour precision to premultiplied alpha; solid ones must match.
            const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
            // Only pixels with alpha of at least 200 are checked, with a tolerance of 3 per
            // channel: against white, (255,252,255) matches but (255,250,255) sets otherColour.
            if (color.isValid() && pixel.alpha() >= 200
                && !(near(pixel.red(), color.red()) && near(pixel.green(), color.green())
                    && near(pixel.blue(), color.blue())))
                result.otherColour = true;
        }
    return result;
}

// ---------------------------------------------------------------- value transformers

class ValueTransformers : public testing::Test
{
protected:
    // Registration runs once for the whole suite before any test; the first test registers a
    // second time to check that this replaces rather than adds.
    static void SetUpTestSuite() { RegisterValueTransformers(); }

    static QVariant transformed(const char *name, const QVariant &value)
    {
        // Goes straight to the registry by name, so an unregistered name yields an invalid
        // QVariant rather than an error.
        return TvValueTransformerRegistry::transformedValue(QString::fromLatin1(name), value);
    }
};

// The rows are in the order names() must return, so registration order is checked as well as
// membership and input class.
TEST_F(ValueTransformers, AreRegisteredByNameInOrderWithTheClassOfTheirInput)
{
    using Class = TvValueTransformerRegistry::ValueClass;
    const struct
    {
        const char *name;
        Class valueClass;
    } rows[] = {
        {"BraskPrivateKeyEncryptedStatusImage", Class::Number},
        {"BraskPrivateKeyKeychainStatusImage", Class::Number},
        {"BraskPortForwardingTypeIsDynamic", Class::Number},
        {"TsIsCountEQ1", Class::Array},
        {"TsIsCountGT1", Class::Array},
        {"TsIsCountGE1", Class::Array},
        {"BraskDictionaryToValuesArray", Class::Dictionary},
        {"BraskTurnOnTitleFromCanTurnOn", Class::Number},
    };
    QStringList expected;
    for (const auto &row : rows) {
        expected << QString::fromLatin1(row.name);
        const auto transformer = TvValueTransformerRegistry::transformer(QString::fromLatin1(row.name));
        // ASSERT stops this test before a missing transformer would be dereferenced on the next
        // line.
        ASSERT_TRUE(transformer) << row.name;
        EXPECT_EQ(transformer->valueClass, row.valueClass) << row.name;
    }
    EXPECT_EQ(TvValueTransformerRegistry::names(), expected);

    // Registering again replaces, and an unknown name transforms into nothing.
    RegisterValueTransformers();
    EXPECT_EQ(TvValueTransformerRegistry::names(), expected);
    // A name that was never registered has no transformer and transforms into an invalid value.
    EXPECT_FALSE(TvValueTransformerRegistry::transformer(QStringLiteral("NSNegateBoolean")));
    EXPECT_FALSE(transformed("NSNegateBoolean", 1).isValid());
}

TEST_F(ValueTransformers, ImageTransformersShowTheirImageFromOneUpwards)
{
    // Only an integer value of one or more gives an image: doubles truncate (0.9 gives 0 and no
    // image, 1.9 gives 1), true counts as 1, and an invalid QVariant gives nothing.
    const struct
    {
        QVariant input;
        bool image;
    } rows[] = {
        {QVariant(), false}, {0, false}, {-1, false}, {1, true}, {2, true}, {qint64(1) << 40, true}, {true, true},
        {false, false}, {0.9, false}, // integer value 0
        {1.9, true}, // integer value 1
    };
    // Both image transformers share the same rows; the name containing "Encrypted" must show
    // LockLocked and the other MenuOnState.
    for (const char *name : {"BraskPrivateKeyEncryptedStatusImage", "BraskPrivateKeyKeychainStatusImage"}) {
        const QString expectedImage = QString::fromLatin1(name).contains(QLatin1String("Encrypted"))
            ? MorvaneImage::LockLocked
            : MorvaneImage::MenuOnState;
        for (const auto &row : rows) {
            const QVariant result = transformed(name, row.input);
            const std::string label = std::string(name) + " " + row.input.toString().toStdString();
            if (!row.image) {
                EXPECT_FALSE(result.isValid()) << label;
                continue;
            }
            // ASSERT so value<QIcon> is never taken from a result that holds something else.
            ASSERT_EQ(result.typeId(), QMetaType::QIcon) << label;
            const QImage shown = rendered(result.value<QIcon>(), 16);
            // The returned icon must render pixel for pixel like the named image at 16 pixels.
            EXPECT_EQ(shown, rendered(MorvaneImageNamed(expectedImage), 16)) << label;
            // Also requires something painted, so the equality above cannot pass between two empty
            // icons.
            EXPECT_GT(coverage(shown).painted, 0) << label;
        }
    }
    // The two images are different drawings.
    EXPECT_NE(rendered(transformed("BraskPrivateKeyEncryptedStatusImage", 1).value<QIcon>(), 16),
        rendered(transformed("BraskPrivateKeyKeychainStatusImage", 1).value<QIcon>(), 16));
}

TEST_F(ValueTransformers, FlagAndCountTransformers)
{
    const QVariantList none;
    const QVariantList one{QStringLiteral("a")};
    const QVariantList two{1, 2};
    // BraskPortForwardingTypeIsDynamic gives 1 only when the integer value is 2 (2.5 truncates to
    // 2, while 1 and 3 give 0); the count transformers compare the list length with one; invalid
    // input gives 0.
    const struct
    {
        const char *name;
        QVariant input;
        int expected;
    } rows[] = {
        {"BraskPortForwardingTypeIsDynamic", QVariant(), 0},
        {"BraskPortForwardingTypeIsDynamic", 0, 0},
        {"BraskPortForwardingTypeIsDynamic", 1, 0},
        {"BraskPortForwardingTypeIsDynamic", 2, 1},
        {"BraskPortForwardingTypeIsDynamic", qint64(2), 1},
        {"BraskPortForwardingTypeIsDynamic", 2.5, 1},
        {"BraskPortForwardingTypeIsDynamic", 3, 0},
        {"TsIsCountEQ1", QVariant(), 0},
        {"TsIsCountEQ1", none, 0},
        {"TsIsCountEQ1", one, 1},
        {"TsIsCountEQ1", two, 0},
        {"TsIsCountGT1", QVariant(), 0},
        {"TsIsCountGT1", none, 0},
        {"TsIsCountGT1", one, 0},
        {"TsIsCountGT1", two, 1},
        {"TsIsCountGE1", QVariant(), 0},
        {"TsIsCountGE1", none, 0},
        {"TsIsCountGE1", one, 1},
        {"TsIsCountGE1", two, 1},
        // Any list the model hands over counts, not only lists of variants.
        {"TsIsCountEQ1", QStringList{QStringLiteral("x")}, 1},
        {"TsIsCountGT1", QVariant::fromValue(QList<int>{1, 2, 3}), 1},
        {"TsIsCountGE1", QStringList(), 0},
    };
    for (const auto &row : rows) {
        const QVariant result = transformed(row.name, row.input);
        // The result is an Int in every row, including invalid input, never an invalid QVariant.
        EXPECT_EQ(result.typeId(), QMetaType::Int) << row.name << " " << row.input.toString().toStdString();
        EXPECT_EQ(result.toInt(), row.expected) << row.name << " " << row.input.toString().toStdString();
    }
}

TEST_F(ValueTransformers, DictionaryValuesAndTurnOnTitle)
{
    // Keys are inserted out of order so the expected value list proves enumeration follows key
    // order.
    QVariantMap map;
    map.insert(QStringLiteral("b"), 2);
    map.insert(QStringLiteral("a"), QStringLiteral("one"));
    map.insert(QStringLiteral("c"), true);
    // A map enumerates in key order: a, b, c.
    EXPECT_EQ(transformed("BraskDictionaryToValuesArray", map), QVariant(QVariantList{QStringLiteral("one"), 2, true}));
    // QVariantHash has no fixed order, so the expected list is built by walking the same hash the
    // transformer receives.
    QVariantHash hash;
    hash.insert(QStringLiteral("x"), 1);
    hash.insert(QStringLiteral("y"), 2);
    QVariantList inHashOrder;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        inHashOrder << it.value();
    EXPECT_EQ(transformed("BraskDictionaryToValuesArray", hash), QVariant(inHashOrder));
    // An empty map gives an empty list, which is still a valid value.
    EXPECT_EQ(transformed("BraskDictionaryToValuesArray", QVariantMap()), QVariant(QVariantList()));
    // Input that is not a dictionary, including no value at all, gives an invalid result.
    EXPECT_FALSE(transformed("BraskDictionaryToValuesArray", QVariant()).isValid());
    EXPECT_FALSE(transformed("BraskDictionaryToValuesArray", 5).isValid());

    // Any value that reads as true, such as 1 or 7, gives "Turn On"; false, 0 and an invalid value
    // give "Turn Off".
    const struct
    {
        QVariant input;
        const char *title;
    } rows[] = {
        {QVariant(), "Turn Off"},
        {true, "Turn On"},
        {false, "Turn Off"},
        {1, "Turn On"},
        {0, "Turn Off"},
        {7, "Turn On"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(transformed("BraskTurnOnTitleFromCanTurnOn", row.input), QVariant(QString::fromLatin1(row.title)))
            << row.input.toString().toStdString();
}

// ---------------------------------------------------------------- images and bundle

TEST(Images, EveryDrawingRendersAt16And32Pixels)
{
    // MorvaneImageNames must return exactly these names in this order.
    const QStringList expected{QStringLiteral("LockLockedTemplate"), QStringLiteral("MenuOnStateTemplate"),
        QStringLiteral("PreferencesAbout"), QStringLiteral("PreferencesGeneral"),
        QStringLiteral("PreferencesPrivateKeys"), QStringLiteral("SearchMenuTemplate"),
        QStringLiteral("SmartGroupTemplate"), QStringLiteral("StatusAvailable"), QStringLiteral("StatusNone"),
        QStringLiteral("StatusPartiallyAvailable"), QStringLiteral("StatusUnavailable"),
        QStringLiteral("connectedTemplate"), QStringLiteral("connecting1Template"),
        QStringLiteral("connecting2Template"), QStringLiteral("connecting3Template"),
        QStringLiteral("connecting4Template"), QStringLiteral("disconnectedTemplate"), QStringLiteral("morvane")};
    EXPECT_EQ(MorvaneImageNames(), expected);

    // Holds each 16-pixel rendering so that no two names may draw the same picture.
    QList<QImage> seen;
    for (const QString &name : expected) {
        for (int size : {16, 32}) {
            const QImage image = rendered(MorvaneImageNamed(name), size);
            ASSERT_EQ(image.size(), QSize(size, size)) << name.toStdString();
            const int painted = coverage(image).painted;
            // Something is drawn, and it does not fill the whole square but the application icon's.
            EXPECT_GT(painted, size * size / 10) << name.toStdString() << " at " << size;
            EXPECT_LT(painted, size * size) << name.toStdString() << " at " << size;
            if (size == 16) {
                EXPECT_FALSE(seen.contains(image)) << name.toStdString() << " looks like another drawing";
                seen << image;
            }
        }
    }
    // An unknown name and a name written as a relative path both give a null icon rather than
    // reaching a file.
    EXPECT_TRUE(MorvaneImageNamed(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(MorvaneImageNamed(QStringLiteral("../icons/morvane")).isNull());
}

TEST(Images, TemplatesArePaintedInOneColourForLightAndDarkPanels)
{
    for (const QString &name : {MorvaneImage::Disconnected, MorvaneImage::Connected, MorvaneImage::Connecting1,
             MorvaneImage::Connecting2, MorvaneImage::Connecting3, MorvaneImage::Connecting4, MorvaneImage::SmartGroup,
             MorvaneImage::SearchMenu, MorvaneImage::LockLocked, MorvaneImage::MenuOnState}) {
        // Each template is painted once in white and once in a dark grey; every solid pixel must
        // be that ink.
        for (const QColor &panelInk : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
            const QImage image = rendered(MorvaneTemplateImage(name, panelInk), 16);
            // Passing the ink makes coverage both count pixels and flag any solid pixel of another
            // colour.
            const Coverage painted = coverage(image, panelInk);
            EXPECT_GT(painted.painted, 0) << name.toStdString();
            EXPECT_FALSE(painted.otherColour) << name.toStdString();
        }
        // Without a fixed colour, the palette's text colour.
        const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
        EXPECT_FALSE(coverage(rendered(MorvaneImageNamed(name), 16), text).otherColour) << name.toStdString();
    }
    // A colour drawing is not a template.
    EXPECT_TRUE(MorvaneTemplateImage(MorvaneImage::Application, Qt::white).isNull());

    // Connecting fills the portal step by step; connected fills it whole.
    QList<int> filled;
    // Frames in connection order; at 32 pixels each must paint strictly more pixels than the frame
    // before it.
    for (const QString &name : {MorvaneImage::Disconnected, MorvaneImage::Connecting1, MorvaneImage::Connecting2,
             MorvaneImage::Connecting3, MorvaneImage::Connecting4, MorvaneImage::Connected})
        filled << coverage(rendered(MorvaneTemplateImage(name, Qt::black), 32)).painted;
    for (int i = 1; i < filled.size(); ++i)
        EXPECT_GT(filled[i], filled[i - 1]) << "frame " << i;
}

TEST(Images, TunnelStatusHasOneImageEach)
{
    // Each status value maps to its own image; Available and None are checked to match the images
    // of the same name.
    const QImage available = rendered(MorvaneImageForStatus(MorvaneStatusImage::Available), 16);
    const QImage partially = rendered(MorvaneImageForStatus(MorvaneStatusImage::PartiallyAvailable), 16);
    const QImage unavailable = rendered(MorvaneImageForStatus(MorvaneStatusImage::Unavailable), 16);
    const QImage none = rendered(MorvaneImageForStatus(MorvaneStatusImage::None), 16);
    EXPECT_EQ(available, rendered(MorvaneImageNamed(MorvaneImage::StatusAvailable), 16));
    EXPECT_EQ(none, rendered(MorvaneImageNamed(MorvaneImage::StatusNone), 16));
    // Green, yellow and red in the middle.
    const QColor green = available.pixelColor(8, 10);
    const QColor yellow = partially.pixelColor(8, 10);
    const QColor red = unavailable.pixelColor(8, 10);
    EXPECT_GT(green.green(), green.red());
    // Yellow needs both red and green above blue by more than 100, red needs red above green by
    // more than 100, and green only needs green above red.
    EXPECT_GT(yellow.red(), yellow.blue() + 100);
    EXPECT_GT(yellow.green(), yellow.blue() + 100);
    EXPECT_GT(red.red(), red.green() + 100);
}

TEST(Bundle, FindsItsFilesByNameAndTypeOnlyInside)
{
    // TvKitLoadBundle runs before TvKitMainBundle is read, and after it the application has a
    // window icon.
    TvKitLoadBundle();
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    const TvBundle bundle = TvKitMainBundle();
    // An empty type looks up the nested bundle by name alone.
    const auto icons = bundle.bundleNamed(QStringLiteral("icons"), QString());
    ASSERT_TRUE(icons);
    // Found files are paths in the Qt resource system, starting with ":/".
    EXPECT_EQ(icons->pathForResource(QStringLiteral("morvane"), QStringLiteral("svg")),
        QStringLiteral(":/morvane/icons/morvane.svg"));
    // Each of these gives no path: a wrong type, an empty name, the dot names, and any name that
    // contains a separator, with or without "..".
    const struct
    {
        const char *name;
        const char *type;
    } refused[] = {
        {"morvane", "png"}, {"", "svg"}, {"..", ""}, {".", ""}, {"../icons/morvane", "svg"}, {"icons/morvane", "svg"}};
    for (const auto &row : refused)
        EXPECT_FALSE(icons->pathForResource(QString::fromLatin1(row.name), QString::fromLatin1(row.type)))
            << row.name << "." << row.type;
    // A bundle made from an empty path finds nothing, even for a file that exists in the main
    // bundle.
    EXPECT_FALSE(TvBundle(QString()).pathForResource(QStringLiteral("morvane"), QStringLiteral("svg")));
    // No window of this build loads an interface file by path, and asking is harmless.
    EXPECT_FALSE(TvKitGetNibPath(QStringLiteral("TvSSHSettingsPanelController")));
    EXPECT_FALSE(BraskHelpersGetNibPath(QStringLiteral("TvSSHSettingsPanelController")));
    // Called only to show that it runs without failing when no panel has a nib path.
    WarmUpPanelNibPaths();
}

// ---------------------------------------------------------------- tool tips

TEST(ToolTips, SuppliedTextIsShownAsItIs)
{
    // Each row has characters that look like markup, entities or a line break; the built tip must
    // show exactly the input, and the literal "<img" must be escaped away.
    const char *rows[] = {
        "Password:",
        "<img src=\"file:///etc/passwd\"> Verification code:",
        "<b>bold</b> & <i>not</i>",
        "a < b > c",
        "two\nlines",
        "&amp; stays &amp;",
    };
    for (const char *row : rows) {
        const QString text = QString::fromUtf8(row);
        const QString tip = TvToolTipFromPlainText(text);
        EXPECT_EQ(shownToolTip(tip), text) << row;
        EXPECT_FALSE(tip.contains(QLatin1String("<img"))) << row;
    }
    // An empty text gives an empty tip.
    EXPECT_TRUE(TvToolTipFromPlainText(QString()).isEmpty());
}

TEST(ToolTips, AServerPromptInTheAlertFieldIsNotMarkup)
{
    // A keyboard-interactive prompt: placeholder and tool tip are the server's text.
    const QString prompt = QStringLiteral("<img src=x><b>Code</b>:");
    TvAlert alert;
    alert.messageText = QStringLiteral("Keyboard-interactive");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.cancelButton = 1;
    alert.fields = {TvAlertField{prompt, prompt, true, {}}};
    TvAlertDialog dialog(alert, nullptr);
    ASSERT_EQ(dialog.fields().size(), 1);
    EXPECT_EQ(dialog.fields()[0]->placeholderText(), prompt);
    // The placeholder keeps the raw text, and the tool tip shows it unchanged once Qt has read it.
    EXPECT_EQ(shownToolTip(dialog.fields()[0]->toolTip()), prompt);
}

// ---------------------------------------------------------------- sheets

TvAlert question(int cancelButton = 2)
{
    // Three buttons, a suppression box and one field preset to "preset"; cancelButton picks which
    // button index counts as cancel, and -1 leaves none. The angle brackets in the message let
    // tests check it is shown as plain text.
    TvAlert alert;
    alert.messageText = QStringLiteral("Save the <changes>?");
    alert.informativeText = QStringLiteral("Three buttons");
    alert.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
    alert.cancelButton = cancelButton;
    alert.showsSuppressionButton = true;
    alert.suppressionButtonTitle = QStringLiteral("Do not ask again");
    alert.fields = {TvAlertField{QStringLiteral("Name"), {}, false, QStringLiteral("preset")}};
    return alert;
}

TEST(SheetAlertRunner, AnswersByButtonIdentityAndEscapeIsCancel)
{
    // The window is shown so that sheets attach to a visible window.
    QMainWindow window;
    window.show();
    TvSheetAlertRunner sheets(&window);

    // How the person ends the sheet, and the answer.
    const struct
    {
        const char *label;
        std::function<void(TvAlertDialog *)> act;
        int cancelButton;
        int response;
    } rows[] = {
        {"first button", [](TvAlertDialog *d) { d->buttons()[0]->click(); }, 2, 1000},
        {"second button", [](TvAlertDialog *d) { d->buttons()[1]->click(); }, 2, 1001},
        {"third button", [](TvAlertDialog *d) { d->buttons()[2]->click(); }, 2, 1002},
        {"Escape", [](TvAlertDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, 2, 1002},
        {"Escape, cancel is second", [](TvAlertDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, 1, 1001},
        {"close button", [](TvAlertDialog *d) { d->close(); }, 2, 1002},
        // Return presses the default button, the first.
        {"Return", [](TvAlertDialog *d) { QTest::keyClick(d->buttons()[0], Qt::Key_Return); }, 2, 1000},
    };
    for (const auto &row : rows) {
        Qt::WindowModality modality = Qt::NonModal;
        QWidget *parent = nullptr;
        // Queued before runModal blocks, so the callback runs inside the dialog's event loop while
        // it is open; it records modality and parent before acting.
        QTimer::singleShot(0, [&] {
            TvAlertDialog *dialog = openAlert();
            ASSERT_NE(dialog, nullptr);
            modality = dialog->windowModality();
            parent = dialog->parentWidget();
            row.act(dialog);
        });
        // With the default cancelButton of 2, Escape and the close button both answer 1002; with
        // cancelButton 1 Escape answers 1001.
        const TvAlertResult result = sheets.runModal(question(row.cancelButton));
        EXPECT_EQ(result.response, row.response) << row.label;
        EXPECT_FALSE(result.cancelled) << row.label;
        // Every sheet must be window-modal and parented to the runner's window.
        EXPECT_EQ(modality, Qt::WindowModal) << row.label;
        EXPECT_EQ(parent, &window) << row.label;
    }

    // Escape with no cancel button leaves the sheet open: it never means the first button.
    TvAlert noCancel = question(-1);
    // The callback records whether Escape left the dialog visible and then clicks the second
    // button, so runModal still returns with 1001.
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        TvAlertDialog *dialog = openAlert();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        stillOpen = dialog->isVisible();
        dialog->buttons()[1]->click();
    });
    EXPECT_EQ(sheets.runModal(noCancel).response, 1001);
    EXPECT_TRUE(stillOpen);
}

TEST(SheetAlertRunner, ReturnsTheAccessoryFieldsAndSuppressionBox)
{
    QMainWindow window;
    window.show();
    TvSheetAlertRunner sheets(&window);
    QString message;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        TvAlertDialog *dialog = openAlert();
        ASSERT_NE(dialog, nullptr);
        // The message label is found by its object name, messageText.
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("messageText"));
        ASSERT_NE(label, nullptr);
        message = label->text();
        format = label->textFormat();
        // The field must start with the preset text before the callback replaces it.
        EXPECT_EQ(dialog->fields()[0]->text(), QStringLiteral("preset"));
        dialog->fields()[0]->setText(QStringLiteral("typed"));
        dialog->suppressionButton()->setChecked(true);
        dialog->buttons()[0]->click();
    });
    const TvAlertResult result = sheets.runModal(question());
    EXPECT_EQ(result.response, 1000);
    EXPECT_TRUE(result.suppressionState);
    EXPECT_EQ(result.fieldValues, QStringList{QStringLiteral("typed")});
    // The message keeps its angle brackets and the label is plain text, so "<changes>" is never
    // read as a tag.
    EXPECT_EQ(message, QStringLiteral("Save the <changes>?"));
    EXPECT_EQ(format, Qt::PlainText);

    // Escape leaves the box and fields as the person left them.
    QTimer::singleShot(0, [&] {
        // Checks the box and presses Escape without touching the field, so the result keeps
        // "preset" and a checked box with response 1002.
        TvAlertDialog *dialog = openAlert();
        ASSERT_NE(dialog, nullptr);
        dialog->suppressionButton()->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    const TvAlertResult escaped = sheets.runModal(question());
    EXPECT_EQ(escaped.response, 1002);
    EXPECT_TRUE(escaped.suppressionState);
    EXPECT_EQ(escaped.fieldValues, QStringList{QStringLiteral("preset")});
}

TEST(SheetAlertRunner, BeginSheetAnswersLaterAndCancelsWithoutItsWindow)
{
    // Held in a unique_ptr so the test can destroy the window while a sheet is still open on it.
    auto window = std::make_unique<QMainWindow>();
    window->show();
    TvSheetAlertRunner sheets(window.get());

    std::optional<TvAlertResult> answer;
    // beginSheet returns before any answer; the callback receives the result later.
    sheets.beginSheet(question(), [&](const TvAlertResult &result) { answer = result; });
    // It returned at once, with the sheet open on its window.
    EXPECT_FALSE(answer);
    TvAlertDialog *dialog = openAlert();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    // The click calls the completion at once, before the next line reads the answer.
    dialog->buttons()[1]->click();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response, 1001);
    EXPECT_FALSE(answer->cancelled);
    // Waits because the dialog may disappear only after the click has been handled.
    EXPECT_TRUE(waitUntil([] { return openAlert() == nullptr; }));

    // A sheet ended from outside answers "cancelled" with its cancel button; so does a runModal.
    QTimer::singleShot(0, [&] { sheets.cancelCurrent(); });
    const TvAlertResult cancelled = sheets.runModal(question());
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.response, 1002);

    // Its window destroyed while the sheet is open.
    answer.reset();
    sheets.beginSheet(question(), [&](const TvAlertResult &result) { answer = result; });
    // Destroying the window must call the completion at once, marked cancelled with 1002.
    window.reset();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cancelled);
    EXPECT_EQ(answer->response, 1002);

    // And once it is gone, every alert answers "cancelled" at once.
    EXPECT_TRUE(sheets.runModal(question()).cancelled);
    answer.reset();
    // With the window gone, beginSheet answers before returning, as the check on the next line
    // requires.
    sheets.beginSheet(question(), [&](const TvAlertResult &result) { answer = result; });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cancelled);
}

TEST(SheetAlertRunner, AQuestionOnASheetIsModalToThatSheet)
{
    QMainWindow window;
    window.show();
    TvSheetAlertRunner sheets(&window);
    // An empty callback: the answer to this sheet is not needed.
    sheets.beginSheet(question(), {});
    TvAlertDialog *sheet = openAlert();
    ASSERT_NE(sheet, nullptr);

    // A runner whose window is the open sheet, so its alert must be parented to that sheet.
    TvSheetAlertRunner onSheet(sheet);
    QWidget *parent = nullptr;
    QTimer::singleShot(0, [&] {
        // Picks the visible alert that is not the sheet itself, records its parent and answers
        // with the first button.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<TvAlertDialog *>(widget);
                dialog && dialog != sheet && dialog->isVisible()) {
                parent = dialog->parentWidget();
                dialog->buttons()[0]->click();
            }
    });
    EXPECT_EQ(onSheet.runModal(question()).response, 1000);
    EXPECT_EQ(parent, sheet);
    // Ends the outer sheet with its third button so no alert stays open after the test.
    sheet->buttons()[2]->click();
}

TEST(QtAlertRunner, StaysApplicationModalForQuestionsWithoutAWindow)
{
    // A runner with no window; its alert must be application-modal, and Escape still gives the
    // cancel response 1002.
    TvQtAlertRunner runner;
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, [&] {
        TvAlertDialog *dialog = openAlert();
        ASSERT_NE(dialog, nullptr);
        modality = dialog->windowModality();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(runner.runModal(question()).response, 1002);
    EXPECT_EQ(modality, Qt::ApplicationModal);
}

// ---------------------------------------------------------------- popovers

TEST(Popover, SitsUnderItsControlOrAboveWhenThereIsNoRoom)
{
    // On a 1000 by 800 screen the popover is centred on the anchor and sits 4 pixels below it: an
    // anchor at (400,100) sized 100 by 20 puts a 200-wide popover at x 350 and y 124. At y 750 it
    // goes above, at 750 - 100 - 4 = 646. The x values -90 and 890 are clamped to 0 and 800. A
    // popover 790 high fits neither way and is kept inside at y 10; at anchor y 676 it ends
    // exactly at 800 and stays below.
    const QRect screen(0, 0, 1000, 800);
    const struct
    {
        const char *label;
        QRect anchor;
        QSize size;
        QPoint expected;
    } rows[] = {
        {"below, centred", QRect(400, 100, 100, 20), QSize(200, 100), QPoint(350, 124)},
        {"above at the bottom", QRect(400, 750, 100, 20), QSize(200, 100), QPoint(350, 646)},
        {"kept inside on the left", QRect(0, 100, 20, 20), QSize(200, 100), QPoint(0, 124)},
        {"kept inside on the right", QRect(980, 100, 20, 20), QSize(200, 100), QPoint(800, 124)},
        {"no room either way: inside, below", QRect(400, 390, 100, 20), QSize(200, 790), QPoint(350, 10)},
        {"exactly fits below", QRect(400, 676, 100, 20), QSize(200, 100), QPoint(350, 700)},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TvPopover::placement(row.anchor, row.size, screen), row.expected) << row.label;
}

TEST(Popover, HelpTextIsPlainAndClosesWithEscape)
{
    QMainWindow window;
    auto *help = new QPushButton(QStringLiteral("?"), &window);
    window.setCentralWidget(help);
    window.show();
    // Waits for exposure so mapToGlobal and the popover's geometry use real screen positions.
    ASSERT_TRUE(waitForWindowExposed(&window));

    const QString text = QStringLiteral("Use <b>%h</b> & friends.\nSecond line.");
    // QPointer because the popover deletes itself after closing, which the last check relies on.
    QPointer<TvPopover> popover = TvPopoverHelperViewController::showHelp(help, text);
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popover->anchor(), help);
    auto *label = popover->findChild<QLabel *>(QStringLiteral("helpText"));
    ASSERT_NE(label, nullptr);
    // The help text is kept as given, tags and line break included, in a plain text label.
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Just under its control, overlapping it sideways.
    const QRect anchor(help->mapToGlobal(QPoint(0, 0)), help->size());
    const QRect shown = popover->geometry();
    // The top must be below the control's bottom edge and within 20 pixels of it, and the two must
    // overlap sideways.
    EXPECT_GT(shown.top(), anchor.bottom());
    EXPECT_LT(shown.top(), anchor.bottom() + 20);
    EXPECT_TRUE(shown.left() <= anchor.right() && shown.right() >= anchor.left());

    bool closed = false;
    QObject::connect(popover, &TvPopover::closed, [&] { closed = true; });
    // Escape must emit closed before keyClick returns, and the popover is then deleted.
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitUntil([&] { return popover.isNull(); }));
}

// ---------------------------------------------------------------- file panels

TEST(FileChooser, QtPanelIsWindowModalAndAnswersTheChosenFiles)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // A hidden, empty file, so the panel can only select it if showsHiddenFiles took effect.
    const QString file = directory.filePath(QStringLiteral(".hidden_key"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    QMainWindow window;
    window.show();
    TvQtFileChooser chooser;

    TvFileChooserRequest request;
    request.title = QStringLiteral("Import Private Keys");
    request.directory = directory.path();
    request.allowsMultipleSelection = true;
    request.showsHiddenFiles = true;
    std::optional<QList<QUrl>> chosen;
    // begin returns before the person answers; the callback gets the chosen URLs later.
    chooser.begin(&window, request, [&](const QList<QUrl> &urls) { chosen = urls; });
    EXPECT_FALSE(chosen);
    // The panel is found as a child of the window by its object name, filePanel.
    auto *panel = window.findChild<QFileDialog *>(QStringLiteral("filePanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(panel->directory().absolutePath(), QDir(directory.path()).absolutePath());
    EXPECT_TRUE(panel->filter().testFlag(QDir::Hidden));
    panel->selectFile(file);
    static_cast<QDialog *>(panel)->accept(); // what the Open button does
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, QList<QUrl>{QUrl::fromLocalFile(file)});

    TvFileChooserRequest save;
    save.kind = TvFileChooserRequest::Kind::Save;
    save.directory = directory.path();
    save.suggestedName = QStringLiteral("tunnels.json");
    save.nameFilters = {QStringLiteral("JSON files (*.json)")};
    chosen.reset();
    chooser.begin(&window, save, [&](const QList<QUrl> &urls) { chosen = urls; });
    // A second panel is created, and the first may still be a child of the window, so only the
    // visible one is taken.
    panel = nullptr;
    for (auto *candidate : window.findChildren<QFileDialog *>())
        if (candidate->isVisible())
            panel = candidate;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->nameFilters(), save.nameFilters);
    // Rejecting the panel answers with an empty list rather than leaving the callback uncalled.
    panel->reject();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->isEmpty());
}

TEST(FileChooser, ScriptedPanelRecordsAndAnswersAfterReturning)
{
    TvScriptedFileChooser chooser;
    const QList<QUrl> files{
        QUrl::fromLocalFile(QStringLiteral("/tmp/a")), QUrl::fromLocalFile(QStringLiteral("/tmp/b"))};
    // One scripted answer: the first begin gets these files, and the second finds nothing queued
    // and answers empty.
    chooser.enqueue(files);
    TvFileChooserRequest request;
    request.title = QStringLiteral("Import");
    std::optional<QList<QUrl>> first;
    std::optional<QList<QUrl>> second;
    chooser.begin(nullptr, request, [&](const QList<QUrl> &urls) { first = urls; });
    chooser.begin(nullptr, request, [&](const QList<QUrl> &urls) { second = urls; });
    // Answers arrive only after begin returns, so the test waits for both.
    EXPECT_FALSE(first);
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_EQ(*first, files);
    EXPECT_TRUE(second->isEmpty()); // nothing scripted: cancelled
    // Every request is recorded, including the one that had no scripted answer.
    ASSERT_EQ(chooser.asked().size(), 2);
    EXPECT_EQ(chooser.asked()[0].request.title, QStringLiteral("Import"));
}

// ---------------------------------------------------------------- focused rows and menus

TEST(FocusedRows, ClickedRowOutsideTheSelectionCountsAlone)
{
    // The row count is 5, so only rows 0 to 4 count; results come back sorted without duplicates,
    // and a click outside the selection replaces it.
    const struct
    {
        const char *label;
        QList<int> selected;
        int clicked;
        QList<int> expected;
    } rows[] = {
        {"selection, no click", {3, 1}, -1, {1, 3}},
        {"click inside the selection", {1, 3}, 3, {1, 3}},
        {"click outside the selection", {1, 3}, 2, {2}},
        {"click without selection", {}, 4, {4}},
        {"nothing", {}, -1, {}},
        {"click past the rows", {1}, 9, {1}},
        {"selection past the rows", {1, 7}, -1, {1}},
        {"duplicates", {2, 2, 0}, -1, {0, 2}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TvFocusedRowIndexes(row.selected, row.clicked, 5), row.expected) << row.label;

    QStandardItemModel model(5, 2);
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The view form reads the selection from the view; the clicked index only matters when it is
    // outside the selection.
    EXPECT_EQ(TvFocusedRowIndexes(view, QModelIndex()), (QList<int>{1, 3}));
    EXPECT_EQ(TvFocusedRowIndexes(view, model.index(3, 1)), (QList<int>{1, 3}));
    EXPECT_EQ(TvFocusedRowIndexes(view, model.index(4, 0)), (QList<int>{4}));
    QStandardItemModel other(5, 1);
    // An index from another model is ignored, leaving the view's selection.
    EXPECT_EQ(TvFocusedRowIndexes(view, other.index(4, 0)), (QList<int>{1, 3}));
}

TEST(MenuDescription, BuildsMenusThatRunTheirActions)
{
    int opened = 0;
    TvMenuDescription menu;
    menu.title = QStringLiteral("&File");
    menu.objectName = QStringLiteral("fileMenu");
    TvMenuItemDescription open;
    open.title = QStringLiteral("&Open");
    open.objectName = QStringLiteral("openAction");
    open.shortcut = QKeySequence(QStringLiteral("Ctrl+O"));
    // The action counts its runs so the test can see that triggering the built action calls it
    // exactly once.
    open.action = [&] { ++opened; };
    TvMenuItemDescription disabled;
    disabled.title = QStringLiteral("Export");
    disabled.objectName = QStringLiteral("exportAction");
    disabled.enabled = false;
    // The separator sits between the two items, so the built menu must have three actions with the
    // middle one a separator.
    menu.items = {open, TvMenuItemDescription::separator(), disabled};

    // Items are looked up by object name; an unknown name gives nullptr.
    ASSERT_NE(menu.item(QStringLiteral("openAction")), nullptr);
    EXPECT_EQ(menu.item(QStringLiteral("missing")), nullptr);

    QMainWindow window;
    TvFillMenuBar(*window.menuBar(), {menu});
    TvFillMenuBar(*window.menuBar(), {menu}); // filled again: the old menus go
    // Flushes deferred deletes so findChildren sees only the menus from the second fill.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(window.menuBar()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    auto *built = window.menuBar()->findChild<QMenu *>(QStringLiteral("fileMenu"));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->title(), QStringLiteral("&File"));
    ASSERT_EQ(built->actions().size(), 3);
    EXPECT_TRUE(built->actions()[1]->isSeparator());
    QAction *openAction = built->findChild<QAction *>(QStringLiteral("openAction"));
    ASSERT_NE(openAction, nullptr);
    EXPECT_EQ(openAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    // Triggering the built action runs the description's action.
    openAction->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(built->findChild<QAction *>(QStringLiteral("exportAction"))->isEnabled());
}

} // namespace

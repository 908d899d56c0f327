// The window without a database: design, glyphs, texts of the boxes, the list
// adapter, the browse dialog and the login dialog.
#include "window/Unit1.h"
#include "window/adapters.h"
#include "window/application.h"
#include "driving.h"
#include "dataaccess/errors.h"
#include "window/glyphs.h"
#include "window/login_dialog.h"
#include "window/open_dialog.h"

#include <QBitmap>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using driving::Box;
using driving::ModalAnswers;

// Exercises the window, the glyph images, the list adapter and the file and login dialogs through
// Qt Test, without opening a database. Qt Test runs the slots in declared order; a slot ending in
// _data fills a table, and the slot of the same name without that ending runs once per row. Tests
// that need a window build their own TForm1, so they share only the application object prepared in
// initTestCase. A modal dialog blocks the click that opens it, so its answer has to be queued in
// ModalAnswers beforehand.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name once before the first test. The later checks of the
    // design font, the window icon and the box title read state that belongs to the application,
    // not to a form.
    void initTestCase() { application::initialise(); }

    void designOfTheControls_data();
    void designOfTheControls();
    void noTwoControlsOverlap();
    void frameAndStartState();
    void focusAndTabOrder();
    void ticksByTheBoxOrTheSpaceBar();
    void scrollsWhenSmallerLeavesSpaceWhenLarger();
    void glyphBitmaps_data();
    void glyphBitmaps();
    void programIcon();
    void fullStopRule_data();
    void fullStopRule();
    void applicationTitle_data();
    void applicationTitle();
    void startFailureText_data();
    void startFailureText();
    void errorOfAButtonActionInTheErrorBox();
    void listKeepsRawNamesAndRefusesBadIndexes();
    void browse();
    void loginDialog();
    void loginDialogAnswers();
};

// The rows are the expected design, with geometry as left, top, width, height. Labels flagged
// sizedToText get a tolerance in the test, since their size follows the font in use; the other
// controls must match to the pixel.
void WindowTest::designOfTheControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("sizedToText");
    QTest::newRow("Label1") << "Label1" << QRect(4, 8, 46, 13) << "Database" << "" << true;
    QTest::newRow("Edit1") << "Edit1" << QRect(4, 28, 229, 21) << "" << "servername:c:\\dir\\data.gdb" << false;
    QTest::newRow("btnBrowse") << "btnBrowse" << QRect(236, 28, 23, 22) << "" << "Browse gdb on local drive"
                               << false;
    QTest::newRow("btnCheck") << "btnCheck" << QRect(264, 28, 23, 22) << "" << "Open database" << false;
    QTest::newRow("lCount") << "lCount" << QRect(4, 60, 285, 13) << "" << "" << false;
    QTest::newRow("Label2") << "Label2" << QRect(4, 80, 42, 13) << "Table list" << "" << true;
    QTest::newRow("lbTables") << "lbTables" << QRect(4, 100, 289, 129) << ""
                              << "Select tables will be checked/unchecked" << false;
    QTest::newRow("btnStart") << "btnStart" << QRect(4, 232, 23, 22) << "" << "Start checking" << false;
    QTest::newRow("btnStop") << "btnStop" << QRect(40, 232, 23, 22) << "" << "Stop Checking" << false;
    // The blank after the colon is part of the caption: it is compared as text and counts towards
    // the least width the label may have.
    QTest::newRow("Label3") << "Label3" << QRect(4, 260, 77, 13) << "Checking table: " << "" << true;
    QTest::newRow("lTableName") << "lTableName" << QRect(84, 260, 205, 13) << "lTableName" << "" << false;
    QTest::newRow("Label4") << "Label4" << QRect(4, 276, 18, 13) << "Log" << "" << true;
    QTest::newRow("Log") << "Log" << QRect(4, 292, 289, 97) << "" << "" << false;
}

void WindowTest::designOfTheControls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(bool, sizedToText);
    TForm1 form;
    // The lookup goes by object name, so renaming a control breaks its row. findChild then returns
    // null, and the check below ends the row before the pointer is used.
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->toolTip(), hint);
    QCOMPARE(control->font(), application::designFont());
    // For Label1, designed 46 by 13, a width from 43 to 49 and a height from 12 to 14 pass,
    // provided the whole caption still fits. The position gets no tolerance.
    if (!sizedToText) {
        QCOMPARE(control->geometry(), geometry);
    } else {
        // Sized to the text in the stand-in font: whole, and within a few pixels of the design.
        QCOMPARE(control->pos(), geometry.topLeft());
        QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(caption));
        QVERIFY2(qAbs(control->width() - geometry.width()) <= 3, qPrintable(QString::number(control->width())));
        QVERIFY(qAbs(control->height() - geometry.height()) <= 1);
    }
    // Captions are compared for labels only, so the empty caption in the rows of the edit, list
    // and log controls is never looked at. For lCount it does count: that label must start without
    // text.
    if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), caption);
    // The buttons show a glyph and no text. NoFocus also keeps them out of the Tab cycle, which
    // focusAndTabOrder expects to hold three controls.
    if (auto* button = qobject_cast<QToolButton*>(control)) {
        QVERIFY(button->text().isEmpty());
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }
}

void WindowTest::noTwoControlsOverlap()
{
    TForm1 form;
    // The list is kept by hand, so a control added to the form is not tested until it is entered
    // here. geometry() is relative to the parent, so the comparison has meaning only while these
    // controls share one parent.
    const QList<QWidget*> controls = {form.Label1, form.Edit1,  form.btnBrowse, form.btnCheck,   form.lCount,
                                      form.Label2, form.lbTables, form.btnStart, form.btnStop,   form.Label3,
                                      form.lTableName, form.Label4, form.Log};
    // Starting j at i + 1 tests each pair once, 78 pairs for 13 controls, and never compares a
    // control with itself. Rectangles that merely touch do not intersect.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                     qPrintable(controls[i]->objectName() + " " + controls[j]->objectName()));
}

void WindowTest::frameAndStartState()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QString("Form1"));
    QCOMPARE(form.objectName(), QString("Form1"));
    // No window manager here: the frame adds nothing to the outer size.
    QCOMPARE(form.frameGeometry(), QRect(192, 103, 309, 421));
    // isVisible() is false for every child of a window that is not shown, so this check proves
    // something only because the form was shown first.
    QVERIFY(!form.lCount->isVisible());
    QCOMPARE(form.lbTables->count(), 0);
    QVERIFY(form.Log->toPlainText().isEmpty());
    QVERIFY(form.Edit1->text().isEmpty());
    QVERIFY(!form.DB->Connected());
    QCOMPARE(form.OpenDialog1->objectName(), QString("OpenDialog1"));
    QCOMPARE(form.Log->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!form.Log->isReadOnly());
    // The buttons are enabled even with no database open. The test of the error box depends on
    // that, as a disabled button would ignore its click.
    for (QToolButton* b : {form.btnBrowse, form.btnCheck, form.btnStart, form.btnStop})
        QVERIFY(b->isEnabled());
    // An empty list has no row to measure, so one entry is added for the check of the row height.
    form.lbTables->addItem("ROW");
    QCOMPARE(form.lbTables->visualItemRect(form.lbTables->item(0)).height(), 13);
}

void WindowTest::focusAndTabOrder()
{
    TForm1 form;
    form.show();
    // QApplication::focusWidget() is null until a window of the application is active, so the form
    // is activated and waited for before focus is read.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.Edit1);
    // Edit1 has the focus at the start, so the cycle lists what follows it and ends where it
    // began. Three Tab presses therefore prove that no other control takes part.
    const QList<QWidget*> cycle = {form.lbTables, form.Log, form.Edit1};
    for (QWidget* next : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // By default a QPlainTextEdit takes Tab as input. An empty Log shows that the Tab pressed
    // there moved the focus and typed nothing.
    QVERIFY(form.Log->toPlainText().isEmpty());
}

void WindowTest::ticksByTheBoxOrTheSpaceBar()
{
    TForm1 form;
    CheckListItems items(form.lbTables);
    items.append("FIRST");
    items.append("SECOND");
    items.setTicked(0, true);
    items.setTicked(1, true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // visualItemRect() gives viewport coordinates, so the clicks below are sent to the viewport
    // and not to the list widget around it.
    const QRect row = form.lbTables->visualItemRect(form.lbTables->item(1));
    QWidget* viewport = form.lbTables->viewport();

    // A click on the text selects the entry and leaves its tick.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
    QCOMPARE(form.lbTables->currentRow(), 1);
    QVERIFY(items.ticked(1));
    // Eight pixels from the left edge of the row hits the tick box, while the 60 pixels used above
    // hit the text.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(row.left() + 8, row.center().y()));
    QVERIFY(!items.ticked(1));
    // The space bar acts on the current entry, which is row 1 since the first click. It sets again
    // the tick that the click on the box removed.
    QTest::keyClick(form.lbTables, Qt::Key_Space);
    QVERIFY(items.ticked(1));
    // The first entry was never clicked, so its tick must have survived all three inputs.
    QVERIFY(items.ticked(0));
    QCOMPARE(form.lbTables->selectedItems().size(), 1);
}

void WindowTest::scrollsWhenSmallerLeavesSpaceWhenLarger()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Without a name findChild returns the first QScrollArea. The list and the log also scroll,
    // but they derive from QAbstractScrollArea and so do not match.
    auto* scroller = form.findChild<QScrollArea*>();
    QVERIFY(scroller);
    QVERIFY(!scroller->horizontalScrollBar()->isVisible());
    QVERIFY(!scroller->verticalScrollBar()->isVisible());

    // 200 by 150 is below the designed 309 by 421 in both directions, so both bars are needed. The
    // first check retries because the layout may settle only in the event loop; the second can
    // then be made at once.
    form.resize(200, 150);
    QTRY_VERIFY(scroller->horizontalScrollBar()->isVisible());
    QVERIFY(scroller->verticalScrollBar()->isVisible());

    form.resize(600, 500);
    QTRY_VERIFY(!scroller->verticalScrollBar()->isVisible());
    QVERIFY(!scroller->horizontalScrollBar()->isVisible());
    // The controls stay where they are; the rest is empty space.
    QCOMPARE(form.Log->mapTo(&form, QPoint(0, 0)), QPoint(4, 292));
}

// The second column is the colour expected at the bottom left pixel of the image, which the test
// then treats as background. It differs for the check glyph, so it cannot be one constant.
void WindowTest::glyphBitmaps_data()
{
    QTest::addColumn<glyphs::Glyph>("glyph");
    QTest::addColumn<QColor>("transparent");
    QTest::newRow("browse") << glyphs::Glyph::Browse << QColor(128, 128, 0);
    QTest::newRow("check") << glyphs::Glyph::Check << QColor(128, 0, 128);
    QTest::newRow("start") << glyphs::Glyph::Start << QColor(128, 128, 0);
    QTest::newRow("stop") << glyphs::Glyph::Stop << QColor(128, 128, 0);
}

void WindowTest::glyphBitmaps()
{
    QFETCH(glyphs::Glyph, glyph);
    QFETCH(QColor, transparent);
    const QImage image = glyphs::bitmap(glyph);
    // One image holds two pictures of 16 by 16 side by side: the normal one at x 0 to 15 and the
    // disabled one at x 16 to 31.
    QCOMPARE(image.size(), QSize(32, 16));
    QCOMPARE(image.colorCount(), 16);
    QCOMPARE(image.pixelColor(0, 15), transparent);

    // The disabled copy is grey and white only, where the normal image has colour.
    QSet<QRgb> normal, disabled;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            normal.insert(image.pixel(x, y));
            disabled.insert(image.pixel(16 + x, y));
        }
    // The background colour is removed from both sets first, or it would count as a colour of the
    // drawing. The comparison of the disabled set is exact, so grey and white must both occur.
    normal.remove(transparent.rgb());
    disabled.remove(transparent.rgb());
    QCOMPARE(disabled, (QSet<QRgb>{qRgb(128, 128, 128), qRgb(255, 255, 255)}));
    QVERIFY(normal.size() >= 2);
    // It is a copy of the same shape: grey lies only where the normal image is
    // drawn, and all along the edge of its silhouette.
    auto drawn = [&](int x, int y) {
        // Positions outside the square count as drawn, so a shape that touches the border has no
        // edge there. The bounds are tested before the pixel is read: x = 16 would otherwise read
        // the disabled picture.
        return x < 0 || y < 0 || x > 15 || y > 15 || image.pixelColor(x, y) != transparent;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool grey = image.pixel(16 + x, y) == qRgb(128, 128, 128);
            // An edge pixel is drawn and has at least one undrawn neighbour to the left, right,
            // above or below. Diagonal neighbours are ignored.
            const bool edge =
                drawn(x, y) && !(drawn(x - 1, y) && drawn(x + 1, y) && drawn(x, y - 1) && drawn(x, y + 1));
            const QByteArray where = QByteArray::number(x) + "," + QByteArray::number(y);
            // Both checks are implications written with "or": grey requires a drawn pixel, and an
            // edge pixel requires grey. White is left unchecked here, so it may lie outside the
            // shape.
            QVERIFY2(!grey || drawn(x, y), where);
            QVERIFY2(!edge || grey, where);
        }

    const QIcon icon = glyphs::buttonIcon(glyph);
    const QImage shown = icon.pixmap(16, 16).toImage();
    // Pixel (0, 15) holds the background colour in the bitmap, so an alpha of 0 there proves that
    // the icon turned that colour into transparency. The disabled icon must do the same.
    QCOMPARE(qAlpha(shown.pixel(0, 15)), 0);
    const QImage grey = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    QCOMPARE(qAlpha(grey.pixel(0, 15)), 0);
    QVERIFY(shown != grey);
}

void WindowTest::programIcon()
{
    const QPixmap pixmap = glyphs::programIcon().pixmap(32, 32);
    QCOMPARE(pixmap.size(), QSize(32, 32));
    const QImage image = pixmap.toImage();
    // The two upper corners lie outside the disc and must be transparent, while a point in the
    // lower half must be opaque.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(31, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(16, 24)), 255);
    // The dark-cyan disc.
    QCOMPARE(image.pixelColor(5, 10), QColor(0, 128, 128));
    // The application must carry the same icon, pixel for pixel. No test sets it, so this relies
    // on initTestCase.
    QCOMPARE(QApplication::windowIcon().pixmap(32, 32).toImage(), image);
}

// The rows fit a rule on the code of the last character: 47 and above gets a full stop, 46 and
// below is left alone. Slash (47), full stop (46) and hyphen (45) pin the boundary. A question
// mark (63) therefore gains a full stop, while an exclamation mark (33) does not.
void WindowTest::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Database name is missing" << "Database name is missing.";
    QTest::newRow("digit") << "code 9" << "code 9.";
    QTest::newRow("question") << "why?" << "why?.";
    QTest::newRow("colon") << "see:" << "see:.";
    QTest::newRow("slash, code 47") << "a/" << "a/.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation") << "Stop!" << "Stop!";
    QTest::newRow("parenthesis") << "(x)" << "(x)";
    QTest::newRow("hyphen, code 45") << "a-" << "a-";
    QTest::newRow("blank") << "text " << "text ";
    QTest::newRow("line break") << "line\r\n" << "line\r\n";
    // An empty message has no last character to judge and must come back empty, not as a lone full
    // stop.
    QTest::newRow("empty") << "" << "";
}

void WindowTest::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(application::withFullStop(message.toStdString())), shown);
}

// The title is the file name without its folder, cut at the first dot. Its first character keeps
// its case and the rest becomes lower case: TOOL.EXE gives Tool, NullCheck gives Nullcheck, and
// nullcheck stays as it is.
void WindowTest::applicationTitle_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("upper case") << "C:/TOOLS/TOOL.EXE" << "Tool";
    QTest::newRow("this program") << "/usr/local/bin/nullcheck" << "nullcheck";
    QTest::newRow("first dot") << "/x/My.Tool.bin" << "My";
    QTest::newRow("mixed") << "NullCheck" << "Nullcheck";
}

void WindowTest::applicationTitle()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(application::titleFor(program), title);
}

void WindowTest::startFailureText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    // The address is padded with zeros to two hex digits per byte of a pointer, so the expected
    // text depends on the build: with 8-byte pointers it reads 000000000000BEEF.
    const QString head = QStringLiteral("Exception EIBClientError in module nullcheck at %1.\n")
                             .arg(QString("BEEF").rightJustified(2 * sizeof(void*), QLatin1Char('0')));
    QTest::newRow("letter") << "no library" << head + "no library.";
    QTest::newRow("full stop") << "no library." << head + "no library.";
    // The rule differs from withFullStop: an exclamation mark does get a full stop here, while
    // "Stop!" keeps its ending there.
    QTest::newRow("other ending") << "no library!" << head + "no library!.";
    // With an empty message the text ends after the line break of the head, with no full stop
    // added.
    QTest::newRow("empty") << "" << head;
}

void WindowTest::startFailureText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    const ibx::EIBClientError error(message.toStdString());
    QCOMPARE(application::startFailureText(error, "nullcheck", reinterpret_cast<const void*>(0xbeef)), text);
}

void WindowTest::errorOfAButtonActionInTheErrorBox()
{
    TForm1 form;
    form.show();
    ModalAnswers answers;
    Box box;
    // The answer is queued before the click because the click returns only after the box has been
    // closed. It also fills the local box, which is read afterwards.
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    // The name is checked before any prompt: the only modal widget was the box.
    QCOMPARE(answers.answered(), 1);
    // The box text ends in a full stop, in line with the first row of fullStopRule_data.
    QCOMPARE(box.text, QString("Database name is missing."));
    QCOMPARE(box.title, QCoreApplication::applicationName());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(box.centred);
    QVERIFY(!form.lCount->isVisible());
}

void WindowTest::listKeepsRawNamesAndRefusesBadIndexes()
{
    QListWidget list;
    CheckListItems items(&list);
    // Byte C9 alone is not valid UTF-8, so this name forces the adapter to choose another decoding
    // for display.
    const std::string latin1("CAF\xC9", 4);
    const std::string padded = "CUSTOMER" + std::string(85, ' ');
    items.append(padded);
    items.append(latin1);
    items.append("Ma\xC3\xAFs");
    items.setTicked(1, true);
    QCOMPARE(items.count(), 3);
    // The names must come back byte for byte, here with all 85 trailing blanks, because the logic
    // builds its statements from them.
    QVERIFY(items.text(0) == padded);
    QVERIFY(items.text(1) == latin1);
    QVERIFY(!items.ticked(0));
    QVERIFY(items.ticked(1));
    // The display text is decoded apart from the raw name. The lone C9 is shown as the Latin-1
    // letter, while the valid UTF-8 pair C3 AF in the third name is read as one character.
    QCOMPARE(list.item(1)->text(), QString::fromUtf8("CAF\xC3\x89"));
    QCOMPARE(list.item(2)->text(), QString::fromUtf8("Ma\xC3\xAFs"));
    QVERIFY(list.item(0)->flags() & Qt::ItemIsUserCheckable);

    // With three entries the valid indexes are 0 to 2, so -1 and 3 are the nearest bad values on
    // either side.
    for (int bad : {-1, 3}) {
        const std::string expected = "List index out of bounds (" + std::to_string(bad) + ")";
        try {
            // The message is compared through a try block, since QVERIFY_THROWS_EXCEPTION below
            // tests the type of the exception alone.
            items.text(bad);
            QFAIL("text() took a bad index");
        } catch (const ibx::EIBClientError& e) {
            QCOMPARE(std::string(e.what()), expected);
        }
        QVERIFY_THROWS_EXCEPTION(ibx::EIBClientError, items.ticked(bad));
        QVERIFY_THROWS_EXCEPTION(ibx::EIBClientError, items.setTicked(bad, true));
    }
    items.clear();
    QCOMPARE(items.count(), 0);
}

namespace {

// The object name belongs to the widget-based file dialog of Qt. A native dialog has no such
// child, and the result would be null.
QLineEdit* fileNameBox(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>("fileNameEdit");
}

// What the file dialog showed when it opened.
struct Seen {
    QString title, directory, typed, filter;
    QStringList filters;
};

// Clicks the browse button and answers the file dialog with `act`.
Seen browseOnce(TForm1& form, const std::function<void(QFileDialog*)>& act)
{
    Seen seen;
    ModalAnswers answers;
    // Capturing seen by reference works because the click below does not return until the dialog
    // has been answered, so the variable outlives the call.
    answers.expect([&seen, act](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        // The state is recorded before act runs, so Seen holds what the dialog offered on opening
        // and not what the test changed in it.
        seen = {dialog->windowTitle(), dialog->directory().absolutePath(), fileNameBox(dialog)->text(),
                dialog->selectedNameFilter(), dialog->nameFilters()};
        act(dialog);
    });
    QTest::mouseClick(form.btnBrowse, Qt::LeftButton);
    // A helper that returns a value cannot use QCOMPARE; the failure is recorded all the same.
    QTest::qCompare(answers.answered(), 1, "answers.answered()", "1", __FILE__, __LINE__);
    return seen;
}

} // namespace

void WindowTest::browse()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    TForm1 form;
    form.show();
    QTest::keyClicks(form.Edit1, "server:c:\\typed.gdb");

    // Cancelled: nothing changes.
    const Seen first = browseOnce(form, [](QFileDialog* d) { d->reject(); });
    QCOMPARE(first.title, QString("Open"));
    QCOMPARE(first.filters, (QStringList{"Interbase databases (*.gdb)", "Any file (*.*)"}));
    QCOMPARE(first.filter, QString("Interbase databases (*.gdb)"));
    // The file name box starts empty although Edit1 holds text, so text typed into the edit is not
    // handed to the dialog.
    QCOMPARE(first.typed, QString());
    QCOMPARE(form.Edit1->text(), QString("server:c:\\typed.gdb"));

    // A typed name without an extension, of a file that does not exist, under the second filter.
    const Seen second = browseOnce(form, [&](QFileDialog* d) {
        d->setDirectory(dir);
        d->selectNameFilter("Any file (*.*)");
        fileNameBox(d)->setText("missing");
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // pointer is virtual and still runs the file dialog's own version.
        static_cast<QDialog*>(d)->accept();
    });
    // "missing" becomes "missing.gdb" although the chosen filter admits any file, and no such file
    // needs to exist.
    QCOMPARE(form.Edit1->text(), dir + "/missing.gdb");

    // The next opening shows that choice and its filter; a cancel keeps both, whatever was changed.
    const Seen third = browseOnce(form, [&](QFileDialog* d) {
        d->selectNameFilter("Interbase databases (*.gdb)");
        fileNameBox(d)->setText("other");
        d->reject();
    });
    QCOMPARE(third.directory, dir);
    QCOMPARE(third.typed, QString("missing.gdb"));
    QCOMPARE(third.filter, QString("Any file (*.*)"));
    QCOMPARE(form.Edit1->text(), dir + "/missing.gdb");

    const Seen fourth = browseOnce(form, [](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
    QCOMPARE(fourth.typed, QString("missing.gdb"));
    QCOMPARE(fourth.filter, QString("Any file (*.*)"));
    // FilterIndex counts from 1, so the second filter, "Any file (*.*)", is 2.
    QCOMPARE(form.OpenDialog1->FilterIndex, 2);
    QCOMPARE(form.OpenDialog1->FileName, dir + "/missing.gdb");

    // A name with an extension keeps it.
    const Seen fifth = browseOnce(form, [](QFileDialog* d) {
        fileNameBox(d)->setText("data.fdb");
        static_cast<QDialog*>(d)->accept();
    });
    // No folder is set in the fifth dialog, so the result also shows that it opened in the folder
    // of the last choice.
    QCOMPARE(form.Edit1->text(), dir + "/data.fdb");
}

void WindowTest::loginDialog()
{
    LoginDialog fresh("/data/a-rather-long-database-name-that-does-not-fit-the-panel.fdb", "", true);
    QCOMPARE(fresh.windowTitle(), QString("Database Login"));
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(fresh.focusWidget(), fresh.UserName);
    auto* panel = qobject_cast<QWidget*>(fresh.DatabaseName->parent());
    // QRect::right() is left + width - 1, so 1 is added to get the true edge. The label must stop
    // 5 pixels short of the panel however long the name is.
    QCOMPARE(fresh.DatabaseName->geometry().right() + 1, panel->width() - 5);
    QCOMPARE(fresh.UserName->maxLength(), 31);
    QCOMPARE(fresh.Password->maxLength(), 31);
    QVERIFY(fresh.OKButton->isDefault());
    QCOMPARE(fresh.OKButton->text(), QString("&OK"));
    QCOMPARE(fresh.CancelButton->text(), QString("Cancel"));
    QStringList captions;
    for (auto* l : fresh.findChildren<QLabel*>())
        captions << l->text();
    QVERIFY(captions.contains("Database:"));
    QVERIFY(captions.contains("&User Name:"));
    QVERIFY(captions.contains("&Password:"));
    const QRect screen = fresh.screen()->geometry();
    // The centre may be off by up to 2 pixels, horizontal and vertical distance added, which
    // leaves room for the rounding of odd sizes.
    QVERIFY((fresh.frameGeometry().center() - screen.center()).manhattanLength() <= 2);
    QTest::keyClicks(fresh.Password, "abc");
    QCOMPARE(fresh.Password->displayText(), QString("***"));

    LoginDialog known("db", "SYSDBA", true);
    known.show();
    QVERIFY(QTest::qWaitForWindowExposed(&known));
    QCOMPARE(known.UserName->text(), QString("SYSDBA"));
    QVERIFY(known.Password->text().isEmpty());
    // With a user name given, the focus starts in the password box; the dialog without one starts
    // in the user name box.
    QCOMPARE(known.focusWidget(), known.Password);
}

void WindowTest::loginDialogAnswers()
{
    DialogLoginPrompt prompt;
    ModalAnswers answers;
    answers.expect([](QWidget* w) {
        auto* dialog = qobject_cast<LoginDialog*>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->DatabaseName->text(), QString("server:/db.fdb"));
        // The leading blank, the mixed case and the trailing blank of the password must all come
        // back from ask() unchanged.
        QTest::keyClicks(dialog->UserName, " Mixed Case");
        QTest::keyClicks(dialog->Password, "pw ");
        // Return is pressed in the password box, so it is the default OK button that accepts the
        // dialog.
        QTest::keyClick(dialog->Password, Qt::Key_Return);
    });
    auto answer = prompt.ask("server:/db.fdb", "", "", true);
    QVERIFY(answer.has_value());
    QCOMPARE(QString::fromStdString(answer->userName), QString(" Mixed Case"));
    QCOMPARE(QString::fromStdString(answer->password), QString("pw "));

    // Escape and the Cancel button must both give an empty optional, which a caller can tell apart
    // from an answer with an empty password.
    answers.expect([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    QVERIFY(!prompt.ask("db", "u", "", true).has_value());
    answers.expect([](QWidget* w) { qobject_cast<LoginDialog*>(w)->CancelButton->click(); });
    QVERIFY(!prompt.ask("db", "u", "", true).has_value());
    QVERIFY(answers.allAnswered());
}

// The macro supplies main() with a QApplication. The moc file is included below it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

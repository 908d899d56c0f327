// The real window on real databases: the typical road, the login dialog's
// answers, Stop, closing during a run, and the buttons refused while it runs.
#include "window/Unit1.h"
#include "driving.h"
#include "fixture.h"
#include "dataaccess/ibx.h"
#include "window/login_dialog.h"
#include "windowlogic/run.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using driving::AtEveryYield;
using driving::Box;
using driving::ModalAnswers;
using driving::ShownBoxes;

namespace {

// ALPHA.A, BETA.C and DELTA.D hold NULLs although declared NOT NULL; ALPHA.B
// and GAMMA.E are clean. No index, so every NOT NULL column is listed.
fixture::Script roadScript()
{
    fixture::Script s;
    // Five columns end up NOT NULL in four tables: A, B, C, D and E. The counts that the tests
    // expect in lCount come from here, so a column added or dropped changes those texts too.
    s.ddl = {
        "CREATE TABLE ALPHA (A INTEGER, B INTEGER NOT NULL)",
        "CREATE TABLE BETA (C INTEGER)",
        "CREATE TABLE DELTA (D INTEGER)",
        "CREATE TABLE GAMMA (E INTEGER NOT NULL)",
        "INSERT INTO ALPHA VALUES (1, 1)",
        "INSERT INTO BETA VALUES (1)",
        "INSERT INTO DELTA VALUES (1)",
        "INSERT INTO GAMMA VALUES (1)",
    };
    // These NULLs go in while A, C and D are still nullable; the engine would refuse them after
    // the ALTER statements in setNotNull.
    s.limboDml = {
        "INSERT INTO ALPHA VALUES (NULL, 2)",
        "INSERT INTO BETA VALUES (NULL)",
        "INSERT INTO DELTA VALUES (NULL)",
    };
    s.setNotNull = {
        "ALTER TABLE ALPHA ALTER A SET NOT NULL",
        "ALTER TABLE BETA ALTER C SET NOT NULL",
        "ALTER TABLE DELTA ALTER D SET NOT NULL",
    };
    // The grants let a login that does not own the tables read them, which matters when
    // serverLogin() connects with the fixture's user.
    s.after = {"GRANT SELECT ON ALPHA TO PUBLIC", "GRANT SELECT ON BETA TO PUBLIC",
               "GRANT SELECT ON DELTA TO PUBLIC", "GRANT SELECT ON GAMMA TO PUBLIC"};
    return s;
}

// The line break is \n followed by \r, and the box text is compared character for character, so
// the order must stay as it is.
const QString kCompletion = QStringLiteral("Checking process complete.\n\rSee Log for details");
const QString kWarningA = QStringLiteral("Warning: Field A in Table ALPHA have null values!");
const QString kWarningC = QStringLiteral("Warning: Field C in Table BETA have null values!");
const QString kWarningD = QStringLiteral("Warning: Field D in Table DELTA have null values!");

// The log as lines. Splitting an empty text would give one empty string, so an empty log is turned
// into an empty list first.
QStringList logLines(const TForm1& form)
{
    const QString text = form.Log->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList entries(const TForm1& form)
{
    QStringList names;
    for (int i = 0; i < form.lbTables->count(); ++i)
        names << form.lbTables->item(i)->text().trimmed();
    return names;
}

// True for an empty list as well, so the caller must check the entries separately, as
// typicalRoad() does just before.
bool allTicked(const TForm1& form)
{
    for (int i = 0; i < form.lbTables->count(); ++i)
        if (form.lbTables->item(i)->checkState() != Qt::Checked)
            return false;
    return true;
}

// What the login dialog showed when it opened.
struct Prompted {
    QString database, userName, password;
    QWidget* focus = nullptr;
    bool focusInPassword = false;
};

// Answers the login dialog with the given texts, or cancels it when `cancel`.
ModalAnswers::Handler answerLogin(Prompted& seen, const QString& user, const QString& password,
                                  bool cancel = false)
{
    // `seen` is held by reference and must still exist when the dialog opens; the texts are
    // copied. The dialog's fields are read first, because the answer below overwrites the user
    // name and types into the password box.
    return [&seen, user, password, cancel](QWidget* w) {
        auto* dialog = qobject_cast<LoginDialog*>(w);
        QVERIFY(dialog);
        seen.database = dialog->DatabaseName->text();
        seen.userName = dialog->UserName->text();
        seen.password = dialog->Password->text();
        seen.focusInPassword = dialog->focusWidget() == dialog->Password;
        // Escape leaves the dialog without typing anything, so `user` and `password` have no
        // effect when `cancel` is set.
        if (cancel) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        dialog->UserName->setText(user);
        QTest::keyClicks(dialog->Password, password);
        dialog->OKButton->click();
    };
}

// Types the name, clicks Open database and answers the prompt; returns the error box's text, if any.
QString openDatabase(TForm1& form, const QString& name, const QString& user = "SYSDBA",
                     const QString& password = "")
{
    // keyClicks() adds to the text already there, so a name left from an earlier opening would be
    // joined to the new one.
    form.Edit1->clear();
    QTest::keyClicks(form.Edit1, name);
    ModalAnswers answers;
    Prompted seen;
    Box box;
    answers.expect(answerLogin(seen, user, password));
    // Queued for the case of an error. When the database opens, no box comes, this answer stays
    // unused and `box.text` stays empty, so an empty result means success. That is also why
    // allAnswered() is not checked here.
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    return box.text;
}

// Calls the action with the current table's name at every yield of a check run.
class AtRunYields : public AtEveryYield {
public:
    // A disabled btnStart is taken as the sign of a run. Several yields can fall on one table, so
    // the action is called when the name changes: yields at ALPHA, ALPHA, BETA call it twice.
    // Outside a run the last name is forgotten, so that a later run starting with the same table
    // is announced again.
    AtRunYields(TForm1& form, std::function<void(const QString&)> action)
        : AtEveryYield([this, &form, action] {
              if (form.btnStart->isEnabled()) {
                  last_.clear();
                  return;
              }
              const QString table = form.lTableName->text().trimmed();
              if (table != last_) {
                  // Stored before the action runs: an action that clicks or closes something may
                  // cause another yield, which would otherwise call it again for the same table.
                  last_ = table;
                  action(table);
              }
          })
    {
    }

private:
    QString last_;
};

} // namespace

// Qt Test runs the slots in the order declared, with initTestCase() first. Each test makes its own
// window, while the database file is shared.
class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalRoad();
    void cancelledLogin();
    void stopDuringARun();
    void buttonsRefusedDuringARunAndLiveAfter();
    void closingDuringARunFinishesIt();
    void closingDuringARunThenStop();
    void serverLogin();

private:
    // Built once in initTestCase() and opened by the tests after it, except serverLogin(), which
    // builds a file of its own. A test that changed its contents would upset the warnings the
    // others expect.
    std::string database_;
};

void WindowRunTest::initTestCase()
{
    try {
        database_ = fixture::tempPath("road");
        fixture::build(database_, roadScript());
    } catch (const std::exception& e) {
        // Ends initTestCase() with a failure that carries the fixture's message, and Qt Test then
        // skips the tests that need the file.
        QFAIL(e.what());
    }
}

namespace {

// The first opening of `name`: the login prompt comes with no user name, the
// password box not focused.
void openFirstTime(TForm1& form, const QString& name)
{
    // Expects a window whose name field is still empty, as the text is not cleared first; the
    // comparison with `seen.database` would show any leftover.
    QTest::keyClicks(form.Edit1, name);
    ModalAnswers answers;
    Prompted seen;
    // A password is typed here, unlike the empty default of openDatabase(), so that
    // reopenAndCancel() can tell a password that was dropped from one that was never given.
    answers.expect(answerLogin(seen, "SYSDBA", "masterkey"));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QCOMPARE(seen.database, name);
    QVERIFY(seen.userName.isEmpty());
    QVERIFY(!seen.focusInPassword);
}

// Start runs to the end and shows the completion box, centred.
void startToCompletion(TForm1& form)
{
    ModalAnswers answers;
    Box box;
    answers.expect(driving::answerBox(box));
    // The click returns after the run has ended and its box was dismissed, so the caller can check
    // the log and labels straight away.
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QCOMPARE(box.text, kCompletion);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.title, QCoreApplication::applicationName());
    QVERIFY(box.centred);
}

// Open database with the login prompt cancelled: the error box says so.
void cancelLogin(TForm1& form, Prompted& seen)
{
    ModalAnswers answers;
    Box box;
    // Two modal boxes follow one click: the login dialog, cancelled here, then the error box. They
    // must be queued in that order. The caller keeps `seen` to check what the dialog offered.
    answers.expect(answerLogin(seen, "", "", true));
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QCOMPARE(box.text, QString("Operation cancelled at user's request."));
    QCOMPARE(box.icon, QMessageBox::Critical);
}

// The second opening: the user name is remembered, the password is not.
void reopenAndCancel(TForm1& form)
{
    Prompted seen;
    cancelLogin(form, seen);
    QCOMPARE(seen.userName, QString("SYSDBA"));
    QVERIFY(seen.password.isEmpty());
    // The opposite of openFirstTime(): with the user name already filled in, the dialog opens with
    // the password box focused.
    QVERIFY(seen.focusInPassword);
}

} // namespace

void WindowRunTest::typicalRoad()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.lCount->isVisible());
    QCOMPARE(form.lTableName->text(), QString("lTableName"));

    openFirstTime(form, QString::fromStdString(database_));
    // A failed QVERIFY or QCOMPARE in a helper returns from that helper alone, so the test has to
    // stop itself here. The same check follows the other helpers.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(form.lCount->isVisible());
    // ALPHA gives two fields, A and B; BETA, DELTA and GAMMA give one each, five in all. Fields
    // without NULLs count too.
    QCOMPARE(form.lCount->text(), QString("Found 5 fields in 4 tables with NOT NULL definition."));
    QCOMPARE(form.lCount->width(), 285);
    // CTest runs this road on Firebird 5.0 too (FIREBIRD names its runtime): the
    // database and the window's engine are that version's.
    if (qEnvironmentVariableIsSet("NULLCHECK_EXPECT_ODS"))
        QCOMPARE(QString::fromStdString(form.DB->ODSVersion()), qEnvironmentVariable("NULLCHECK_EXPECT_ODS"));
    QCOMPARE(entries(form), (QStringList{"ALPHA", "BETA", "DELTA", "GAMMA"}));
    QVERIFY(allTicked(form));

    // A click on an entry's tick box unticks it.
    QListWidgetItem* delta = form.lbTables->item(2);
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the list itself. Eight pixels from the row's left edge lies on the tick box; a click on the
    // text would not untick the entry.
    const QRect row = form.lbTables->visualItemRect(delta);
    QTest::mouseClick(form.lbTables->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 8, row.center().y()));
    QCOMPARE(delta->checkState(), Qt::Unchecked);

    // Start must empty the log: the comparison after the run has no room for this line.
    form.Log->setPlainText("typed by the user");
    startToCompletion(form);
    if (QTest::currentTestFailed())
        return;
    // DELTA is unticked, so its warning for D is missing although the column holds a NULL. GAMMA
    // is checked after it, as lTableName shows, but holds none and adds no line.
    QCOMPARE(logLines(form), (QStringList{kWarningA, kWarningC}));
    QCOMPARE(form.lTableName->text().trimmed(), QString("GAMMA"));

    reopenAndCancel(form);
    if (QTest::currentTestFailed())
        return;
    // The cancelled second opening has already dropped the first connection, while the list keeps
    // its four tables.
    QVERIFY(!form.DB->Connected());
    QCOMPARE(entries(form).size(), 4);
}

void WindowRunTest::cancelledLogin()
{
    TForm1 form;
    form.show();
    QTest::keyClicks(form.Edit1, QString::fromStdString(database_));
    Prompted seen;
    cancelLogin(form, seen);
    if (QTest::currentTestFailed())
        return;
    // In a new window a cancelled login leaves everything as at the start: no count shown, no
    // tables listed and no connection.
    QVERIFY(!form.lCount->isVisible());
    QCOMPARE(form.lbTables->count(), 0);
    QVERIFY(!form.DB->Connected());

    // The window stays usable: the next try connects.
    QCOMPARE(openDatabase(form, QString::fromStdString(database_)), QString());
    QVERIFY(form.DB->Connected());
    QCOMPARE(form.lbTables->count(), 4);
}

void WindowRunTest::stopDuringARun()
{
    TForm1 form;
    form.show();
    QCOMPARE(openDatabase(form, QString::fromStdString(database_)), QString());
    QStringList announced;
    // Stop is clicked from inside the run, at the first yield that shows BETA, which comes before
    // BETA has been checked.
    AtRunYields atYield(form, [&](const QString& table) {
        announced << table;
        if (table == "BETA")
            QTest::mouseClick(form.btnStop, Qt::LeftButton);
    });
    // No box is expected, so nothing is queued to answer one; ShownBoxes records any that appears,
    // and the list must be empty at the end.
    ShownBoxes shown;
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    // ALPHA is finished and logged, BETA is announced but not checked, and DELTA and GAMMA are
    // never reached. The label therefore stays at BETA, and BETA's NULL in C is not in the log.
    QCOMPARE(announced, (QStringList{"ALPHA", "BETA"}));
    QCOMPARE(logLines(form), QStringList{kWarningA});
    QCOMPARE(form.lTableName->text().trimmed(), QString("BETA"));
    QVERIFY(shown.texts().empty());
    QVERIFY(form.btnStart->isEnabled());
    QVERIFY(form.btnCheck->isEnabled());
}

void WindowRunTest::buttonsRefusedDuringARunAndLiveAfter()
{
    TForm1 form;
    form.show();
    QCOMPARE(openDatabase(form, QString::fromStdString(database_)), QString());

    // During a run Open database and Start are refused, Browse and Stop stay live;
    // clicks on the refused ones start nothing.
    int yields = 0;
    // The clicks come from within the run. If Start took one, a second run would add boxes or
    // announcements; if Open database did, a login dialog would turn up among the unexpected ones.
    // The checks after the run look for both.
    AtRunYields atYield(form, [&](const QString&) {
        ++yields;
        QVERIFY(!form.btnCheck->isEnabled());
        QVERIFY(!form.btnStart->isEnabled());
        QVERIFY(form.btnBrowse->isEnabled());
        QVERIFY(form.btnStop->isEnabled());
        QTest::mouseClick(form.btnStart, Qt::LeftButton);
        QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    });
    {
        // The block ends the recording before the failing run below, whose error box does not
        // belong in this list.
        ShownBoxes shown;
        ModalAnswers answers;
        Box box;
        answers.expect(driving::answerBox(box));
        QTest::mouseClick(form.btnStart, Qt::LeftButton);
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(shown.texts(), std::vector<QString>{kCompletion});
    }
    // One call for each of the four tables, since AtRunYields drops repeated yields at the same
    // name.
    QCOMPARE(yields, 4);
    // Every table is still ticked here, so D is reported too, unlike in typicalRoad().
    QCOMPARE(logLines(form), (QStringList{kWarningA, kWarningC, kWarningD}));
    QVERIFY(form.btnCheck->isEnabled());
    QVERIFY(form.btnStart->isEnabled());

    // A run that fails: the list still holds the tables, the connection is gone.
    QVERIFY(!openDatabase(form, "/nonexistent/folder/none.fdb").isEmpty());
    // The failed opening has closed the earlier connection as well, yet the list is still filled,
    // so Start has tables to work on and fails at the database.
    QVERIFY(!form.DB->Connected());
    ModalAnswers failed;
    Box error;
    failed.expect(driving::answerBox(error));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    QCOMPARE(error.text, QString("Cannot perform operation -- DB is not open."));
    QCOMPARE(error.icon, QMessageBox::Critical);
    // The buttons must come back after an error too, or the window could not be used again.
    QVERIFY(form.btnCheck->isEnabled());
    QVERIFY(form.btnStart->isEnabled());
}

void WindowRunTest::closingDuringARunFinishesIt()
{
    TForm1 form;
    form.show();
    QCOMPARE(openDatabase(form, QString::fromStdString(database_)), QString());
    QStringList announced;
    // Stays true if the window is visible at each announcement, above all at BETA, DELTA and
    // GAMMA, which come after close() was called at ALPHA.
    bool shownThroughout = true;
    AtRunYields atYield(form, [&](const QString& table) {
        announced << table;
        shownThroughout = shownThroughout && form.isVisible();
        if (table == "ALPHA")
            form.close();
    });
    ShownBoxes shown;
    // Queued so that the click happens inside exec() below: the run then takes place in the
    // application's own event loop, and the close asked for during it can end that loop.
    QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.btnStart, Qt::LeftButton); });
    // The closing box opens and is dismissed at once; nobody answers it.
    QCOMPARE(QApplication::exec(), 0);
    // The close at ALPHA does not cut the run short: the other three tables are still announced
    // and their warnings logged.
    QCOMPARE(announced, (QStringList{"ALPHA", "BETA", "DELTA", "GAMMA"}));
    QVERIFY(shownThroughout);
    QCOMPARE(shown.texts(), std::vector<QString>{kCompletion});
    QCOMPARE(logLines(form), (QStringList{kWarningA, kWarningC, kWarningD}));
}

void WindowRunTest::closingDuringARunThenStop()
{
    TForm1 form;
    form.show();
    QCOMPARE(openDatabase(form, QString::fromStdString(database_)), QString());
    // Close is asked for at the first table and Stop at the second, so the run ends early with a
    // close still waiting.
    AtRunYields atYield(form, [&](const QString& table) {
        if (table == "ALPHA")
            form.close();
        if (table == "BETA")
            QTest::mouseClick(form.btnStop, Qt::LeftButton);
    });
    ShownBoxes shown;
    QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.btnStart, Qt::LeftButton); });
    // exec() has to return without a second close(): the one asked for at ALPHA takes effect once
    // Stop has ended the run. There is no completion box, and the log holds ALPHA's warning alone.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(shown.texts().empty());
    QCOMPARE(logLines(form), QStringList{kWarningA});
}

void WindowRunTest::serverLogin()
{
    fixture::ServerLogin login;
    const std::string path = fixture::tempPath("server");
    try {
        login = fixture::serverLogin();
        // A file of its own, reached through the server by the name that serverName() makes from
        // the path.
        fixture::build(path, roadScript());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QVERIFY2(login.password.size() <= 31, "the test password is longer than the login dialog takes");
    const QString name = QString::fromStdString(fixture::serverName(path));
    const QString user = QString::fromStdString(login.user);
    TForm1 form;
    form.show();

    // The added "x" makes the password wrong, so the server refuses the login and openDatabase()
    // returns the text of the error box.
    const QString refused = openDatabase(form, name, user, QString::fromStdString(login.password) + "x");
    QVERIFY2(refused.contains("Your user name and password are not defined"), qPrintable(refused));

    ModalAnswers answers;
    Prompted seen;
    // Edit1 still holds the name typed by the refused attempt, so it is not typed again. No answer
    // is queued for an error box, which would therefore show up in unexpected().
    answers.expect(answerLogin(seen, user, QString::fromStdString(login.password)));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QVERIFY2(answers.unexpected().isEmpty(), qPrintable(answers.unexpected().join("\n")));
    // The user name is remembered even though the first login with it was refused.
    QCOMPARE(seen.userName, user);
    QVERIFY(seen.focusInPassword);
    QVERIFY(form.DB->Connected());
    QCOMPARE(form.lCount->text(), QString("Found 5 fields in 4 tables with NOT NULL definition."));
}

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"

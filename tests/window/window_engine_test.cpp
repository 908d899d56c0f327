// The real window on Firebird 4.0 or 5.0 (NULLCHECK_TEST_ENGINE), its client
// library loaded from FIREBIRD as a user would start it: the list and the
// warnings are exactly the columns that hold NULLs.
#include "window/Unit1.h"
#include "driving.h"
#include "fixture.h"
#include "window/login_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <string>

using driving::Box;
using driving::ModalAnswers;

namespace {

// Set before main() runs, which reads it to set FIREBIRD. An empty value means that no runtime was
// configured, and initTestCase() then fails.
const std::string kRoot = NULLCHECK_TEST_ENGINE;

// ALPHA.A and BETA.C hold NULLs; ALPHA.B and GAMMA.E are clean.
fixture::Script script()
{
    fixture::Script s;
    // A and C start without NOT NULL, since the engine would refuse a NULL in them otherwise;
    // setNotNull declares them afterwards. B and E are NOT NULL from the start and get values
    // alone.
    s.ddl = {"CREATE TABLE ALPHA (A INTEGER, B INTEGER NOT NULL)", "CREATE TABLE BETA (C INTEGER)",
             "CREATE TABLE GAMMA (E INTEGER NOT NULL)", "INSERT INTO ALPHA VALUES (1, 1)",
             "INSERT INTO BETA VALUES (1)", "INSERT INTO GAMMA VALUES (1)"};
    s.limboDml = {"INSERT INTO ALPHA VALUES (NULL, 2)", "INSERT INTO BETA VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE ALPHA ALTER A SET NOT NULL", "ALTER TABLE BETA ALTER C SET NOT NULL"};
    return s;
}

// The names in list order, trimmed so that padding around an entry's text does not matter to the
// comparison.
QStringList entries(const TForm1& form)
{
    QStringList names;
    for (int i = 0; i < form.lbTables->count(); ++i)
        names << form.lbTables->item(i)->text().trimmed();
    return names;
}

} // namespace

class WindowEngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsAndCountsExactly();

private:
    std::string database_;
};

void WindowEngineTest::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the test functions, so nothing runs against a
    // missing engine.
    QVERIFY2(!kRoot.empty(), "the Firebird runtime is missing: run scripts/install-engines.sh, then configure again");
    try {
        database_ = fixture::tempPath("window-engine");
        fixture::build(database_, script());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void WindowEngineTest::listsAndCountsExactly()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClicks(form.Edit1, QString::fromStdString(database_));
    {
        // The block ends this ModalAnswers before the one for the run is made, so the two sets of
        // answers never overlap.
        ModalAnswers answers;
        answers.expect([](QWidget* w) {
            auto* dialog = qobject_cast<LoginDialog*>(w);
            QVERIFY(dialog);
            dialog->UserName->setText("SYSDBA");
            dialog->OKButton->click();
        });
        QTest::mouseClick(form.btnCheck, Qt::LeftButton);
        QVERIFY(answers.allAnswered());
    }
    // Four fields: A and B of ALPHA, C of BETA, E of GAMMA.
    QCOMPARE(form.lCount->text(), QString("Found 4 fields in 3 tables with NOT NULL definition."));
    QCOMPARE(entries(form), (QStringList{"ALPHA", "BETA", "GAMMA"}));

    ModalAnswers answers;
    Box box;
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QCOMPARE(box.text, QStringLiteral("Checking process complete.\n\rSee Log for details"));
    // The whole log is compared, so a warning for the NULL-free ALPHA.B or GAMMA.E would fail
    // here, as would a second line for A or C.
    QCOMPARE(form.Log->toPlainText().split('\n'),
             (QStringList{"Warning: Field A in Table ALPHA have null values!",
                          "Warning: Field C in Table BETA have null values!"}));
}

// FIREBIRD before the client library loads, as for a user's own start.
int main(int argc, char** argv)
{
    // The last argument replaces a FIREBIRD already in the environment, so the engine under test
    // wins. With no root the variable is left alone and initTestCase() reports the gap.
    if (!kRoot.empty())
        setenv("FIREBIRD", kRoot.c_str(), 1);
    QApplication app(argc, argv);
    WindowEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_engine_test.moc"

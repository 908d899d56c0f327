// The real window when its server is killed during a check run: the error is
// shown, and closing the window or opening a database again afterwards does not
// crash. Run under valgrind by ctest: the client library writes to the handle
// cells it was given even after their statements failed to free.
#include "window/Unit1.h"
#include "driving.h"
#include "fixture.h"
#include "window/login_dialog.h"
#include "private_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using driving::AtEveryYield;
using driving::Box;
using driving::ModalAnswers;

namespace {

const QStringList kTables{"T1", "T2", "T3"};

// Three tables of 20,000 rows each, made by the engine in one statement apiece.
fixture::Script threeTables()
{
    fixture::Script s;
    for (const QString& t : kTables) {
        const std::string name = t.toStdString();
        s.ddl.push_back("CREATE TABLE " + name + " (ID INTEGER NOT NULL, V INTEGER NOT NULL)");
        s.ddl.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN "
                        "INSERT INTO " + name + " VALUES (:I, :I); I = I + 1; END END");
        s.ddl.push_back("GRANT SELECT ON " + name + " TO PUBLIC");
    }
    return s;
}

ModalAnswers::Handler answerLogin(const fixture::ServerLogin& login)
{
    return [login](QWidget* w) {
        auto* dialog = qobject_cast<LoginDialog*>(w);
        QVERIFY(dialog);
        dialog->UserName->setText(QString::fromStdString(login.user));
        QTest::keyClicks(dialog->Password, QString::fromStdString(login.password));
        dialog->OKButton->click();
    };
}

// Opens the database through the window's login; returns the error box's text, if any.
QString openDatabase(TForm1& form, const QString& name, const fixture::ServerLogin& login)
{
    form.Edit1->setText(name);
    ModalAnswers answers;
    Box box;
    answers.expect(answerLogin(login));
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnCheck, Qt::LeftButton);
    return box.text;
}

} // namespace

class ServerLossTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closingAfterTheServerWasKilled();
    void openingAgainAfterTheServerWasKilled();

private:
    // Opens the database, starts a run and kills the server once the first table
    // is done; returns with the run's error box dismissed.
    void runUntilTheServerIsKilled(TForm1& form, fixture::PrivateServer& server);

    std::string database_;
    fixture::ServerLogin login_;
};

void ServerLossTest::initTestCase()
{
    try {
        login_ = fixture::serverLogin();
        database_ = fixture::tempPath("loss");
        fixture::build(database_, threeTables());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void ServerLossTest::runUntilTheServerIsKilled(TForm1& form, fixture::PrivateServer& server)
{
    const QString name = QString::fromStdString(server.name(database_));
    QCOMPARE(openDatabase(form, name, login_), QString());
    QCOMPARE(form.lbTables->count(), int(kTables.size()));

    QStringList announced;
    // Each table is announced at a yield before its statement runs: the kill
    // lands between the first table and the second.
    AtEveryYield atYield([&] {
        const QString table = form.lTableName->text().trimmed();
        if (form.btnStart->isEnabled() || (!announced.isEmpty() && announced.last() == table))
            return;
        announced << table;
        if (announced.size() == 2)
            server.kill();
    });
    ModalAnswers answers;
    Box box;
    answers.expect(driving::answerBox(box));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    QVERIFY2(answers.unexpected().isEmpty(), qPrintable(answers.unexpected().join("\n")));
    QCOMPARE(announced, kTables.mid(0, 2));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.contains("connection"), qPrintable(box.text));
    QVERIFY(form.btnStart->isEnabled());
}

void ServerLossTest::closingAfterTheServerWasKilled()
{
    fixture::PrivateServer server;
    auto form = std::make_unique<TForm1>();
    form->show();
    runUntilTheServerIsKilled(*form, server);
    QVERIFY(form->close());
    form.reset();
}

void ServerLossTest::openingAgainAfterTheServerWasKilled()
{
    fixture::PrivateServer server;
    auto form = std::make_unique<TForm1>();
    form->show();
    runUntilTheServerIsKilled(*form, server);
    const QString refused = openDatabase(*form, QString::fromStdString(server.name(database_)), login_);
    QVERIFY2(!refused.isEmpty(), "the database opened without its server");
    QVERIFY(!form->DB->Connected());
    form.reset();
}

QTEST_MAIN(ServerLossTest)
#include "server_loss_test.moc"

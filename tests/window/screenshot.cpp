// Opens the real window on a database, runs a check with one table unticked
// and saves a picture of the window: nullcheck-screenshot DATABASE PNG.
#include "window/Unit1.h"
#include "window/application.h"
#include "driving.h"
#include "window/login_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <cstdio>

// Returns 2 for a wrong call, 1 when the database did not open or no picture was saved, and 0 once
// the PNG is written.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Counted after QApplication is made, since that takes argc by reference and removes the
    // options Qt knows, such as -platform.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE PNG\n", argv[0]);
        return 2;
    }
    application::initialise();
    TForm1 form;
    form.show();
    form.Edit1->setText(QString::fromLocal8Bit(argv[1]));

    // The login dialog is modal inside click(), so its answer must be queued before btnCheck is
    // clicked.
    driving::ModalAnswers answers;
    answers.expect([](QWidget* w) {
        auto* login = qobject_cast<LoginDialog*>(w);
        login->UserName->setText("SYSDBA");
        login->OKButton->click();
    });
    form.btnCheck->click();
    // The code below uses item(2), which is null in a list of fewer than three tables.
    if (form.lbTables->count() < 3) {
        std::fprintf(stderr, "the database was not opened\n");
        return 1;
    }
    form.lbTables->item(2)->setCheckState(Qt::Unchecked);
    driving::Box closing;
    answers.expect(driving::answerBox(closing));
    form.btnStart->click();
    form.lbTables->setCurrentRow(2);
    QApplication::processEvents();

    if (!answers.allAnswered() || !form.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "no picture taken\n");
        return 1;
    }
    return 0;
}

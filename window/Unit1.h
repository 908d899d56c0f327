// The main window: every control of the tool and every component of the checking logic.
#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QToolButton;
class TOpenDialog;

namespace ibx {
class TIBDatabase;
class TIBQuery;
class TIBSQL;
class TIBTransaction;
} // namespace ibx

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Creating DB loads the client library; when that fails, the window is not created.
    TForm1();
    // Q, qTables, qFields, TR, then DB: an open connection commits and detaches silently.
    ~TForm1() override;

    std::unique_ptr<ibx::TIBDatabase> DB;
    QLabel* Label1;
    QLineEdit* Edit1;
    QToolButton* btnBrowse;
    QToolButton* btnCheck;
    TOpenDialog* OpenDialog1;
    std::unique_ptr<ibx::TIBQuery> qFields;
    QLabel* lCount;
    QLabel* Label3;
    QLabel* lTableName;
    std::unique_ptr<ibx::TIBQuery> qTables;
    QListWidget* lbTables;
    QToolButton* btnStart;
    QLabel* Label2;
    QToolButton* btnStop;
    QPlainTextEdit* Log;
    QLabel* Label4;
    std::unique_ptr<ibx::TIBSQL> Q;
    std::unique_ptr<ibx::TIBTransaction> TR;

    void btnBrowseClick();
    void btnCheckClick();
    void btnStartClick();
    void btnStopClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps of the constructor.
    void placeWindow();
    QWidget* scrollingClient();
    void createDatabaseControls(QWidget* client);
    void createTableControls(QWidget* client);
    void createLog(QWidget* client);
    void wireComponents();
};

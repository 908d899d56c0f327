// The credentials prompt shown at every connect: the "Database Login" dialog.
#pragma once

#include "dataaccess/ibx.h"

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(const QString& databaseName, const QString& userName, bool userNameEditable);

    QLabel* DatabaseName;
    QLineEdit* UserName;
    QLineEdit* Password;
    QPushButton* OKButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The steps of the constructor, in the order of the focus chain.
    QFrame* databasePanel(const QString& databaseName);
    void createCredentials(QFrame* panel, const QString& userName, bool userNameEditable);
    void createButtons();
};

// Answers the connection's prompt through the dialog; modal for the whole application.
class DialogLoginPrompt : public ibx::LoginPrompt {
public:
    std::optional<Answer> ask(const std::string& databaseName, const std::string& userName,
                              const std::string& password, bool userNameEditable) override;
};

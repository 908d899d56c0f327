/*
 * Builds the login dialog by hand at fixed pixel positions and runs it to answer a connection's
 * prompt. The constructor first makes the panel with the database name, then puts the credential
 * fields into it, then adds the buttons, and links the focus chain once all of them exist.
 * DialogLoginPrompt::ask creates a new dialog for each question, blocks until it is closed and
 * reads the fields while it is still alive.
 */
#include "window/login_dialog.h"

#include "window/application.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

// Counted in characters and applied to both fields. It also cuts a name passed in: of 40
// characters the first 31 remain.
constexpr int kMaxLength = 31;

// The parent owns the label and deletes it, and the geometry is relative to that parent.
QLabel* label(const QString& text, QWidget* parent, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

} // namespace

LoginDialog::LoginDialog(const QString& databaseName, const QString& userName, bool userNameEditable)
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Database Login"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    // The margins come out equal: the panel and the Cancel button both end at 265 (8 + 257 and 190
    // + 75) and the buttons at 139 (114 + 25), which leaves 8 pixels on the right and at the
    // bottom.
    setFixedSize(273, 147);
    setFont(application::designFont());

    QFrame* panel = databasePanel(databaseName);
    createCredentials(panel, userName, userNameEditable);
    createButtons();

    setTabOrder(UserName, Password);
    setTabOrder(Password, OKButton);
    setTabOrder(OKButton, CancelButton);
    // With a name already filled in, the user can type the password straight away.
    if (userName.isEmpty())
        UserName->setFocus();
    else
        Password->setFocus();
}

QFrame* LoginDialog::databasePanel(const QString& databaseName)
{
    auto* panel = new QFrame(this);
    // Etched, so that all four sides show on any style.
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setGeometry(8, 7, 257, 98);

    label(QStringLiteral("Database:"), panel, QRect(8, 9, 80, 13));
    // A long name is cut five pixels short of the panel's right edge.
    DatabaseName = label(databaseName, panel, QRect(91, 9, 257 - 91 - 5, 13));
    DatabaseName->setObjectName(QStringLiteral("DatabaseName"));

    auto* divider = new QFrame(panel);
    divider->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    // Starts one pixel in and is 255 wide, so it ends one pixel short of the 257-pixel panel and
    // leaves its border whole.
    divider->setGeometry(1, 27, 255, 2);
    return panel;
}

void LoginDialog::createCredentials(QFrame* panel, const QString& userName, bool userNameEditable)
{
    QLabel* userLabel = label(QStringLiteral("&User Name:"), panel, QRect(8, 42, 76, 13));
    UserName = new QLineEdit(userName, panel);
    UserName->setObjectName(QStringLiteral("UserName"));
    UserName->setGeometry(86, 38, 153, 21);
    UserName->setMaxLength(kMaxLength);
    // Read-only rather than disabled: the field keeps its place in the focus chain and its text
    // can still be selected.
    UserName->setReadOnly(!userNameEditable);
    // The buddy makes the label's "&" letter move the focus to the field, here with Alt+U.
    userLabel->setBuddy(UserName);

    QLabel* passwordLabel = label(QStringLiteral("&Password:"), panel, QRect(8, 68, 76, 13));
    Password = new QLineEdit(panel);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(86, 64, 153, 21);
    Password->setMaxLength(kMaxLength);
    Password->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*", which replaces the style's own masking character.
    Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    passwordLabel->setBuddy(Password);
}

void LoginDialog::createButtons()
{
    OKButton = new QPushButton(QStringLiteral("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(109, 114, 75, 25);
    // Enter in either field presses this button, so it accepts the dialog.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // QDialog answers Escape with reject, as this button does.
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(190, 114, 75, 25);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    application::centreOnScreen(this);
}

std::optional<ibx::LoginPrompt::Answer> DialogLoginPrompt::ask(const std::string& databaseName,
                                                              const std::string& userName,
                                                              const std::string& /*password*/,
                                                              bool userNameEditable)
{
    // The password field always starts empty: no password is ever kept.
    LoginDialog dialog(application::displayText(databaseName), application::displayText(userName),
                       userNameEditable);
    // Cancel, Escape and the close button all end here with no answer, which differs from an
    // accepted dialog whose fields are empty.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Both texts go back as UTF-8, whatever encoding the name came in, and neither is trimmed or
    // checked.
    return Answer{dialog.UserName->text().toStdString(), dialog.Password->text().toStdString()};
}

/*
 * Builds the login prompt in code and runs it modally. The constructor lays out the two fields and
 * the buttons and fixes the size; ask creates the dialog on the stack, places it, waits for an
 * answer and copies the entries out only on OK. The buttons end the dialog through accept and
 * reject, whose result ask tests.
 */
#include "platform/widgets/logindialog.h"

#include "platform/widgets/dialogowner.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace widgets {

LoginDialog::LoginDialog(QWidget* parent)
    : QDialog(parent), user_(new QLineEdit(this)), password_(new QLineEdit(this))
{
    setObjectName(QStringLiteral("RemoteLogin"));
    setWindowTitle(QStringLiteral("Remote Login"));
    setModal(true);

    user_->setObjectName(QStringLiteral("edUser"));
    user_->setMaxLength(31);
    password_->setObjectName(QStringLiteral("edPassword"));
    password_->setMaxLength(31);
    password_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    auto* userLabel = new QLabel(QStringLiteral("&User Name:"), this);
    // The buddy is what makes the label's Alt+U shortcut move the focus to the field.
    userLabel->setBuddy(user_);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setBuddy(password_);
    form->addRow(userLabel, user_);
    form->addRow(passwordLabel, password_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Taken after the layout is filled, or the hint would miss the fields. The width is at least
    // 300: a hint of 240 by 110 gives 300 by 110.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
    user_->setFocus();
}

db::LoginCredentials LoginDialog::credentials() const
{
    // The texts go out as typed, with no trimming and no check for empty fields.
    return {user_->text(), password_->text()};
}

bool LoginDialog::ask(db::LoginCredentials& credentials)
{
    QWidget* owner = dialogOwner();
    LoginDialog dialog(owner);
    // Done before the dialog is shown, because changing window flags on a visible window hides it.
    stayOnTopWith(&dialog, owner);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    // On cancel the caller's credentials keep their earlier content.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    credentials = dialog.credentials();
    return true;
}

} // namespace widgets

#pragma once

#include "platform/db/connection.h"

#include <QDialog>

class QLineEdit;

namespace widgets {

// The database server's login prompt: user name and password, at most 31 characters each.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    db::LoginCredentials credentials() const;

    // Shows the dialog modally, centred on the screen, over the splash screen or the active
    // window; false when the user cancelled.
    static bool ask(db::LoginCredentials& credentials);

private:
    QLineEdit* user_;
    QLineEdit* password_;
};

} // namespace widgets

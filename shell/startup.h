#pragma once

#include "platform/db/session.h"

#include <QString>
#include <QStringList>

#include <QPointer>

#include <memory>
#include <optional>

class QApplication;
class QFileSystemWatcher;
class QTextStream;
class TdmVnos;
class TfmVnos;
class TfmVnosAbout;
class TNastavitve;
class TssVnos;
namespace widgets {
class ErrorReporter;
}
namespace persist {
class InstanceLock;
}

// The program's start-up order, its global instances and shutdown.
class Tarmelo {
public:
    struct Options {
        QString settingsPath;             // the connection settings file
        widgets::ErrorReporter* reporter; // the application's error box
        db::LoginPrompt loginPrompt;      // asked when the server refuses the stored login
        QString settingsProblem = {};     // why no settings file was found, shown at start
    };

    explicit Tarmelo(Options options);
    ~Tarmelo();

    // Everything up to the user-interface loop: ends with the main window shown. False when
    // the program runs for this user already: its window is called to the front, the user is
    // told, and nothing else is done.
    bool start();
    // Destroys the windows and the data module in the reverse order of their creation.
    void shutdown();

    TdmVnos* dmVnos() const { return dm.get(); }
    TfmVnos* fmVnos() const { return fm.get(); }
    TfmVnosAbout* fmVnosAbout() const;
    TNastavitve* settings() const { return nastavitve.get(); }

    // Where the settings file supplied with the installation is looked for, in this order:
    // beside the executable, the user's configuration folder, the system's (on Windows the
    // roaming application data and ProgramData, each with a folder "tarmelo").
    static QStringList settingsFolders();
    // The lock that one running program of the user's holds, in the local application-data folder.
    static QString instanceLockPath();

private:
    bool claimInstance();
    void comeForward();

    Options options;
    std::unique_ptr<TNastavitve> nastavitve;
    std::unique_ptr<TdmVnos> dm;
    std::unique_ptr<TfmVnos> fm;
    QPointer<TfmVnosAbout> about; // owned by the main window, its Qt parent
    std::unique_ptr<persist::InstanceLock> instance;
    std::unique_ptr<QFileSystemWatcher> calls; // a second start's call, to come forward
};

// The first of the folders that holds connection.ini; none: the places looked at, for the user
// (in the platform's form: backslashes on Windows).
struct SettingsLookup {
    QString path;
    QString problem;
};
SettingsLookup findConnectionSettings(const QStringList& folders);

// The application's standard error box, headed by the application title.
std::unique_ptr<widgets::ErrorReporter> makeErrorBox();

// main(): start-up, the user-interface loop and shutdown; the exit code.
int runTarmelo(QApplication& app);

// The command-line options that set this user's settings instead of starting the program:
// --server HOST[:PORT], --server-default, --help and --version. Returns the exit code, or nothing when the
// arguments (without the program's name) hold none of them and the program is to start.
std::optional<int> runSettingsOption(const QStringList& arguments, QTextStream& out, QTextStream& err);

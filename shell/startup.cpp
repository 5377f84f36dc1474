#include "shell/startup.h"

#include "data/dtmVnos.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/logindialog.h"
#include "shell/objNastavi.h"
#include "shell/sscVnos.h"
#include "ui/frmVnos.h"
#include "ui/frmVnosAbout.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

Tarmelo::Tarmelo(Options options) : options(std::move(options)) {}

Tarmelo::~Tarmelo()
{
    shutdown();
}

TfmVnosAbout* Tarmelo::fmVnosAbout() const
{
    return about;
}

QString Tarmelo::defaultSettingsPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("connection.ini"));
}

namespace {

// The window's layout was drawn for Tahoma. Debian's metric-compatible one lies outside
// fontconfig's folders.
void loadTahoma()
{
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
}

} // namespace

void Tarmelo::start()
{
    widgets::ErrorReporter& reporter = *options.reporter;

    // The per-user settings come first, before any window and before the connection.
    nastavitve = std::make_unique<TNastavitve>();
    if (const QString problem = nastavitve->ReadConfig(); !problem.isEmpty())
        reporter.showError(widgets::errorBoxText(problem));

    // The splash screen is painted at once, to be seen during the slow steps that follow.
    auto ssVnos = std::make_unique<TssVnos>();
    ssVnos->show();
    ssVnos->repaint();
    QCoreApplication::processEvents();

    QApplication::setApplicationName(QStringLiteral("Tarmelo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarmelo"));
    loadTahoma();

    // An error while the data module connects is shown while the splash is still up; the rest
    // of its creation is skipped and start-up goes on.
    dm = std::make_unique<TdmVnos>(options.settingsPath);
    dm->DBISAMSession.setLoginPrompt(options.loginPrompt);
    // Every wait for the server blocks the window: the pointer says so.
    dm->DBISAMSession.setBusyHook([](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
    // A set host and a non-zero port override the connection settings, each on its own.
    dm->DBISAMSession.setOverrides(nastavitve->RemoteHost(), nastavitve->DBSrvPort());
    widgets::guarded(reporter, [this] { dm->DataModuleCreate(); });

    fm = std::make_unique<TfmVnos>(*dm, reporter);
    about = new TfmVnosAbout(fm.get());
    about->hide();
    fm->setAboutWindow(about);

    ssVnos->hide();
    ssVnos.reset();

    fm->show();
}

void Tarmelo::shutdown()
{
    if (fm)
        fm->setAboutWindow(nullptr);
    // The about window goes first, the reverse of its creation, before its parent takes it along.
    delete about;
    fm.reset();
    if (dm) {
        widgets::guarded(*options.reporter, [this] { dm->DataModuleDestroy(); });
        dm.reset();
    }
    nastavitve.reset();
}

int runTarmelo(QApplication& app)
{
    widgets::MessageBoxReporter reporter(QStringLiteral("Tarmelo"));
    Tarmelo tarmelo({Tarmelo::defaultSettingsPath(), &reporter, &widgets::LoginDialog::ask});
    tarmelo.start();
    const int exitCode = app.exec();
    tarmelo.shutdown();
    return exitCode;
}

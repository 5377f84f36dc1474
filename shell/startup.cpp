#include "shell/startup.h"

#include "data/dtmVnos.h"
#include "platform/db/connectionsettings.h"
#include "platform/db/error.h"
#include "platform/persist/inifile.h"
#include "platform/persist/instancelock.h"
#include "platform/persist/knownfolders.h"
#include "platform/persist/userstore.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/logindialog.h"
#include "platform/widgets/serverwait.h"
#include "platform/widgets/windowtitles.h"
#include "shell/objNastavi.h"
#include "shell/sscVnos.h"
#include "ui/fonts.h"
#include "ui/frmVnos.h"
#include "ui/frmVnosAbout.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>

Tarmelo::Tarmelo(Options options) : options(std::move(options)) {}

Tarmelo::~Tarmelo()
{
    shutdown();
}

TfmVnosAbout* Tarmelo::fmVnosAbout() const
{
    return about;
}

QStringList Tarmelo::settingsFolders()
{
    return {QCoreApplication::applicationDirPath(),
            QDir(persist::userConfigFolder()).filePath(QStringLiteral("tarmelo")),
            QDir(persist::machineConfigFolder()).filePath(QStringLiteral("tarmelo"))};
}

SettingsLookup findConnectionSettings(const QStringList& folders)
{
    QStringList looked;
    for (const QString& folder : folders) {
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("connection.ini")));
        if (QFileInfo(path).isFile())
            return {path, {}};
        looked << QDir::toNativeSeparators(path); // as the user writes paths on the platform
    }
    return {{}, QStringLiteral("No connection settings file was found; looked for %1").arg(looked.join(QStringLiteral(", ")))};
}

QString Tarmelo::instanceLockPath()
{
    // Beside the ORVEK folder, which the program does not make.
    return QDir(persist::localAppDataFolder()).filePath(QStringLiteral("Tarmelo.lock"));
}

bool Tarmelo::claimInstance()
{
    QDir().mkpath(QFileInfo(instanceLockPath()).absolutePath());
    instance = std::make_unique<persist::InstanceLock>(instanceLockPath());
    if (instance->tryLock()) {
        calls = std::make_unique<QFileSystemWatcher>(QStringList{instance->path()});
        QObject::connect(calls.get(), &QFileSystemWatcher::fileChanged, calls.get(), [this] {
            if (instance && instance->takeCalls())
                comeForward();
        });
        return true;
    }
    // A lock that cannot be made at all (a folder the user may not write) does not keep the
    // user out; a save never writes over another window's unsettled request id either.
    if (!instance->problem().isEmpty()) {
        instance.reset();
        return true;
    }
    instance->callHolder();
    instance.reset();
    return false;
}

void Tarmelo::comeForward()
{
    if (!fm)
        return;
    if (fm->isMinimized())
        fm->showNormal();
    fm->raise();
    fm->activateWindow();
}

bool Tarmelo::start()
{
    widgets::ErrorReporter& reporter = *options.reporter;

    // One program per user: two would share the preferences file, and with it the request id
    // of a save whose outcome is unknown.
    if (!claimInstance()) {
        reporter.showError(QStringLiteral("Tarmelo je za tega uporabnika že odprt; njegovo okno je v ospredju."));
        return false;
    }

    // The per-user settings come first, before any window and before the connection.
    nastavitve = std::make_unique<TNastavitve>();
    if (const QString problem = nastavitve->ReadConfig(); !problem.isEmpty())
        reporter.showError(widgets::errorBoxText(problem));

    // The splash screen is painted at once, to be seen during the slow steps that follow.
    auto ssVnos = std::make_unique<TssVnos>();
    ssVnos->show();
    ssVnos->repaint();
    QCoreApplication::processEvents();

    // No display name besides: Qt would add it to every window's title.
    QApplication::setApplicationName(QStringLiteral("Tarmelo"));
    widgets::keepExactWindowTitles(*qApp);
    loadTahoma();

    // An error while the data module connects is shown while the splash is still up; the rest
    // of its creation is skipped and start-up goes on.
    dm = std::make_unique<TdmVnos>(options.settingsPath);
    dm->DBISAMSession.setLoginPrompt(options.loginPrompt);
    // Why the stored password cannot be used, in the error box before the login prompt.
    dm->DBISAMSession.setNoticeHook([&reporter](const QString& message) {
        reporter.showError(widgets::errorBoxText(message));
    });
    // Every wait for the server blocks the window: the pointer says so.
    dm->DBISAMSession.setBusyHook([](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
    // A set host and a non-zero port override the connection settings, each on its own.
    dm->DBISAMSession.setOverrides(nastavitve->RemoteHost(), nastavitve->DBSrvPort());
    // Start-up's waits keep the splash alive and may be cancelled, as the window's do later.
    auto* splashWait = new widgets::ServerWait(ssVnos.get(), dm->DBISAMSession);
    {
        // From the connection to the filled window one action: the window's first reads go with
        // the tables' in one round trip.
        const db::Session::Action startup(dm->DBISAMSession);
        dm->setStartReads(&TfmVnos::readsAtShow);
        widgets::guarded(reporter, [this] {
            // No settings file in any place: said at the point where a file's own error would be.
            if (!options.settingsProblem.isEmpty())
                throw db::Error(db::Error::Settings, options.settingsProblem);
            dm->DataModuleCreate();
        });
        dm->setStartReads(nullptr);
        delete splashWait; // the window's own takes over

        fm = std::make_unique<TfmVnos>(*dm, reporter);
        about = new TfmVnosAbout(fm.get());
        about->hide();
        fm->setAboutWindow(about);

        ssVnos->hide();
        ssVnos.reset();

        fm->show();
    }
    return true;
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
    // Last: until here the window may still settle and write the pending request id.
    calls.reset();
    instance.reset();
}

std::unique_ptr<widgets::ErrorReporter> makeErrorBox()
{
    return std::make_unique<widgets::MessageBoxReporter>(QStringLiteral("Tarmelo"));
}

int runTarmelo(QApplication& app)
{
    const auto reporter = makeErrorBox();
    const QStringList folders = Tarmelo::settingsFolders();
    const SettingsLookup settings = findConnectionSettings(folders);
    // Found nowhere: a later connection attempt names the system's file, where an installation
    // puts it.
    const QString path = settings.path.isEmpty() ? QDir(folders.last()).filePath(QStringLiteral("connection.ini")) : settings.path;
    Tarmelo tarmelo({path, reporter.get(), &widgets::LoginDialog::ask, settings.problem});
    if (!tarmelo.start())
        return 0;
    const int exitCode = app.exec();
    tarmelo.shutdown();
    return exitCode;
}

namespace {

const char* const usage =
    "Usage: tarmelo [--server HOST[:PORT] | --server-default | --help | --version]\n"
    "\n"
    "Without an option the program starts. The options set this user's settings and end:\n"
    "  --server HOST[:PORT]  use another server than connection.ini names: HOST replaces its Host,\n"
    "                        PORT its Port; an IPv6 address with a port is written [ADDRESS]:PORT\n"
    "  --server-default      remove that setting: connection.ini's server is used again\n"
    "  --help                show this text\n"
    "  --version             show the program's version\n";

persist::UserStore settingsStore()
{
    return persist::UserStore(QStringLiteral("Velmorin"), QStringLiteral("ORVEK WEB"));
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an IPv6 address without brackets has no port.
QString parseServer(const QString& value, QString& host, int& port)
{
    QString portText;
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u']');
        if (close < 0)
            return QStringLiteral("'%1' has no closing ']'").arg(value);
        host = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return QStringLiteral("'%1' has something other than :PORT after ']'").arg(value);
        portText = rest.mid(1);
        if (rest.startsWith(u':') && portText.isEmpty())
            return QStringLiteral("'%1' gives no port after ':'").arg(value);
    } else if (value.count(u':') == 1) {
        host = value.section(u':', 0, 0);
        portText = value.section(u':', 1);
        if (portText.isEmpty())
            return QStringLiteral("'%1' gives no port after ':'").arg(value);
    } else {
        host = value;
    }
    if (const QString problem = db::hostProblem(host); !problem.isEmpty())
        return problem;
    port = 0;
    if (!portText.isEmpty()) {
        bool ok = std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const qint64 number = ok ? portText.toLongLong(&ok) : 0;
        const QString problem = ok ? db::portProblem(number) : QStringLiteral("'%1' is not a port number").arg(portText);
        if (!problem.isEmpty())
            return problem;
        port = int(number);
    }
    return {};
}

} // namespace

std::optional<int> runSettingsOption(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const auto isOption = [](const QString& a) {
        return a == u"--help" || a == u"-h" || a == u"--version" || a == u"--server" || a.startsWith(u"--server=") || a == u"--server-default";
    };
    if (std::none_of(arguments.begin(), arguments.end(), isOption))
        return std::nullopt;

    QStringList args = arguments;
    if (args.size() == 2 && args[0] == u"--server")
        args = QStringList{QStringLiteral("--server=") + args[1]};
    if (args.size() != 1) {
        err << "tarmelo: one option at a time\n\n" << usage;
        return 2;
    }
    const QString option = args[0];
    if (option == u"--help" || option == u"-h") {
        out << usage;
        return 0;
    }
    if (option == u"--version") {
        out << "tarmelo " << TARMELO_VERSION << "\n";
        return 0;
    }

    persist::UserStore store = settingsStore();
    try {
        if (option == u"--server-default") {
            // Nothing to remove where there is no store: none is made for it.
            if (!store.exists() || (store.fullAccess() && !store.value(QStringLiteral("Nastavitve")).isValid())) {
                out << "No server is set for this user: connection.ini's server is used\n";
                return 0;
            }
            store.remove(QStringLiteral("Nastavitve"));
        } else if (option.startsWith(u"--server=")) {
            QString host;
            int port = 0;
            if (const QString problem = parseServer(option.mid(9), host, port); !problem.isEmpty()) {
                err << "tarmelo: --server: " << problem << "\n";
                return 2;
            }
            // The settings object's component text, as the program reads it at start.
            QString text = QStringLiteral("object Nastavitve: TNastavitve\n  RemoteHost = '%1'\n").arg(host);
            if (port != 0)
                text += QStringLiteral("  DBSrvPort = %1\n").arg(port);
            text += QStringLiteral("end");
            store.setValue(QStringLiteral("Nastavitve"), text);
        } else {
            err << "tarmelo: --server needs HOST[:PORT]\n\n" << usage;
            return 2;
        }
    } catch (const persist::Error& e) {
        err << "tarmelo: " << e.message() << "\n";
        return 1;
    }
    if (option == u"--server-default")
        out << "The server set for this user is removed: connection.ini's server is used\n";
    else
        out << "This user's Tarmelo now uses the server " << option.mid(9) << " (" << store.location() << ")\n";
    return 0;
}

// The application's start: its command line, and the question for the game's folder when it is
// started elsewhere (as a desktop menu starts it, in the home folder).
#include <cstdio>
#include <deque>
#include <functional>

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "app.h"
#include "archive/archive_state.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/settings.h"
#include "support/test_support.h"
#include "ui_test_support.h"
#include "version.h"

using namespace wendlow;
using testing::RecordedMessageBoxes;
using testing::TempDir;

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qs(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Stands in for the folder dialog while alive: answers with the queued answers (nullopt is
// Cancel, as is an empty queue) and keeps the requests.
class ScriptedFolderDialogs : public platform::FolderDialogProvider {
public:
    ScriptedFolderDialogs() { platform::setFolderDialogProvider(this); }
    ~ScriptedFolderDialogs() override { platform::setFolderDialogProvider(nullptr); }

    std::optional<std::filesystem::path>
    chooseFolder(const platform::FolderRequest& request) override {
        requests.push_back(request);
        if (onAsk)
            onAsk(request);
        if (answers.empty())
            return std::nullopt;
        std::optional<std::filesystem::path> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<platform::FolderRequest> requests;
    std::function<void(const platform::FolderRequest&)> onAsk;
};

struct ChildRun {
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class AppTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void folderGivenOrFoundAsksNothing();
    void folderQuestionChosenCancelledAndRemembered();
    void commandLine_data();
    void commandLine();

private:
    ChildRun runChild(const QStringList& arguments, const std::filesystem::path& workingDirectory);

    std::unique_ptr<TempDir> m_game;
    TempDir m_settings;
    TempDir m_elsewhere;
};

void AppTest::initTestCase() {
    m_game = std::make_unique<TempDir>();
    demo::writeDemoInstallation(m_game->path(), {1.0, {0}});
    platform::setSettingsFolder(m_settings.path());
}

void AppTest::folderGivenOrFoundAsksNothing() {
    ScriptedFolderDialogs folders;
    folders.answers.push_back(m_elsewhere.path());
    // DIR is taken as given, relative to the folder the program was started in, game folder or
    // not (the start-up check judges it).
    QCOMPARE(qs(CWendlowApp::findGameFolder(m_game->path(), m_elsewhere.path())),
             qs(m_game->path()));
    QCOMPARE(qs(CWendlowApp::findGameFolder("nothing-here", m_game->path())),
             qs(m_game->path() / "nothing-here"));
    // Started in the game folder, it works there.
    QCOMPARE(qs(CWendlowApp::findGameFolder(std::nullopt, m_game->path())), qs(m_game->path()));
    QVERIFY(folders.requests.empty());
    QVERIFY(!platform::readSetting(CWendlowApp::kGameFolderSetting));
}

// Each start is a process of its own, as the user's starts are, so that what is remembered
// must come from the settings on disk.
void AppTest::folderQuestionChosenCancelledAndRemembered() {
    // Chosen: the dialog runs in the chosen folder.
    ChildRun first = runChild({"choose", qs(m_game->path())}, m_elsewhere.path());
    QCOMPARE(first.status, 0);
    QCOMPARE(first.out, "asked, starting in ''\ndialog in " + qs(m_game->path()) + "\nended\n");

    // Cancelled: the question opened where the last choice was; then the start-up message, and
    // the process ends with status 0 from inside the dialog.
    ChildRun second = runChild({"cancel"}, m_elsewhere.path());
    QCOMPARE(second.status, 0);
    QCOMPARE(second.out, "asked, starting in '" + qs(m_game->path()) +
                             "'\nnotice: " + qs(kStartupFailedMessage) + "\n");

    // A cancel forgets nothing; a game folder as working directory asks nothing.
    QCOMPARE(runChild({"cancel"}, m_elsewhere.path()).out.section('\n', 0, 0),
             "asked, starting in '" + qs(m_game->path()) + "'");
    QCOMPARE(runChild({"cancel"}, m_game->path()).out,
             "dialog in " + qs(m_game->path()) + "\nended\n");
    // Neither does a DIR on the command line, relative to where the program starts.
    QCOMPARE(runChild({"cancel", "../" + qs(m_game->path().filename())}, m_elsewhere.path()).out,
             "dialog in " + qs(m_game->path()) + "\nended\n");
}

void AppTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0 << qs(kVersionLine) + "\n"
                             << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << "DIR" << QString();
    QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << QString() << "Usage";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << "--bogus";
}

// The real program. No display: --help and --version answer before the toolkit starts; a bad
// command line is told on the offscreen platform that the toolkit then starts on.
void AppTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    if (status != 0)
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    else
        environment.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(qs(m_elsewhere.path()));
    program.start(QStringLiteral(WENDLOW_PATH), arguments);
    QVERIFY(program.waitForFinished(60000));
    QString standardOut = QString::fromUtf8(program.readAllStandardOutput());
    QString standardErr = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    if (status == 0 && out.endsWith('\n'))
        QCOMPARE(standardOut, out);
    else
        QVERIFY2(standardOut.contains(out), qPrintable(standardOut));
    QVERIFY2(standardErr.contains(err), qPrintable(standardErr));
}

ChildRun AppTest::runChild(const QStringList& arguments,
                           const std::filesystem::path& workingDirectory) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(qs(workingDirectory));
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{"--child", qs(m_settings.path())} + arguments);
    ChildRun run;
    if (!child.waitForFinished(60000))
        return run;
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

// A child of folderQuestionChosenCancelledAndRemembered: the program's run after the toolkit's
// start, its folder dialog answered as told ("choose FOLDER" or "cancel [ARGUMENT...]", the
// arguments being the program's), every notice printed, and the main dialog ended once it runs.
static int runChild(char** argv) {
    platform::setSettingsFolder(argv[2]);
    ScriptedFolderDialogs folders;
    std::vector<std::string> arguments{"wendlow"};
    if (std::string_view(argv[3]) == "choose")
        folders.answers.push_back(std::filesystem::path(argv[4]));
    else
        for (char** argument = argv + 4; *argument; ++argument)
            arguments.emplace_back(*argument);
    RecordedMessageBoxes boxes;
    boxes.onShow = [](const RecordedMessageBoxes::Notice& notice) {
        std::printf("notice: %s\n", notice.text.toUtf8().constData());
        std::fflush(stdout);
    };
    folders.onAsk = [](const platform::FolderRequest& request) {
        std::printf("asked, starting in '%s'\n", request.startFolder.c_str());
        std::fflush(stdout);
    };
    // Ends the main dialog as soon as it runs modally.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        auto* dialog = qobject_cast<CWendlowDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        std::printf("dialog in %s\n", dialog->state().gameFolder().c_str());
        dialog->endDialog(platform::kIdCancel);
    });
    poll.start(10);
    int status = CWendlowApp().runWithArguments(arguments);
    std::printf("ended\n");
    return status;
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc >= 4 && std::string_view(argv[1]) == "--child")
        return runChild(argv);
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"

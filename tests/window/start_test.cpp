// The real program, started as a process: a normal start and end, and the
// start failure when the client library cannot be loaded.
#include "client_library.h"

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <unistd.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QStringList reports; // the probe's lines
    QString output;
};

// The file built here, or a copy that the environment variable names (an
// installed program, or a copy that an ordinary user may reach).
QString builtOrNamed(const char* variable, const char* built)
{
    const QString named = qEnvironmentVariable(variable);
    return named.isEmpty() ? QString::fromUtf8(built) : named;
}

// The probe that reports the program's boxes and windows.
QString probe()
{
    return builtOrNamed("NULLCHECK_PROBE", NULLCHECK_PROBE);
}

// Without `preload` the caller puts the probe into the program itself: the tools
// that start it (unshare, sh, mount) must not load it, since in a sanitizer build
// it brings the sanitizer's runtime into them.
Outcome runProgram(const QString& program, const QStringList& arguments, bool preload = true)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (preload)
        env.insert("LD_PRELOAD", probe());
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        outcome.output = "did not end in time";
    }
    outcome.output += QString::fromLocal8Bit(process.readAllStandardError());
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    for (const QString& line : outcome.output.split('\n'))
        if (line.startsWith("box\t") || line.startsWith("window\t"))
            outcome.reports << line;
    return outcome;
}

// The program built here, or the one that NULLCHECK_PROGRAM names (an installed one).
QString program()
{
    return builtOrNamed("NULLCHECK_PROGRAM", NULLCHECK_PROGRAM);
}

// The file that the loader finds under the client library's name.
QString clientLibraryFile()
{
    const auto lib = ibx::ClientLibrary::acquire();
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(lib->isc_attach_database), &info) || !info.dli_fname)
        return {};
    return QString::fromLocal8Bit(info.dli_fname);
}

} // namespace

class StartTest : public QObject {
    Q_OBJECT

private slots:
    void normalStartAndEnd();
    void startFailureWithoutTheClientLibrary();
};

void StartTest::normalStartAndEnd()
{
    const Outcome outcome = runProgram(program(), {});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    QCOMPARE(outcome.reports, QStringList{"window\tTForm1\tForm1\tForm1"});
}

void StartTest::startFailureWithoutTheClientLibrary()
{
    const QString library = clientLibraryFile();
    QVERIFY(!library.isEmpty());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString empty = folder.filePath("empty.so");
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // In a mount namespace of its own an empty file hides the library from the
    // program alone. An ordinary user may make one inside a user namespace.
    QStringList unshare{"--mount", "--propagation", "private"};
    if (::geteuid() != 0)
        unshare << "--user" << "--map-root-user";
    const Outcome outcome =
        runProgram("unshare",
                   unshare + QStringList{"sh", "-c", "mount --bind \"$1\" \"$2\" && LD_PRELOAD=\"$4\" exec \"$3\"",
                                         "sh", empty, library, program(), probe()},
                   false);
    QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.output));
    QVERIFY2(outcome.reports.size() == 1, qPrintable(outcome.output));
    const QStringList box = outcome.reports.first().split('\t');
    QCOMPARE(box.value(0), QString("box"));
    QCOMPARE(box.value(1), QString("Application Error"));
    QCOMPARE(box.value(2).toInt(), static_cast<int>(QMessageBox::Critical));
    const QRegularExpression text(
        "^Exception EIBClientError in module nullcheck at [0-9A-F]{16}\\.\\\\n"
        "InterBase library libfbclient\\.so\\.2 not found in the path\\. "
        "Please install InterBase to use this functionality\\.$");
    QVERIFY2(text.match(box.value(3)).hasMatch(), qPrintable(box.value(3)));
}

QTEST_GUILESS_MAIN(StartTest)
#include "start_test.moc"

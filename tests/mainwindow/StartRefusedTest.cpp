// A start the single-instance guard refuses: a planted folder where the
// guard's own folder belongs makes the real guard refuse, and the user sees
// why in the program's message dialog (the log keeps the detail).

#include "core/Logger.h"
#include "mainwindow/StartRefused.h"
#include "platform/x11/X11Platform.h"
#include "ModalDialogDriver.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::GuardRefusal;

// What is planted: the folder <TMPDIR>/velquora-<uid> the guard makes
// without a runtime folder (wrong mode, another user's, a link), or a
// runtime folder of the wrong mode whose stand-in <TMPDIR>/runtime-<user>
// (Qt's) has the wrong mode too.
enum class Planted { WrongMode, OtherOwner, Link, RuntimeWrongMode };

struct StartRefusedTest : ::testing::Test {
    ScopedTestHome home; // gives XDG_RUNTIME_DIR back at the end
    QTemporaryDir tmp;
    QByteArray savedTmp = qgetenv("TMPDIR");
    bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    TLogger logger{home.root() + "/Log/"};

    void SetUp() override
    {
        logger.SetEnabled(true);
        AppLogger = &logger;
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    }
    void TearDown() override
    {
        AppLogger = nullptr;
        if (hadTmp)
            qputenv("TMPDIR", savedTmp);
        else
            qunsetenv("TMPDIR");
    }

    static void makeFolder(const QString& folder, mode_t mode)
    {
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
    }

    // The folder the message must name; empty when this user cannot plant
    // it so.
    QString plant(Planted how)
    {
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        const QString folder = tmp.filePath(QStringLiteral("velquora-%1").arg(::getuid()));
        // Without a runtime folder the guard makes its own in the shared
        // temporary folder, where anyone may have planted that name first.
        qunsetenv("XDG_RUNTIME_DIR");
        switch (how) {
        case Planted::WrongMode:
            makeFolder(folder, 0755);
            return folder;
        case Planted::OtherOwner:
            if (::getuid() != 0)
                return {}; // only root gives a folder away
            makeFolder(folder, 0700);
            EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            return folder;
        case Planted::Link: {
            const QString target = tmp.filePath(QStringLiteral("elsewhere"));
            makeFolder(target, 0700);
            EXPECT_TRUE(QFile::link(target, folder));
            return folder;
        }
        case Planted::RuntimeWrongMode: {
            const passwd* user = ::getpwuid(::getuid());
            if (!user)
                return {};
            const QString runtime = tmp.filePath(QStringLiteral("run"));
            makeFolder(runtime, 0755);
            makeFolder(tmp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(user->pw_name)), 0755);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
            return runtime;
        }
        }
        return {};
    }

    QString log() const
    {
        return QString::fromUtf8(ReadTestFile(home.root() + "/Log/" + TLogger::fileNameFor(QDate::currentDate())));
    }
};

TEST_F(StartRefusedTest, APlantedGuardFolderIsNamedInTheMessageDialog)
{
    platform::x11::X11Platform os;
    const struct {
        Planted how;
        const char* todo; // what the message tells the user to do
    } cases[] = {
        {Planted::WrongMode, "请删除它"},
        {Planted::OtherOwner, "请删除它"},
        {Planted::Link, "请删除它"},
        {Planted::RuntimeWrongMode, "XDG_RUNTIME_DIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.how));
        const QString folder = plant(c.how);
        if (folder.isEmpty())
            continue;
        auto guard = os.newInstanceGuard();
        ASSERT_FALSE(guard->claim(QStringLiteral("start-refused-test")));
        ASSERT_FALSE(guard->problem().isEmpty());

        QString shown;
        ModalDialogDriver driver;
        driver.on("TShowMsgFrm")
            .run([&](QDialog& d) {
                if (auto* text = d.findChild<QAbstractButton*>(QStringLiteral("lbMsg")))
                    shown = text->text();
            })
            .press(QStringLiteral("mbtnok"));
        // Returns once the dialog is closed.
        ReportStartRefused(*guard);

        EXPECT_EQ(driver.handled(), 1) << "no message dialog";
        EXPECT_TRUE(shown.contains(QStringLiteral("Velquora 无法启动"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(folder)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.todo))) << shown.toStdString();
        // The log keeps the detail.
        EXPECT_TRUE(log().contains(QStringLiteral("Velquora cannot start: ") + guard->problem())) << log().toStdString();
    }
}

TEST(StartRefusedTextTest, EachRefusalNamesItsPlaceAndWhatToDo)
{
    using Kind = GuardRefusal::Kind;
    const struct {
        Kind kind;
        const char* path;
        const char* todo;
    } cases[] = {
        {Kind::RuntimeFolder, "/run/user/1000", "XDG_RUNTIME_DIR"},
        {Kind::FolderNotMade, "/tmp/velquora-1000", "临时文件夹"},
        {Kind::FolderNotOwn, "/tmp/velquora-1000", "请删除它"},
        {Kind::LockFile, "/run/user/1000/velquora-0123456789abcdef.lock", "请删除它"},
    };
    for (const auto& c : cases) {
        const QString text = StartRefusedText({c.kind, QString::fromLatin1(c.path)});
        EXPECT_TRUE(text.startsWith(QStringLiteral("Velquora 无法启动"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.path))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.todo))) << text.toStdString();
    }
}

} // namespace

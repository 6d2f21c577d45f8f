/*
 * Tests the day-based logger, driven by a fake clock. It covers file naming and the change at
 * midnight, removal of an old file on creation, and appending alongside another open handle. It
 * also covers folder permissions, whole lines under concurrent writers, the enable and debug
 * switches, and cutting of overlong lines. The last checks are failure handling, the dated sign-in
 * record and logging of shown messages. Each test builds a TLogger on a folder under a scoped test
 * home and reads the day's file back line by line. Tests using the free logging functions point
 * AppLogger at it and set it back to null.
 */
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct LoggerTest : ::testing::Test {
    ScopedTestHome home;
    QString dir = home.root() + "/Log/";
    QDateTime clock = QDateTime(QDate(2026, 3, 31), QTime(23, 59, 58));
    // The lambda reads the clock member on each call, so a test moves time by assigning clock
    // between writes.
    TLogger::Clock fakeClock = [this] { return clock; };

    QStringList linesOf(const QString& name) const
    {
        QString text = QString::fromUtf8(ReadTestFile(dir + name));
        EXPECT_TRUE(text.isEmpty() || text.endsWith("\r\n"));
        // Every line ends in "\r\n", so split leaves an empty last element, which removeLast
        // drops. An empty file gives an empty list.
        QStringList lines = text.split("\r\n");
        lines.removeLast();
        return lines;
    }
};

TEST_F(LoggerTest, MidnightStartsTheNewDaysFileAndKeepsTheOldOneWhole)
{
    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    log.WriteLog("before 中文");
    clock = clock.addSecs(1);
    log.WriteLog("last of the day");
    clock = clock.addSecs(2); // 00:00:01 of April 1
    log.WriteLog("first of the new day");
    // A level of -1 is expected to write nothing.
    log.WriteLog("ignored", -1);

    EXPECT_EQ(linesOf("20260331.log"), QStringList({"23:59:58 before 中文", "23:59:59 last of the day"}));
    EXPECT_EQ(linesOf("20260401.log"), QStringList({"00:00:01 first of the new day"}));
}

TEST_F(LoggerTest, CreationDeletesOnlyTheFileOfThirtyDaysAgo)
{
    // Only the file named exactly thirty days before the clock's day is removed. Later days and
    // the name with a "-1" suffix stay.
    for (const char* name : {"20260301.log", "20260302.log", "20260303.log", "20260302-1.log"})
        WriteTestFile(dir + name, "old\r\n");
    TLogger log(dir, fakeClock); // March 31: thirty days ago is March 1
    EXPECT_FALSE(QFile::exists(dir + "20260301.log"));
    EXPECT_TRUE(QFile::exists(dir + "20260302.log"));
    EXPECT_TRUE(QFile::exists(dir + "20260303.log"));
    EXPECT_TRUE(QFile::exists(dir + "20260302-1.log"));
}

TEST_F(LoggerTest, AppendsToAnExistingFileAndKeepsThingsPrivate)
{
    WriteTestFile(dir + "20260331.log", "23:00:00 earlier run\r\n");
    {
        TLogger log(dir, fakeClock);
        log.SetEnabled(true);
        log.WriteLog("again");
        // Another program may have the file open meanwhile.
        QFile reader(dir + "20260331.log");
        // The reader stays open during the next write, so the logger must write while another
        // handle holds the file.
        ASSERT_TRUE(reader.open(QIODevice::ReadWrite));
        log.WriteLog("while open elsewhere");
    }
    EXPECT_EQ(linesOf("20260331.log"), QStringList({"23:00:00 earlier run", "23:59:58 again", "23:59:58 while open elsewhere"}));
    // The log folder must grant no read to group or others, and no write to others.
    EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

TEST_F(LoggerTest, ConcurrentWritersGiveWholeLines)
{
    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.WriteLog(QString("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QChar(u'日'))));
        });
    for (auto& th : threads)
        th.join();

    const QStringList lines = linesOf("20260331.log");
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    const QRegularExpression shape("^23:59:58 thread (\\d) line (\\d+) 日{40}$");
    for (const QString& line : lines) {
        const auto m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(line);
        const int t = m.captured(1).toInt();
        // next[t] holds the line number expected next from thread t, so a lost, doubled or
        // reordered line fails. All 8 × 500 = 4000 lines are checked.
        EXPECT_EQ(m.captured(2).toInt(), next[t]++); // each thread's lines in order
    }
}

TEST_F(LoggerTest, DisabledAndDebugLinesWriteNothing)
{
    TLogger log(dir, fakeClock);
    log.WriteLog("not enabled yet");
    // While the logger is disabled, not even the file is created.
    EXPECT_FALSE(QFile::exists(dir + "20260331.log"));

    log.SetEnabled(true);
    AppLogger = &log;
    PrintLogEnabled = false;
    // WriteDebugLog writes only while PrintLogEnabled is true. WriteLog writes through AppLogger,
    // and once AppLogger is null the line is dropped.
    WriteDebugLog("debug off");
    WriteLog("plain");
    PrintLogEnabled = true;
    WriteDebugLog("debug on");
    PrintLogEnabled = false;
    AppLogger = nullptr;
    WriteLog("no logger: dropped");
    EXPECT_EQ(linesOf("20260331.log"), QStringList({"23:59:58 plain", "23:59:58 debug on"}));
}

// The debug switch is flipped by the settings while workers log: under
// ThreadSanitizer (VELQUORA_TSAN) this is where a switch that is not safe
// to read on other threads shows.
TEST_F(LoggerTest, TheDebugSwitchFlipsWhileThreadsWrite)
{
    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    AppLogger = &log;
    PrintLogEnabled = false;
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&running, t] {
            for (int i = 0; i < kLines; ++i)
                WriteDebugLog(QString("thread %1 line %2").arg(t).arg(i));
            --running;
        });
    // Flips until every writer is done, at least a few times.
    for (int flips = 0; running.load() > 0 || flips < 10; ++flips)
        PrintLogEnabled = !PrintLogEnabled;
    for (auto& th : threads)
        th.join();
    PrintLogEnabled = true;
    WriteDebugLog("after the flips");
    PrintLogEnabled = false;
    AppLogger = nullptr;

    const QStringList lines = linesOf("20260331.log");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "23:59:58 after the flips");
    // Debug lines written while the switch was off are dropped, so the count is only bounded: at
    // most every thread line plus the final one.
    EXPECT_LE(lines.size(), kThreads * kLines + 1);
    const QRegularExpression shape("^23:59:58 thread \\d line \\d+$");
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(shape.match(lines[i]).hasMatch()) << qPrintable(lines[i]);
}

// A line far longer than a line should be is cut, saying its length; one
// of the longest length is written whole.
TEST_F(LoggerTest, AnOverlongLineIsCutAndSaysItsLength)
{
    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    // A line of exactly kMaxLineChars is the longest written whole. One more character makes it
    // cut to kMaxLineChars, followed by an ellipsis and the full length, here kMaxLineChars + 1.
    const QString longest(TLogger::kMaxLineChars, QChar(u'日'));
    log.WriteLog(longest);
    log.WriteLog(longest + QStringLiteral("x"));
    const QStringList lines = linesOf("20260331.log");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "23:59:58 " + longest);
    EXPECT_EQ(lines[1], "23:59:58 " + longest + QStringLiteral("\u2026 (%1 characters)").arg(TLogger::kMaxLineChars + 1));
}

TEST_F(LoggerTest, AnUnusableFolderFailsCreationButNeverAWrite)
{
    WriteTestFile(home.root() + "/blocked", "a file, not a folder");
    try {
        // A file at "blocked" stops the folder from being made, so the constructor throws
        // std::runtime_error, whose message is checked.
        TLogger bad(home.root() + "/blocked/Log", fakeClock);
        FAIL() << "created over a file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "日志路径错误，日志类对象不能被创建");
    }

    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    // The day's file turns into a folder: writes fail quietly.
    QDir().mkpath(dir + "20260331.log");
    EXPECT_NO_THROW(log.WriteLog("lost"));
    EXPECT_NO_THROW(log.WriteLog("lost too"));
}

TEST_F(LoggerTest, SignInRecordAppendsDatedLines)
{
    InitGlobalPaths(home.home());
    ASSERT_TRUE(WriteDatedLog("账号登陆成功(1.0.0.1)", 1));
    ASSERT_TRUE(WriteDatedLog("设置退出", 1));
    EXPECT_FALSE(WriteDatedLog("mode 2 writes nothing", 2));
    // The sign-in record is named by the real current date, not the fake clock, with a "-1" suffix
    // in DataPath's Log folder.
    const QString file = DataPath + "Log/" + QDate::currentDate().toString("yyyyMMdd") + "-1.log";
    QStringList lines = QString::fromUtf8(ReadTestFile(file)).split("\r\n");
    // Two lines, each ending in "\r\n", split into three elements, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} : ");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[0].endsWith(" : 账号登陆成功(1.0.0.1)"));
    EXPECT_TRUE(lines[1].endsWith(" : 设置退出"));

    // Mode 0 replaces the file, leaving one line plus the empty element.
    ASSERT_TRUE(WriteDatedLog("fresh", 0));
    lines = QString::fromUtf8(ReadTestFile(file)).split("\r\n");
    EXPECT_EQ(lines.size(), 2);
}

} // namespace

namespace {

TEST_F(LoggerTest, EveryMessageShownIsLoggedOnce)
{
    TLogger log(dir, fakeClock);
    log.SetEnabled(true);
    AppLogger = &log;
    {
        // Shown in a window: the dispatch writes the line.
        RecordingMessageSink sink;
        // While sink exists, it counts these three calls, and each call still writes one "message:
        // " line.
        ShowMsg(QStringLiteral("服务器连接异常,请稍候重试"), 0);
        ShowMsgSync(QStringLiteral("sync notice"), 2);
        ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("用户名或密码错误"), 0, QStringLiteral("取消,确定"),
                      QString(), 0, QStringLiteral("1"));
        EXPECT_EQ(sink.callCount(), 3);
    }
    // Without a window the log sink writes it; not twice.
    ShowMsg(QStringLiteral("no window"), 0);
    AppLogger = nullptr;
    EXPECT_EQ(linesOf("20260331.log"),
              QStringList({"23:59:58 message: 服务器连接异常,请稍候重试", "23:59:58 message: sync notice",
                           "23:59:58 message: 用户名或密码错误", "23:59:58 message: no window"}));
}

} // namespace

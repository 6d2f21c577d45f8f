// What sending a reply costs beyond the waits it prescribes, on the sim
// desktop (its waits do not sleep, so the time measured is the work of the
// routes: building payloads, reading and encoding pictures, clipboard
// writes, key and pointer events):
//
//     build/bench/send_overhead
//
// Cases, for the kinds 29 (WeChat rich-edit XML), 28 (CF_HTML), 30
// (Pinduoduo JSON), 90 (universal items) and 11 (text, then each picture):
//   short   one line of text
//   pics    a line of text and three 200 KB PNG pictures
//   hr3     three messages cut at "<hr>"
// and kind 81 (CF_HTML with the three pictures embedded as data URLs).
// Attachments and quick phrases, for the kinds 29 and 28 (and 90 for the
// phrase):
//   file/png200k   send_file of one 200 KB PNG of type "01" (read, decoded,
//                  put on the clipboard as a picture; Ctrl+A, Delete, paste)
//   fast/phrase    send_fast of a one-line quick phrase
//
// With VQ_SEND_BENCH_X11=1 and an X session with a window manager
// (DISPLAY), the sends go through the x11 backend into the fake chat client
// instead, and each iteration's time is its wall time less the waits the
// routes ask for (what is left: payloads, the X round trips, and waiting
// for the client to fetch each paste):
//
//     VQ_SEND_BENCH_X11=1 DISPLAY=:57 build/bench/send_overhead

#include "chatclient/ChatTarget.h"
#ifdef VQ_SEND_BENCH_FAKECHAT
#include "FakeChatProcess.h"
#endif
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "chatclient/SendKeys.h"
#include "chatclient/SendReply.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <utility>

namespace {

QString g_short;
QString g_pictures;
QString g_threeMessages;
QString g_file;
const QString g_phrase = QStringLiteral("您好，请稍等，马上为您查询 😀");
platform::WindowId g_chat = 0;
QPoint g_click(300, 400);

// A PNG of noise, so that it does not compress: about 200 KB.
bool writeNoisePng(const QString& path)
{
    std::mt19937 rng(42);
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rng() & 0xFFFFFF);
    return image.save(path, "PNG");
}

void sendReply(benchmark::State& state, int kind, const QString& html)
{
    auto& sim = platform::sim::simPlatform();
    std::atomic<bool> sending{false};
    SendEnvironment env;
    env.sending = &sending;
    std::int64_t jobs = 0;
    env.postAfterSend = [&jobs](std::int64_t) { ++jobs; };
    TTargetHolder target;
    env.target = &target;
    target.set({ClientKindFromNumber(kind), 0, g_chat, QString(), 300, 400});
    const SendRequest request{g_chat, ClientKindFromNumber(kind), 300, 400, html, true};
    for (auto _ : state) {
        SendString(request, env);
        state.PauseTiming();
        {
            std::lock_guard lock(sim.mutex);
            sim.journal.clear();
            sim.pastes.clear();
        }
        state.ResumeTiming();
    }
    if (jobs != state.iterations())
        state.SkipWithError("a send did not finish");
}

// The same through the window system: wall time less the prescribed waits.
void sendReplyX11(benchmark::State& state, int kind, const QString& html)
{
    std::atomic<bool> sending{false};
    SendEnvironment env;
    env.sending = &sending;
    env.postAfterSend = [](std::int64_t) {};
    TTargetHolder target;
    env.target = &target;
    target.set({ClientKindFromNumber(kind), 0, g_chat, QString(), g_click.x(), g_click.y()});
    const SendRequest request{g_chat, ClientKindFromNumber(kind), g_click.x(), g_click.y(), html, true};
    for (auto _ : state) {
        const qint64 waitsBefore = RequestedWaitMs();
        QElapsedTimer clock;
        clock.start();
        SendString(request, env);
        const double wall = clock.nsecsElapsed() / 1e9;
        const double waits = (RequestedWaitMs() - waitsBefore) / 1000.0;
        state.SetIterationTime(std::max(0.0, wall - waits));
        QCoreApplication::processEvents();
    }
}

// send_file and send_fast, timed as sendReply / sendReplyX11 time a reply.
void sendOther(benchmark::State& state, int kind, bool file, bool x11)
{
    auto* sim = x11 ? nullptr : &platform::sim::simPlatform();
    std::atomic<bool> sending{false};
    SendEnvironment env;
    env.sending = &sending;
    std::int64_t jobs = 0;
    env.postAfterSend = [&jobs](std::int64_t) { ++jobs; };
    TTargetHolder target;
    env.target = &target;
    target.set({ClientKindFromNumber(kind), 0, g_chat, QString(), g_click.x(), g_click.y()});
    const SendFileRequest request{g_chat, g_file, QStringLiteral("01"), true};
    for (auto _ : state) {
        const qint64 waitsBefore = RequestedWaitMs();
        QElapsedTimer clock;
        clock.start();
        if (file)
            SendFile(request, env);
        else
            SendFast(g_chat, g_phrase, env);
        if (x11) {
            const double wall = clock.nsecsElapsed() / 1e9;
            const double waits = (RequestedWaitMs() - waitsBefore) / 1000.0;
            state.SetIterationTime(std::max(0.0, wall - waits));
            QCoreApplication::processEvents();
        } else {
            state.PauseTiming();
            {
                std::lock_guard lock(sim->mutex);
                sim->journal.clear();
                sim->pastes.clear();
            }
            state.ResumeTiming();
        }
    }
    if (jobs != state.iterations())
        state.SkipWithError("a send did not finish");
}

void registerOtherCases(bool x11)
{
    const char* prefix = x11 ? "x11send" : "send";
    for (const auto& [kind, file] : {std::pair{29, true}, std::pair{28, true}, std::pair{29, false},
                                     std::pair{28, false}, std::pair{90, false}}) {
        if (x11 && kind != 29)
            continue;
        auto* b = benchmark::RegisterBenchmark(
            QStringLiteral("%1/%2/%3").arg(QLatin1String(prefix)).arg(kind).arg(file ? "file/png200k" : "fast/phrase")
                .toUtf8().constData(),
            [kind, file, x11](benchmark::State& s) { sendOther(s, kind, file, x11); });
        if (x11)
            b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
        else
            b->Unit(benchmark::kMicrosecond);
    }
}

void registerX11Cases()
{
    const struct {
        const char* name;
        const QString* html;
    } replies[] = {{"short", &g_short}, {"pics", &g_pictures}, {"hr3", &g_threeMessages}};
    for (int kind : {29, 28, 30, 90}) {
        for (const auto& r : replies) {
            const QString* html = r.html;
            benchmark::RegisterBenchmark(QStringLiteral("x11send/%1/%2").arg(kind).arg(r.name).toUtf8().constData(),
                                         [kind, html](benchmark::State& s) { sendReplyX11(s, kind, *html); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(5);
        }
    }
}

void registerCases()
{
    for (int kind : {29, 28, 30, 90, 11}) {
        const struct {
            const char* name;
            const QString* html;
        } replies[] = {{"short", &g_short}, {"pics", &g_pictures}, {"hr3", &g_threeMessages}};
        for (const auto& r : replies) {
            const QString* html = r.html;
            benchmark::RegisterBenchmark(QStringLiteral("send/%1/%2").arg(kind).arg(r.name).toUtf8().constData(),
                                         [kind, html](benchmark::State& s) { sendReply(s, kind, *html); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("send/81/pics-embedded",
                                 [](benchmark::State& s) { sendReply(s, 81, g_pictures); })
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv)
{
    const bool x11 = qgetenv("VQ_SEND_BENCH_X11") == "1";
    qputenv("VELQUORA_PLATFORM", x11 ? "x11" : "sim");
    if (!x11)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("VELQUORA_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    platform::initPlatform(x11 ? platform::Backend::X11 : platform::Backend::Sim);
    InitGlobalPaths(home.path());
    LoadSendHotKeyTable();

    // Pictures live in the program's media folder, as stored replies' do.
    const QString media = TmpPath + QStringLiteral("/bench");
    QDir().mkpath(media);
    QString pictures;
    for (int i = 0; i < 3; ++i) {
        const QString path = media + QStringLiteral("/p%1.png").arg(i);
        if (!writeNoisePng(path))
            return 1;
        if (i == 0)
            g_file = path;
        if (i == 0)
            std::fprintf(stderr, "picture size: %lld bytes\n", static_cast<long long>(QFileInfo(path).size()));
        pictures += QStringLiteral("<p><img src=\"%1\"></p>").arg(LocalPathToFileUrl(path));
    }
    g_short = QStringLiteral("<p>您好，请问有什么可以帮您？</p>");
    g_pictures = QStringLiteral("<p>您好，这是商品的图片：</p>") + pictures;
    g_threeMessages = QStringLiteral("<p>您好！</p><hr><p>请稍等，马上为您查询。</p><hr><p>谢谢，祝您生活愉快。</p>");

#ifdef VQ_SEND_BENCH_FAKECHAT
    std::unique_ptr<vqtest::FakeChatProcess> chat;
#endif
    if (x11) {
#ifndef VQ_SEND_BENCH_FAKECHAT
        std::fprintf(stderr, "built without the fake chat client (tests off)\n");
        return 1;
#else
        chat = std::make_unique<vqtest::FakeChatProcess>();
        vqtest::FakeChatOptions options;
        options.className = QStringLiteral("WeChatMainWndForPC");
        options.geometry = QRect(100, 100, 800, 600);
        QString why;
        if (!chat->start(options, &why)) {
            std::fprintf(stderr, "the fake chat client did not start: %s\n", qPrintable(why));
            return 1;
        }
        g_chat = chat->windowId();
        platform::current().windows().activate(g_chat);
        const QRect frame = platform::current().windows().rect(g_chat);
        g_click = QPoint(frame.x() + frame.width() / 2, frame.y() + frame.height() - 70);
        registerX11Cases();
        registerOtherCases(true);
#endif
    } else {
        auto& sim = platform::sim::simPlatform();
        g_chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        platform::current().windows().activate(g_chat);
        registerCases();
        registerOtherCases(false);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

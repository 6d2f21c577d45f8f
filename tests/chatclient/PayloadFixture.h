#pragma once

#include "chatclient/ClipboardPayloads.h"
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <ostream>

// Small media files, as Base64.
inline const QByteArray kPng1x1 = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
inline const char kPng1x1Base64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
inline const QByteArray kGif1x1 =
    QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
inline const QByteArray kWebp1x1 = QByteArray::fromBase64("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==");

// A private program folder whose tmp folder holds a media folder named
// with a blank and Chinese characters, and a few files outside it.
class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitGlobalPaths(QStringLiteral("/ignored"));
        media = TmpPath + QStringLiteral("/媒体 文件夹");
        png = media + QStringLiteral("/a.png");
        pngNamedJpg = media + QStringLiteral("/png.jpg");
        gif = media + QStringLiteral("/c.gif");
        webp = media + QStringLiteral("/d.webp");
        emptyFile = media + QStringLiteral("/empty.png");
        video1 = media + QStringLiteral("/v1.mp4");
        video2 = media + QStringLiteral("/v2.mp4");
        outside = home.root() + QStringLiteral("/outside.png");
        WriteTestFile(png, kPng1x1);
        WriteTestFile(pngNamedJpg, kPng1x1);
        WriteTestFile(gif, kGif1x1);
        WriteTestFile(webp, kWebp1x1);
        WriteTestFile(emptyFile, QByteArray());
        WriteTestFile(video1, "not really a video");
        WriteTestFile(video2, "not really a video either");
        WriteTestFile(outside, kPng1x1);
    }

    static QString Url(const QString& path) { return LocalPathToFileUrl(path); }

    // A context whose prompt records its messages and answers from a queue
    // (then `answer`).
    PayloadContext Recording()
    {
        PayloadContext context;
        context.prompt = [this](const QString& message) {
            prompts.append(message);
            if (answers.empty())
                return answer;
            const bool next = answers.front();
            answers.pop_front();
            return next;
        };
        return context;
    }

    ScopedTestHome home;
    RecordingMessageSink sink;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    QString media, png, pngNamedJpg, gif, webp, emptyFile, video1, video2, outside;
    QStringList prompts;
    std::deque<bool> answers;
    bool answer = false;
};

inline void PrintTo(const UniversalItem& item, std::ostream* os)
{
    static const char* const kinds[] = {"Text", "Picture", "Video", "LineBreak"};
    *os << kinds[int(item.kind)] << "(" << item.value.toStdString() << ")";
}

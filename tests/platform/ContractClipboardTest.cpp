// The clipboard's contract, one table of cases for both backends: a write
// counts as read only when the chat client it was pasted into fetched it,
// not when another program (a clipboard manager) or we ourselves did.

#include "ContractClipboardBackends.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using platform::ClipboardPayload;
using vqtest::clipcontract::Desktop;

ClipboardPayload textPayload(const QString& text)
{
    ClipboardPayload payload;
    payload.named.append({QStringLiteral("HTML Format"), (QStringLiteral("<p>") + text + QStringLiteral("</p>")).toUtf8() + '\0'});
    payload.hasText = true;
    payload.text = text;
    return payload;
}

struct ReadCase {
    const char* name;
    bool fetcher;  // a program fetching every new clipboard runs
    bool ownRead;  // we read our write back
    bool paste;    // the chat client pastes
    bool readByChat;
};

TEST(ContractClipboard, AWriteIsReadByTheChatClientOnlyWhenItPastes)
{
    VQ_CONTRACT_DESKTOP();
    const ReadCase cases[] = {
        {"pasted by the chat client", false, false, true, true},
        {"fetched by another program only", true, false, false, false},
        {"read by ourselves only", false, true, false, false},
        {"fetched by another program, then pasted", true, true, true, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Desktop> desktop = vqtest::clipcontract::makeDesktop();
        platform::Clipboard& clipboard = desktop->os().clipboard();
        const platform::WindowId fetcher = c.fetcher ? desktop->startFetcher() : 0;
        const platform::WindowId chat = desktop->startChat();
        ASSERT_NE(chat, 0u);

        const QString text = QStringLiteral("读取 %1").arg(QLatin1String(c.name));
        ASSERT_TRUE(clipboard.write(textPayload(text)));
        EXPECT_FALSE(clipboard.wasRead(chat));
        if (c.fetcher) {
            ASSERT_TRUE(desktop->fetcherFetched());
            EXPECT_TRUE(clipboard.wasRead(fetcher)) << "its own program did fetch";
        }
        if (c.ownRead) {
            EXPECT_EQ(clipboard.text(), text);
        }
        if (c.paste) {
            ASSERT_TRUE(desktop->pasteIntoChat());
        }

        if (c.readByChat) {
            EXPECT_TRUE(clipboard.waitForRead(chat, 10000));
        } else {
            // The wait keeps its time limit.
            QElapsedTimer waited;
            waited.start();
            EXPECT_FALSE(clipboard.waitForRead(chat, 300));
            EXPECT_TRUE(desktop->os().backend() != platform::Backend::X11 || waited.elapsed() >= 280);
        }
        EXPECT_EQ(clipboard.wasRead(chat), c.readByChat);
        EXPECT_FALSE(clipboard.wasRead(0));

        // A new write starts unread, for everyone.
        ASSERT_TRUE(clipboard.write(textPayload(QStringLiteral("下一条"))));
        EXPECT_FALSE(clipboard.wasRead(chat));
        EXPECT_FALSE(c.fetcher && clipboard.wasRead(fetcher));
    }
}

} // namespace

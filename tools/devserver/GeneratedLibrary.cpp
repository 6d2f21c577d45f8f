/*
 * Replaces a store's generated plate with 20 folders and `replies` contents of random, mostly
 * Chinese text, all inside one db.transaction. A fixed generator seed gives the same contents for
 * the same count on every run.
 */
#include "LibraryApi.h"

#include <random>

namespace devserver {

namespace {

const QString kPlate = QStringLiteral("generated");

// 40 to 200 characters, mostly Chinese, the same for the same generator state.
QString generatedText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> length(40, 200);
    std::uniform_int_distribution<int> hanzi(0x4E00, 0x9FA5);
    std::uniform_int_distribution<int> pick(0, 19);
    const QString other = QStringLiteral("，。abc 123！？");
    QString text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        const int p = pick(rng);
        // 17 of the 20 pick values take a CJK ideograph; the other three take a character from
        // `other`.
        text += p < 17 ? QChar(char16_t(hanzi(rng))) : other.at(p % other.size());
    }
    return text;
}

} // namespace

bool LibraryStore::seedGenerated(DevServer& server, const QString& store, int replies)
{
    constexpr int kFolders = 20;
    Db& db = server.db();
    return db.transaction([&] {
        // Contents go first because they are found through the plate's folders; deleting the
        // folders first would leave this subquery matching nothing.
        Statement clear = db.prepare("DELETE FROM contents WHERE store = ?1 AND folder_no IN"
                                     " (SELECT folder_no FROM folders WHERE store = ?1 AND plate_no = ?2)");
        clear.bind(1, store).bind(2, kPlate);
        if (!clear.exec())
            return false;
        Statement folders = db.prepare("DELETE FROM folders WHERE store = ?1 AND plate_no = ?2");
        folders.bind(1, store).bind(2, kPlate);
        Statement plate = db.prepare("DELETE FROM plates WHERE store = ?1 AND plate_no = ?2");
        plate.bind(1, store).bind(2, kPlate);
        if (!folders.exec() || !plate.exec())
            return false;
        // Zero or a negative count only clears the generated plate.
        if (replies <= 0)
            return true;
        if (!addPlate(server, store, kPlate, QStringLiteral("生成的话术"), 100))
            return false;
        for (int f = 1; f <= kFolders; ++f) {
            if (!addFolder(server, store, QStringLiteral("generated-f%1").arg(f), kPlate, QStringLiteral("分组%1").arg(f), f))
                return false;
        }
        std::mt19937 rng(20260101);
        for (int i = 1; i <= replies; ++i) {
            LibraryContent c;
            c.contentNo = QStringLiteral("generated-c%1").arg(i);
            // Contents go round-robin over the folders: i = 21 gives (20 % 20) + 1 = folder 1.
            c.folderNo = QStringLiteral("generated-f%1").arg((i - 1) % kFolders + 1);
            // The label and the content each draw their own text, so changing the order of these
            // calls changes every later content.
            c.labelName = generatedText(rng).left(8);
            c.sort = i;
            c.content = generatedText(rng);
            c.contentHtml = QStringLiteral("<P>%1</P>").arg(c.content.toHtmlEscaped());
            c.modifyDate = QStringLiteral("2026-01-01 08:00:00");
            if (!addContent(server, store, c))
                return false;
        }
        return true;
    });
}

} // namespace devserver

/*
 * Checks StoredReferenceMayStay against references read the way a URL parser reads them. Empty and
 * blank values, bare fragments, and the data, https, mailto and tel schemes in any case stay.
 * References using javascript or file, bare paths, relative names, and schemes broken by inner
 * blanks or control characters do not.
 */
#include "html/LocalReferences.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

// Tabs and line breaks count nowhere, blanks and control characters not at
// either end; long values are judged as short ones.
TEST(StoredReference, SchemesAndFragmentsAsTheUrlParserReadsThem)
{
    // Holds 100000 characters, so a long data or file value must get the same answer as its short
    // form.
    const QString ones(100000, QLatin1Char('A'));
    const struct {
        QString reference;
        bool stays;
    } cases[] = {
        {QString(), true},
        {QStringLiteral(" \t\r\n\x01 "), true},
        {QStringLiteral("#part"), true},
        {QStringLiteral("\x01 \t#part"), true},
        {QStringLiteral("data:image/png;base64,") + ones, true},
        {QStringLiteral("DaTa:x"), true},
        {QStringLiteral("d\ta\nt\ra:x"), true},
        {QStringLiteral("\t\n h\nttps://host.invalid/a.png"), true},
        {QStringLiteral("\x1f mailto:a@host.invalid"), true},
        {QStringLiteral("TEL:123"), true},
        {QString(300000, QLatin1Char(' ')), true},
        {QStringLiteral("d a t a:x"), false},
        {QStringLiteral("da\x01ta:x"), false},
        {QStringLiteral("java\tscript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("file:///etc/") + ones, false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("ht tp://host.invalid/"), false},
        {QStringLiteral("x#part"), false},
    };
    // Only the first 40 characters are printed on failure, which keeps the 100000- and
    // 300000-character cases readable.
    for (const auto& c : cases)
        EXPECT_EQ(StoredReferenceMayStay(c.reference), c.stays) << qPrintable(c.reference.left(40));
}

} // namespace

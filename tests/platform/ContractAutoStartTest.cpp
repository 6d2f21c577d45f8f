// AutoStart's contract on both backends: an entry the desktop switched off
// reads as off, and switching it on in our settings turns it on again.

#include "ContractDesktop.h"

#include "core/Gcommon.h"
#include "platform/AutoStart.h"
#include "platform/Platform.h"

namespace {

TEST(ContractAutoStart, AnEntryTheDesktopSwitchedOffReadsAsOff)
{
    VQ_CONTRACT_DESKTOP(desktop);
    platform::AutoStart& autoStart = platform::current().autoStart();
    const QString name = QStringLiteral("velquora-contract");
    const QString command = AutoStartCommand(ProgramFilePath());
    for (const char* key : {"Hidden", "X-GNOME-Autostart-enabled"}) {
        SCOPED_TRACE(desktop->name().toStdString() + " " + key);
        ASSERT_TRUE(desktop->addDisabledAutoStart(name, command, QString::fromLatin1(key)));
        EXPECT_FALSE(autoStart.command(name).has_value());
        EXPECT_FALSE(IsAutoStart(name));

        SetAutoStart(name, ProgramFilePath(), true);
        EXPECT_EQ(autoStart.command(name), std::optional<QString>(command));
        EXPECT_TRUE(IsAutoStart(name));

        SetAutoStart(name, ProgramFilePath(), false);
        EXPECT_FALSE(autoStart.command(name).has_value());
    }
}

} // namespace

// The single-instance guard's contract, one table of cases for both
// backends: one holder per name, reached by a later start; a guard folder
// that is not safely the user's own is refused with a reason.

#include "ContractClipboardBackends.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using vqtest::clipcontract::Desktop;
using vqtest::clipcontract::Planted;

TEST(ContractInstanceGuard, OneHolderIsReachedByALaterStartAndGivesTheGuardUp)
{
    VQ_CONTRACT_DESKTOP();
    ScopedTestHome home;
    std::unique_ptr<Desktop> desktop = vqtest::clipcontract::makeDesktop();
    platform::Platform& os = desktop->os();
    const QString name = QStringLiteral("contract-guard-%1").arg(QCoreApplication::applicationPid());

    auto holder = os.newInstanceGuard();
    ASSERT_TRUE(holder->claim(name));
    EXPECT_TRUE(holder->holds());
    EXPECT_TRUE(holder->problem().isEmpty());
    EXPECT_EQ(int(holder->refusal().kind), int(platform::GuardRefusal::Kind::None));

    // Starts while the holder is still starting up, before it serves:
    // heard, and answered once it serves, by one activation however many
    // they were (coming to the front twice is coming to the front).
    constexpr int kEarly = 40;
    for (int i = 0; i < kEarly; ++i) {
        auto early = os.newInstanceGuard();
        EXPECT_FALSE(early->claim(name));
        EXPECT_TRUE(early->activateRunning());
    }
    settle(500); // the holder's events run before it serves
    int activations = 0;
    holder->serve([&] { ++activations; });
    EXPECT_TRUE(waitFor([&] { return activations >= 1; }));

    // A start once it serves is answered on its own, after the early ones.
    auto second = os.newInstanceGuard();
    EXPECT_FALSE(second->claim(name));
    EXPECT_FALSE(second->holds());
    EXPECT_TRUE(second->problem().isEmpty()) << "held by a running instance is no problem";
    EXPECT_EQ(int(second->refusal().kind), int(platform::GuardRefusal::Kind::None));
    EXPECT_TRUE(second->activateRunning());
    EXPECT_TRUE(waitFor([&] { return activations >= 2; }));
    settle(100);
    EXPECT_EQ(activations, 2) << "the early starts were answered one by one";

    holder->release();
    auto third = os.newInstanceGuard();
    EXPECT_TRUE(third->claim(name));
}

TEST(ContractInstanceGuard, APlantedGuardFolderIsRefusedWithItsReason)
{
    VQ_CONTRACT_DESKTOP();
    for (const Planted how : {Planted::WrongMode, Planted::OtherOwner, Planted::Link}) {
        SCOPED_TRACE(int(how));
        std::unique_ptr<Desktop> desktop = vqtest::clipcontract::makeDesktop();
        const QString planted = desktop->plantGuardFolder(how);
        if (planted.isEmpty())
            continue;
        platform::Platform& os = desktop->os();
        auto guard = os.newInstanceGuard();
        EXPECT_FALSE(guard->claim(QStringLiteral("contract-planted")));
        EXPECT_FALSE(guard->holds());
        EXPECT_FALSE(guard->problem().isEmpty()) << "refused without a reason";
        EXPECT_TRUE(guard->problem().contains(QLatin1String("single-instance folder"))) << guard->problem().toStdString();
        // What the message to the user names: that folder.
        EXPECT_EQ(int(guard->refusal().kind), int(platform::GuardRefusal::Kind::FolderNotOwn));
        EXPECT_EQ(guard->refusal().path, planted);
        // Nothing there is taken for a running instance.
        EXPECT_FALSE(guard->activateRunning());
    }
}

} // namespace

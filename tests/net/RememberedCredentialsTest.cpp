#include "net/RememberedCredentials.h"

#include "core/Gcommon.h"
#include "TestEnv.h"
#include "core/TextHelpers.h"

#include <gtest/gtest.h>

namespace {

struct RememberedCredentialsTest : ::testing::Test {
    platform::sim::SimPlatform& sim = FreshSimPlatform();

    void setValue(const QString& name, const QString& value) { WriteRegString(kRegKeyProgram, name, value); }
    QString value(const QString& name) { return ReadRegString(kRegKeyProgram, name, QString()); }
    static QString encoded(const char* json) { return EncodeBase64Text(QString::fromUtf8(json)); }

    // Whether any registry value of the sim holds `text`, as it stands or
    // once Base64-decoded.
    bool registryHolds(const QString& text)
    {
        for (const auto& [root, keys] : sim.registryValues)
            for (const auto& [key, values] : keys)
                for (const auto& [name, v] : values)
                    if (v.contains(text) || DecodeBase64Text(v).contains(text))
                        return true;
        return false;
    }
};

// Values that hold no entry: "RememberMe" clears the outputs, "AutoLogin"
// leaves them as they were.
TEST_F(RememberedCredentialsTest, ValuesWithoutEntryReadNothing)
{
    const QString cases[] = {
        "",
        "   \r\n",
        "!!!***???",                   // not Base64 at all
        "bm90IGpzb24gYXQgYWxs",        // "not json at all"
        encoded("{\"UserName\":\"a\""), // cut off
        encoded("[]"),
        encoded("[1,2]"),
        encoded("\"just text\""),
    };
    sim.secrets["RememberMe/"] = "must-not-show";
    sim.secrets["AutoLogin/"] = "must-not-show";
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        setValue("RememberMe", stored);
        setValue("AutoLogin", stored);

        QString user = "old user", password = "old password";
        EXPECT_FALSE(ReadRememberMe(user, password));
        EXPECT_EQ(user, "");
        EXPECT_EQ(password, "");

        user = "old user";
        password = "old password";
        EXPECT_FALSE(ReadAutoLogin(user, password));
        EXPECT_EQ(user, "old user");
        EXPECT_EQ(password, "old password");
    }
    EXPECT_TRUE(sim.secretJournal.isEmpty());
}

// An object without the two members is an entry with an empty name; the
// keyring is not asked for the secret of nobody.
TEST_F(RememberedCredentialsTest, ObjectWithoutMembersIsAnEmptyEntry)
{
    setValue("AutoLogin", encoded("{\"user\":\"x\",\"pw\":\"y\"}"));
    QString user = "old", password = "old";
    EXPECT_TRUE(ReadAutoLogin(user, password));
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_TRUE(sim.secretJournal.isEmpty());
}

TEST_F(RememberedCredentialsTest, WritesNameToRegistryAndPasswordToKeyring)
{
    ASSERT_TRUE(WriteRememberedCredentials("RememberMe", "张三", "pa55-word"));

    EXPECT_EQ(DecodeBase64Text(value("RememberMe")), "{\"UserName\":\"张三\",\"Password\":\"\"}");
    EXPECT_EQ(sim.secrets["RememberMe/张三"], "pa55-word");
    EXPECT_FALSE(registryHolds("pa55-word"));

    QString user, password;
    EXPECT_TRUE(ReadRememberMe(user, password));
    EXPECT_EQ(user, "张三");
    EXPECT_EQ(password, "pa55-word");
    EXPECT_FALSE(ReadAutoLogin(user, password)); // a value of its own
}

TEST_F(RememberedCredentialsTest, EntryWithoutSecretReadsEmptyPassword)
{
    setValue("AutoLogin", encoded("{\"UserName\":\"li\",\"Password\":\"\"}"));
    QString user = "old", password = "old";
    EXPECT_TRUE(ReadAutoLogin(user, password));
    EXPECT_EQ(user, "li");
    EXPECT_EQ(password, "");

    // An empty password removes the one remembered before.
    sim.secrets["AutoLogin/li"] = "earlier";
    EXPECT_TRUE(WriteRememberedCredentials("AutoLogin", "li", ""));
    EXPECT_EQ(sim.secrets.count("AutoLogin/li"), 0u);
    EXPECT_TRUE(ReadAutoLogin(user, password));
    EXPECT_EQ(password, "");
}

// A value of an older version that still holds the password: it is never
// returned, and the read blanks it in the registry.
TEST_F(RememberedCredentialsTest, PasswordInRegistryIsNeverReturned)
{
    setValue("RememberMe", encoded("[{\"UserName\":\"wang\",\"Password\":\"cleartext-pw\"}]"));
    QString user, password;
    EXPECT_TRUE(ReadRememberMe(user, password));
    EXPECT_EQ(user, "wang");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(registryHolds("cleartext-pw"));

    sim.secrets["RememberMe/wang"] = "from-keyring";
    EXPECT_TRUE(ReadRememberMe(user, password));
    EXPECT_EQ(user, "wang");
    EXPECT_EQ(password, "from-keyring");
}

TEST_F(RememberedCredentialsTest, WithoutKeyringPasswordIsNotKeptAnywhere)
{
    sim.keyringAvailable = false;
    EXPECT_FALSE(WriteRememberedCredentials("RememberMe", "zhao", "no-keyring-pw"));

    EXPECT_FALSE(registryHolds("no-keyring-pw"));
    EXPECT_TRUE(sim.secrets.empty());
    QString user, password;
    EXPECT_TRUE(ReadRememberMe(user, password)); // the name is still remembered
    EXPECT_EQ(user, "zhao");
    EXPECT_EQ(password, "");

    // Forgetting the password needs no keyring to succeed.
    EXPECT_TRUE(WriteRememberedCredentials("RememberMe", "zhao", ""));
}

TEST_F(RememberedCredentialsTest, AwkwardNamesRoundTrip)
{
    const QString names[] = {"a\"b", "c\\d", "张三", "\"\\中文\\\"", " lead and trail ", "x/y"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString secret = "pw-" + name;
        ASSERT_TRUE(WriteRememberedCredentials("RememberMe", name, secret));
        ASSERT_TRUE(WriteRememberedCredentials("AutoLogin", name, secret));

        QString user, password;
        EXPECT_TRUE(ReadRememberMe(user, password));
        EXPECT_EQ(user, name);
        EXPECT_EQ(password, secret);
        user.clear();
        password.clear();
        EXPECT_TRUE(ReadAutoLogin(user, password));
        EXPECT_EQ(user, name);
        EXPECT_EQ(password, secret);
    }
    // Each new name dropped the secret of the one before.
    EXPECT_EQ(sim.secrets.size(), 2u);
}

TEST_F(RememberedCredentialsTest, ForgettingRemovesSecretAndValue)
{
    ASSERT_TRUE(WriteRememberedCredentials("RememberMe", "zhou", "pw1"));
    ASSERT_TRUE(WriteRememberedCredentials("AutoLogin", "zhou", "pw2"));

    ForgetRememberedCredentials("AutoLogin");
    EXPECT_EQ(value("AutoLogin"), "");
    EXPECT_EQ(sim.secrets.count("AutoLogin/zhou"), 0u);
    EXPECT_EQ(sim.secrets["RememberMe/zhou"], "pw1"); // the other value is untouched

    // An empty name forgets as well.
    EXPECT_TRUE(WriteRememberedCredentials("RememberMe", "", "ignored"));
    EXPECT_EQ(value("RememberMe"), "");
    EXPECT_TRUE(sim.secrets.empty());
    QString user, password;
    EXPECT_FALSE(ReadRememberMe(user, password));
}

} // namespace

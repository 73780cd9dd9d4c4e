#include "Shared/Accounts/AccountIdentifierList.h"

#include "TestSupport.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(AccountIdentifierListTest, KeyIsUnderTheApplicationPrefix)
{
    EXPECT_EQ(AccountIdentifierList::key(), QStringLiteral("com.olvane.account-identifiers"));
}

TEST(AccountIdentifierListTest, ListsOfAnyLengthComeBackAsStored)
{
    const QList<QStringList> lists = {
        {},
        {QStringLiteral("only")},
        {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("with, comma")},
    };
    for (const QStringList& list : lists) {
        AccountIdentifierList::save(list);
        QSettings().sync();
        EXPECT_EQ(AccountIdentifierList::load(), list);
    }
}

TEST(AccountIdentifierListTest, ASingleTextIsNoListAndIsReplaced)
{
    QSettings().setValue(AccountIdentifierList::key(), QStringLiteral("session-1"));
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    AccountIdentifierList::save({});
    EXPECT_FALSE(QSettings().value(AccountIdentifierList::key()).isValid());
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    AccountIdentifierList::save({QStringLiteral("session-2")});
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-2")});
}

} // namespace

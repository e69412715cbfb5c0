#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "app/store/MorvaneSearchFolding.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/MemoryProxyPasswordStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<BraskForwardingModel> rule(
    qint64 type, const QString &bind, qint64 port, const QString &host, qint64 hostport, bool enabled = true)
{
    auto made = std::make_shared<BraskForwardingModel>();
    made->setType(type);
    if (!bind.isNull())
        made->setBind_address(bind);
    made->setPort(port);
    if (!host.isNull())
        made->setHost(host);
    if (hostport)
        made->setHostport(hostport);
    made->setEnabled(enabled);
    return made;
}

std::shared_ptr<MorvaneController> tunnel(const QString &name, const QString &comment, const QString &host,
    const QString &user, qint64 port, BraskModelList forwardings = {})
{
    auto made = std::make_shared<MorvaneController>();
    made->setName(name);
    if (!comment.isNull())
        made->setComment(comment);
    made->setSsh_host(host);
    made->setSsh_user(user);
    made->setSsh_port(port);
    made->setForwardings(forwardings);
    return made;
}

class StoreSearch : public testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        store = std::make_unique<MorvanePreferences>(defaults.get(), &passwords);
        store->setAllTunnels({
            // No comment at all: still found by host, user, port and forwardings.
            tunnel("Office", QString(), "gateway.example.com", "admin", 22),
            tunnel("café tunnel", "Résumé server", "db.internal", "root", 2222,
                {rule(0, "127.0.0.1", 8080, "münchen.example", 5432)}),
            tunnel("Plain", "build box", "ci", "jenkins", 220),
            tunnel("Other", "", "web", "www", 443, {rule(1, QString(), 8022, "zurich.example", 80, false)}),
            tunnel("Mail", "relay", "smtp", "postfix", 80, {rule(0, QString(), 9000, "mail", 25)}),
        });
    }

    QStringList namesFound(const QString &searchText) const
    {
        QStringList names;
        for (const auto &found : store->getHitTunnels(searchText))
            names << found->name();
        return names;
    }

    QTemporaryDir dir;
    std::unique_ptr<TvUserDefaults> defaults;
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> store;
};

TEST_F(StoreSearch, SplitsAtSingleBlanksOnly)
{
    const struct
    {
        QString text;
        QStringList terms;
    } table[] = {
        {"", {}},
        {"   ", {}},
        {"a b", {"a", "b"}},
        {"  a  b  ", {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {"a\nb c", {"a\nb", "c"}},
        {QStringLiteral("a\u00A0b"), {QStringLiteral("a\u00A0b")}},
        {"z y z", {"z", "y", "z"}},
    };
    for (const auto &row : table)
        EXPECT_EQ(MorvanePreferences::subStringInSearchText(row.text), row.terms) << row.text.toStdString();
}

TEST_F(StoreSearch, FindsByEachFieldWithItsOwnRules)
{
    const QStringList all = {"Office", "café tunnel", "Plain", "Other", "Mail"};
    const struct
    {
        QString text;
        QStringList found;
    } table[] = {
        // No terms: everything, in list order.
        {"", all},
        {"    ", all},
        // Name and comment ignore case, not diacritics.
        {"OFFICE", {"Office"}},
        {"office", {"Office"}},
        {"CAFÉ", {"café tunnel"}},
        {"cafe", {}},
        {"résumé", {"café tunnel"}},
        {"resume", {}},
        {"BUILD", {"Plain"}},
        // Host, user and port: plain containment, so case and accents both count.
        {"gateway", {"Office"}},
        {"GATEWAY", {}},
        {"gatéway", {}},
        {"ádmin", {}},
        {"jenkins", {"Plain"}},
        {"44", {"Other"}},
        // Forwardings ignore case and diacritics both ways, enabled or not.
        {"munchen", {"café tunnel"}},
        {"MÜNCHEN", {"café tunnel"}},
        {"zürich", {"Other"}},
        {"127.0.0", {"café tunnel"}},
        {"5432", {"café tunnel"}},
        // Port text and every forwarding number.
        {"22", {"Office", "café tunnel", "Plain", "Other"}},
        // Every term must hit; two blanks still make two terms.
        {"admin  22", {"Office"}},
        {"admin 443", {}},
        {"build box", {"Plain"}},
        {"build\tbox", {}},
        // A term is never a pattern.
        {"*", {}},
        {"P?ain", {}},
    };
    for (const auto &row : table)
        EXPECT_EQ(namesFound(row.text), row.found) << row.text.toStdString();
}

TEST_F(StoreSearch, OneTermAgainstAGivenList)
{
    const MorvaneTunnelList some = {store->allTunnels().at(4), store->allTunnels().at(0)};
    EXPECT_EQ(MorvanePreferences::getHitTunnels(QString(), some), some);
    const MorvaneTunnelList hits = MorvanePreferences::getHitTunnels(QStringLiteral("a"), some);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits.at(0)->name(), "Mail");
    EXPECT_EQ(hits.at(1)->name(), "Office");
    // A tunnel without a port is never found by its port text.
    auto portless = tunnel("n", QString(), "h", "u", 0);
    portless->setValue(QStringLiteral("ssh_port"), QVariant());
    EXPECT_TRUE(MorvanePreferences::getHitTunnels(QStringLiteral("0"), {portless}).isEmpty());
}

TEST_F(StoreSearch, TheTableShowsTheHitsUntilTheSearchIsCleared)
{
    int notices = 0;
    QObject::connect(store.get(), &MorvanePreferences::tunnelsChanged, [&] { ++notices; });
    EXPECT_EQ(store->tunnels().size(), 0); // made before the list was stored: the store never refilters
    store->searchFieldCleared();
    EXPECT_EQ(store->tunnels(), store->allTunnels());
    EXPECT_EQ(notices, 1);

    store->searchTunnels(QStringLiteral("22"));
    EXPECT_EQ(store->tunnels().size(), 4);
    EXPECT_EQ(store->tunnels().first(), store->allTunnels().first()); // the same objects
    EXPECT_EQ(notices, 2);

    // Storing the whole list leaves what the table shows alone.
    MorvaneTunnelList more = store->allTunnels();
    more.append(tunnel("New", QString(), "n", "u", 22));
    store->setAllTunnels(more);
    EXPECT_EQ(store->tunnels().size(), 4);
    store->searchTunnels(QStringLiteral("22"));
    EXPECT_EQ(store->tunnels().size(), 5);
    store->searchFieldCleared();
    EXPECT_EQ(store->tunnels().size(), 6);
}

TEST_F(StoreSearch, HitCountsFollowTheTunnelsWithoutAStoredChange)
{
    auto group = std::make_shared<BraskSmartGroup>();
    group->setSmartgroup_name(QStringLiteral("Production"));
    group->setSearch_text(QStringLiteral("prod 22"));
    store->setSmartGroups({group});
    const QString storedGroups = defaults->value(MorvanePreferences::SmartGroupsKey).toString();

    EXPECT_EQ(group->hitCount(*store), 0u);
    MorvaneTunnelList more = store->allTunnels();
    auto added = tunnel("prod db", QString(), "db", "u", 5432);
    more.append(added);
    store->setAllTunnels(more);
    EXPECT_EQ(group->hitCount(*store), 0u); // "prod" hits, "22" does not
    added->setSsh_port(2200);
    EXPECT_EQ(group->hitCount(*store), 1u);
    store->allTunnels().at(0)->setComment(QStringLiteral("PROD gateway"));
    EXPECT_EQ(store->hitCountOfSmartGroup(group->search_text()), 2u);
    EXPECT_EQ(defaults->value(MorvanePreferences::SmartGroupsKey).toString(), storedGroups);
}

TEST(SearchFolding, DropsMarksAndCase)
{
    EXPECT_EQ(MorvaneFoldForSearch(QStringLiteral("Café")), QStringLiteral("cafe"));
    EXPECT_EQ(MorvaneFoldForSearch(QStringLiteral("MÜNCHEN")), QStringLiteral("munchen"));
    EXPECT_EQ(MorvaneFoldForSearch(QStringLiteral("Ångström")), QStringLiteral("angstrom"));
    EXPECT_EQ(MorvaneFoldForSearch(QStringLiteral("host-22.LAN")), QStringLiteral("host-22.lan"));
    EXPECT_TRUE(MorvaneFoldedContains(QStringLiteral("zürich.example"), MorvaneFoldForSearch(QStringLiteral("ZURI"))));
    EXPECT_FALSE(MorvaneFoldedContains(QStringLiteral("zurich"), MorvaneFoldForSearch(QStringLiteral("zx"))));
}

} // namespace
